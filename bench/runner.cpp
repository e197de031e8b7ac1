// bench_runner <command line>: runs the command, waits for it and prints one line
// "wall_ms=<ms> peak_kb=<peak working set of the process> exit=<code> app_ms=<ms>". The
// peak is sampled while the process runs: Wine cannot always report it once the process
// is gone. app_ms is when the sample application announced its start (the event
// "VarnuSampleStarted", which it sets when one exists), waited for up to 3 s after the
// command ends; empty when it did not start, or when VARNU_BENCH_NO_APP is set (for a
// command that never starts it).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int, wchar_t**) {
    // The command line is everything after the runner's own name.
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    std::vector<wchar_t> command(line, line + wcslen(line) + 1);
    HANDLE appStarted = GetEnvironmentVariableW(L"VARNU_BENCH_NO_APP", nullptr, 0) == 0
                            ? CreateEventW(nullptr, TRUE, FALSE, L"VarnuSampleStarted")
                            : nullptr;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "bench_runner: cannot start (error %lu)\n", GetLastError());
        return 1;
    }
    SIZE_T peak = 0;
    LARGE_INTEGER appAt = {};
    bool appSeen = false;
    const auto noteApp = [&] {
        if (!appSeen && appStarted != nullptr && WaitForSingleObject(appStarted, 0) == WAIT_OBJECT_0) {
            QueryPerformanceCounter(&appAt);
            appSeen = true;
        }
    };
    for (;;) {
        const HANDLE both[] = {info.hProcess, appStarted};
        // The application's start ends a wait early only once, to be timed.
        const DWORD count = appStarted != nullptr && !appSeen ? 2 : 1;
        DWORD waited = WaitForMultipleObjects(count, both, FALSE, 20);
        noteApp();
        if (waited == WAIT_OBJECT_0 + 1) waited = WaitForSingleObject(info.hProcess, 0);
        if (waited != WAIT_TIMEOUT) QueryPerformanceCounter(&end);
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof(memory);
        if (GetProcessMemoryInfo(info.hProcess, &memory, sizeof(memory)) && memory.PeakWorkingSetSize > peak) {
            peak = memory.PeakWorkingSetSize;
        }
        if (waited != WAIT_TIMEOUT) break;
    }
    if (appStarted != nullptr && !appSeen) WaitForSingleObject(appStarted, 3000);
    noteApp();
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    const double ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    char app[32] = "";
    if (appSeen) {
        std::snprintf(app, sizeof(app), "%.1f",
                      1000.0 * static_cast<double>(appAt.QuadPart - start.QuadPart) /
                          static_cast<double>(frequency.QuadPart));
    }
    std::printf("wall_ms=%.1f peak_kb=%lu exit=%lu app_ms=%s\n", ms, static_cast<unsigned long>(peak / 1024),
                static_cast<unsigned long>(code), app);
    if (appStarted != nullptr) CloseHandle(appStarted);
    return 0;
}
