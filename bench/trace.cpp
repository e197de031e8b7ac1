// bench_trace <out file> <command line>: runs the command line as a debuggee with every
// process it starts (an update's old uninstaller among them) and writes each debug-output
// string as one UTF-8 line "<ms since start>\t<process>\t<text>" to the out file; process
// 0 is the command, the others are numbered as they start, with a line "(start <image>)"
// and "(exit <code>)" for each. The time is taken as the event arrives, before the
// debuggee continues. Processes still running when the command ends (the application an
// installer starts) are ended with it. Exits with the command's exit code.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

LARGE_INTEGER frequency, start;

double Milliseconds() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// One debug string; a narrow one is in the system's ANSI code page.
std::wstring ReadString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const SIZE_T length = info.nDebugStringLength;
    SIZE_T read = 0;
    std::wstring text;
    if (info.fUnicode) {
        text.assign(length, L'\0');
        ReadProcessMemory(process, info.lpDebugStringData, &text[0], length * sizeof(wchar_t), &read);
        text.resize(read / sizeof(wchar_t));
    } else {
        std::string bytes(length, '\0');
        ReadProcessMemory(process, info.lpDebugStringData, &bytes[0], length, &read);
        bytes.resize(read);
        const int chars = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        text.assign(chars, L'\0');
        if (chars > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], chars);
    }
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return text;
}

const wchar_t* SkipProgramName(const wchar_t* line) {
    bool quoted = false;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

struct Debuggee {
    HANDLE process;  // the system's handle from the create event
    int number;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HANDLE out = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 2;
    // The command line after the out file name.
    const wchar_t* rest = SkipProgramName(SkipProgramName(GetCommandLineW()));
    std::wstring command = rest;

    std::string text;
    auto emit = [&](int number, const std::wstring& line) {
        char stamp[48];
        std::snprintf(stamp, sizeof(stamp), "%.1f\t%d\t", Milliseconds(), number);
        text += stamp + Utf8(line) + "\n";
    };

    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, DEBUG_PROCESS, nullptr, nullptr, &startup,
                        &info)) {
        return 127;
    }
    std::map<DWORD, Debuggee> debuggees;
    int started = 0;
    DWORD exitCode = 0;
    bool rootExited = false;
    while (!rootExited) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, INFINITE)) break;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT: {
            const int number = started++;
            debuggees[event.dwProcessId] = {event.u.CreateProcessInfo.hProcess, number};
            wchar_t image[MAX_PATH] = L"?";
            DWORD size = MAX_PATH;
            QueryFullProcessImageNameW(event.u.CreateProcessInfo.hProcess, 0, image, &size);
            emit(number, std::wstring(L"(start ") + image + L")");
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        }
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            const auto found = debuggees.find(event.dwProcessId);
            if (found != debuggees.end()) {
                emit(found->second.number, ReadString(found->second.process, event.u.DebugString));
            }
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // Each process's loader breakpoint is the debugger's; every other exception
            // goes to the debuggee's own handlers.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT ||
                !event.u.Exception.dwFirstChance) {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT: {
            const auto found = debuggees.find(event.dwProcessId);
            if (found != debuggees.end()) {
                emit(found->second.number, L"(exit " + std::to_wstring(event.u.ExitProcess.dwExitCode) + L")");
                debuggees.erase(found);
            }
            if (event.dwProcessId == info.dwProcessId) {
                exitCode = event.u.ExitProcess.dwExitCode;
                rootExited = true;
            }
            break;
        }
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    // What the command left running was started by it for the user; it ends here.
    for (const auto& left : debuggees) TerminateProcess(left.second.process, 0);
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(exitCode);
}
