// bench_runner <command line>: runs the command, waits for it and prints one line
// "wall_ms=<ms> peak_kb=<peak working set of the process> exit=<code>". The peak is
// sampled while the process runs: Wine cannot always report it once the process is gone.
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
    for (;;) {
        const DWORD waited = WaitForSingleObject(info.hProcess, 20);
        if (waited != WAIT_TIMEOUT) QueryPerformanceCounter(&end);
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof(memory);
        if (GetProcessMemoryInfo(info.hProcess, &memory, sizeof(memory)) && memory.PeakWorkingSetSize > peak) {
            peak = memory.PeakWorkingSetSize;
        }
        if (waited != WAIT_TIMEOUT) break;
    }
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    const double ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("wall_ms=%.1f peak_kb=%lu exit=%lu\n", ms, static_cast<unsigned long>(peak / 1024),
                static_cast<unsigned long>(code));
    return 0;
}
