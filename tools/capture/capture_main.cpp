// varnu-capture <command line>: runs the command line as a debuggee, prints each of its
// debug-output strings as one UTF-8 line on stdout and exits with its exit code.
#include <windows.h>

#include <string>

#include "tools/capture/debug_capture.h"

namespace {

void WriteUtf8(HANDLE out, const std::wstring& text) {
    std::string bytes;
    if (!text.empty()) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                             nullptr, nullptr);
        bytes.resize(size);
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr,
                            nullptr);
    }
    bytes += '\n';
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring commandLine = SkipProgramName(GetCommandLineW());
    if (commandLine.empty()) {
        WriteUtf8(err, L"usage: varnu-capture <command line>");
        return 2;
    }
    DWORD exitCode = 0;
    if (!RunDebuggee(commandLine, nullptr, [out](const std::wstring& line) { WriteUtf8(out, line); }, exitCode)) {
        const DWORD error = GetLastError();
        WriteUtf8(err, L"varnu-capture: cannot start " + commandLine + L" (error " + std::to_wstring(error) + L")");
        return 127;
    }
    return static_cast<int>(exitCode);
}
