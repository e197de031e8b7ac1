// The debug loop: every event is continued, the file handles that events hand over are
// closed, and first-chance exceptions go back to the debuggee's own handlers.
#include "debug_capture.h"

#include "common/handles.h"

namespace {

// Reads one OUTPUT_DEBUG_STRING_EVENT string. A narrow string is in the debuggee's ANSI
// code page, which is ours as well (same system).
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const SIZE_T length = info.nDebugStringLength;
    if (length == 0 || info.lpDebugStringData == nullptr) return std::wstring();
    SIZE_T read = 0;
    if (info.fUnicode) {
        std::wstring text(length, L'\0');
        if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], length * sizeof(wchar_t), &read) &&
            read == 0) {
            return std::wstring();
        }
        text.resize(read / sizeof(wchar_t));
        return DebugStringToLine(text);
    }
    std::string bytes(length, '\0');
    if (!ReadProcessMemory(process, info.lpDebugStringData, &bytes[0], length, &read) && read == 0) {
        return std::wstring();
    }
    bytes.resize(read);
    bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
    if (bytes.empty()) return std::wstring();
    const int chars = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(chars, L'\0');
    if (chars > 0) {
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], chars);
    }
    return DebugStringToLine(text);
}

}  // namespace

std::wstring DebugStringToLine(std::wstring text) {
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return text;
}

const wchar_t* SkipProgramName(const wchar_t* commandLine) {
    const wchar_t* p = commandLine;
    if (p == nullptr) return L"";
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

bool RunDebuggee(const std::wstring& commandLine, const wchar_t* environment,
                 const std::function<void(const std::wstring&)>& onLine, DWORD& exitCode) {
    return RunDebuggeeUntil(commandLine, environment,
                            [&onLine](const std::wstring& line) {
                                onLine(line);
                                return false;
                            },
                            exitCode);
}

bool RunDebuggeeUntil(const std::wstring& commandLine, const wchar_t* environment,
                      const std::function<bool(const std::wstring&)>& onLine, DWORD& exitCode) {
    std::wstring line = commandLine;  // CreateProcessW may write into it
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    DWORD flags = DEBUG_ONLY_THIS_PROCESS;
    if (environment != nullptr) flags |= CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, flags,
                        const_cast<wchar_t*>(environment), nullptr, &startup, &info)) {
        return false;
    }
    ScopedHandle process(info.hProcess);
    ScopedHandle thread(info.hThread);

    bool initialBreakpointSeen = false;
    bool exited = false;
    exitCode = 0;
    while (!exited) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, INFINITE)) break;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The process and thread handles of this event belong to the system.
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            if (onLine(ReadDebugString(process.Get(), event.u.DebugString))) TerminateProcess(process.Get(), 1);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint is ours to swallow; every other exception goes to
            // the debuggee's handlers as if no debugger were there.
            if (!initialBreakpointSeen && event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                initialBreakpointSeen = true;
            } else {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            if (event.dwProcessId == info.dwProcessId) {
                exitCode = event.u.ExitProcess.dwExitCode;
                exited = true;
            }
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    WaitForSingleObject(process.Get(), INFINITE);
    GetExitCodeProcess(process.Get(), &exitCode);
    return true;
}

bool RunCapturingDebugOutput(const std::wstring& commandLine, const wchar_t* environment,
                             std::vector<std::wstring>& lines, DWORD& exitCode) {
    return RunDebuggee(commandLine, environment, [&lines](const std::wstring& text) { lines.push_back(text); },
                       exitCode);
}
