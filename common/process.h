// Processes: the debug privilege, starting a program through the shell, and finding or
// terminating a process by a text in its executable's path.
#pragma once
#include <windows.h>

// Switches on SeDebugPrivilege for this process; 1 when no error was reported.
int EnableDebugPrivilege();

// Starts path with parameters through the shell without waiting for it; 0 without
// trying when the path does not exist.
int LaunchProgram(const wchar_t* path, const wchar_t* parameters);

// Identifier of the first listed process, other than this one, whose executable path
// contains text (case-sensitive); 0 when there is none.
DWORD FindProcessByPath(const wchar_t* text);

// Terminates, with exit code 0, the process FindProcessByPath names; nothing when none.
void TerminateProcessByPath(const wchar_t* text);
