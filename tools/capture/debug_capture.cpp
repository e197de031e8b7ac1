// The debug loop: every event is continued, the file handles that events hand over are
// closed, and first-chance exceptions go back to the debuggee's own handlers.
#include "debug_capture.h"

#include <psapi.h>

#include <cstdio>
#include <map>

#include "common/handles.h"

namespace {

// A debuggee that sends no event for this long is taken as hung: its threads are
// described on stderr and it is terminated, so a hang is a failure that says where.
constexpr DWORD kSilenceLimitMs = 180000;

// "module+offset" for an address inside one of process's modules; empty otherwise.
std::string ModuleOffset(HANDLE process, DWORD address) {
    HMODULE modules[256];
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof(modules), &needed)) return std::string();
    const DWORD count = needed / sizeof(HMODULE) < 256 ? needed / sizeof(HMODULE) : 256;
    for (DWORD i = 0; i < count; ++i) {
        MODULEINFO info = {};
        if (!GetModuleInformation(process, modules[i], &info, sizeof(info))) continue;
        const DWORD base = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(info.lpBaseOfDll));
        if (address < base || address - base >= info.SizeOfImage) continue;
        char name[MAX_PATH] = {};
        GetModuleBaseNameA(process, modules[i], name, MAX_PATH);
        char text[MAX_PATH + 32];
        snprintf(text, sizeof(text), "%s+0x%lx", name, static_cast<unsigned long>(address - base));
        return text;
    }
    return std::string();
}

// Each thread's instruction pointer and the code addresses found on its stack.
void DescribeThreads(HANDLE process, const std::map<DWORD, HANDLE>& threads) {
    fprintf(stderr, "debuggee silent for %lu s; its threads:\n", static_cast<unsigned long>(kSilenceLimitMs / 1000));
    for (const auto& thread : threads) {
        SuspendThread(thread.second);
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        if (!GetThreadContext(thread.second, &context)) {
            fprintf(stderr, "  thread %lu: no context (%lu)\n", thread.first, GetLastError());
            continue;
        }
#ifdef _WIN64
        const DWORD ip = static_cast<DWORD>(context.Rip);
        const UINT_PTR sp = static_cast<UINT_PTR>(context.Rsp);
#else
        const DWORD ip = context.Eip;
        const UINT_PTR sp = context.Esp;
#endif
        fprintf(stderr, "  thread %lu: ip %s\n", thread.first, ModuleOffset(process, ip).c_str());
        DWORD stack[512] = {};
        SIZE_T read = 0;
        ReadProcessMemory(process, reinterpret_cast<void*>(sp), stack, sizeof(stack), &read);
        for (SIZE_T i = 0; i < read / sizeof(DWORD); ++i) {
            const std::string where = ModuleOffset(process, stack[i]);
            if (!where.empty()) fprintf(stderr, "    [sp+0x%lx] %s\n", static_cast<unsigned long>(i * 4), where.c_str());
        }
    }
    fflush(stderr);
}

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
    bool stalled = false;
    std::map<DWORD, HANDLE> threads;  // the system's handles, from the events
    DWORD lastEvent = GetTickCount();
    exitCode = 0;
    while (!exited) {
        DEBUG_EVENT event = {};
        // Waits in steps: Wine's WaitForDebugEvent may come back with a timeout before
        // the time given, even INFINITE, while an event is still pending; any other
        // failure leaves the debuggee to end on its own.
        if (!WaitForDebugEvent(&event, 1000)) {
            if (GetLastError() != ERROR_SEM_TIMEOUT) {
                DebugActiveProcessStop(info.dwProcessId);
                break;
            }
            if (!stalled && GetTickCount() - lastEvent >= kSilenceLimitMs) {
                stalled = true;
                DescribeThreads(process.Get(), threads);
                TerminateProcess(process.Get(), 1);
            }
            continue;
        }
        lastEvent = GetTickCount();
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The process and thread handles of this event belong to the system.
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            threads[event.dwThreadId] = event.u.CreateProcessInfo.hThread;
            break;
        case CREATE_THREAD_DEBUG_EVENT:
            threads[event.dwThreadId] = event.u.CreateThread.hThread;
            break;
        case EXIT_THREAD_DEBUG_EVENT:
            threads.erase(event.dwThreadId);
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
