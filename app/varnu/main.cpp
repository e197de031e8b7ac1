// The sample application shipped in the payload. It opens no window: it records each
// start (the command line after the program name) as a debug-output line and as a
// UTF-8 line appended to launch.log beside itself, tells a waiting test through the
// event "VarnuSampleStarted" when one exists, and then stays until it is terminated or
// the event "VarnuSampleQuit" is set. Started with exactly "-quit" it only sets that
// event, ending the running copies, and records nothing. Started with "-hold <name>" it
// also keeps the file <name> beside itself open without sharing while it runs, as an
// application holds its files.
#include <windows.h>

#include <string>

namespace {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// Folder of this program; empty when the path cannot be read whole.
std::wstring OwnFolder() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return std::wstring();
    path.resize(length);
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void AppendLaunchRecord(const std::wstring& arguments) {
    const std::wstring folder = OwnFolder();
    if (folder.empty()) return;
    HANDLE file = CreateFileW((folder + L"\\launch.log").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line = ToUtf8(arguments) + "\r\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    const std::wstring arguments = commandLine != nullptr ? commandLine : L"";
    if (arguments == L"-quit") {
        HANDLE running = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VarnuSampleQuit");
        if (running == nullptr) return 1;
        SetEvent(running);
        CloseHandle(running);
        return 0;
    }
    OutputDebugStringW((L"[Varnu] 启动参数:" + arguments).c_str());
    AppendLaunchRecord(arguments);
    const std::wstring hold = L"-hold ";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (arguments.compare(0, hold.size(), hold) == 0 && !OwnFolder().empty()) {
        held = CreateFileW((OwnFolder() + L"\\" + arguments.substr(hold.size())).c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Created before the start is announced, so a quit request that follows the
    // announcement is never missed.
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, L"VarnuSampleQuit");
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VarnuSampleStarted");
    if (started != nullptr) {
        SetEvent(started);
        CloseHandle(started);
    }
    if (quit != nullptr) {
        WaitForSingleObject(quit, INFINITE);
        CloseHandle(quit);
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    return 0;
}
