// Runs a program as a debuggee and collects its debug-output strings, one line per
// string; the capture tool and the end-to-end tests share this loop.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Starts commandLine as a debuggee of the calling thread (only that process, not its
// children) with environment (a CREATE_UNICODE_ENVIRONMENT block, or null for this
// process's own), hands every debug-output string to onLine as it arrives and waits
// until the process has ended. False when the process could not be started
// (GetLastError tells why); otherwise exitCode receives the process's exit code.
bool RunDebuggee(const std::wstring& commandLine, const wchar_t* environment,
                 const std::function<void(const std::wstring&)>& onLine, DWORD& exitCode);

// The same; when onLine returns true the debuggee is terminated right there, while it
// is stopped at that line (exit code 1), as a run killed at that point would be.
bool RunDebuggeeUntil(const std::wstring& commandLine, const wchar_t* environment,
                      const std::function<bool(const std::wstring&)>& onLine, DWORD& exitCode);

// The same, collecting the lines in order.
bool RunCapturingDebugOutput(const std::wstring& commandLine, const wchar_t* environment,
                             std::vector<std::wstring>& lines, DWORD& exitCode);

// A debug string as one line: cut at its first NUL, trailing CR and LF removed.
std::wstring DebugStringToLine(std::wstring text);

// The rest of a command line after the program name (quoted or not) and the blanks
// and tabs that follow it.
const wchar_t* SkipProgramName(const wchar_t* commandLine);
