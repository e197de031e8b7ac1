// Processes: the debug privilege around a stop, finding or terminating the processes that run one
// executable, named by its whole path, and an attribute for creating one. Starting the
// application is user_launch.h.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// SeDebugPrivilege on for the lifetime of the object, off again after it when it was
// off before: the privilege opens any process, so it is held only while the
// application's processes are stopped and the session's shell is opened, never for
// the whole run.
class ScopedDebugPrivilege {
public:
    ScopedDebugPrivilege();
    ~ScopedDebugPrivilege();
    ScopedDebugPrivilege(const ScopedDebugPrivilege&) = delete;
    ScopedDebugPrivilege& operator=(const ScopedDebugPrivilege&) = delete;

private:
    bool restore_ = false;
};

// True when a process's executable path is path: the whole path, in any letter case,
// doubled or trailing separators aside. A path that merely contains it never is.
bool IsImagePath(const std::wstring& image, const std::wstring& path);

// Identifiers of the listed processes, other than this one, whose executable is path
// (IsImagePath; a short 8.3 spelling counts as its long form).
std::vector<DWORD> FindProcessesByPath(const wchar_t* path);

// The first of those; 0 when there is none.
DWORD FindProcessByPath(const wchar_t* path);

// Terminates, with exit code 0, every process FindProcessesByPath names; the number
// terminated.
int TerminateProcessByPath(const wchar_t* path);

// Terminates them the same way and waits, up to waitMs in all, until they have ended
// and let go of their files. 1 when none of them is left running.
int TerminateProcessByPathAndWait(const wchar_t* path, DWORD waitMs);

// A new job whose processes end when its last handle closes: with this process, should
// it be killed first. Null where none can be had.
HANDLE MakeKillOnCloseJob();

// An attribute list for CreateProcess (STARTUPINFOEXW with EXTENDED_STARTUPINFO_PRESENT)
// of one attribute, or two: each value, of size bytes, must outlive the call. Ok() is
// false where this Windows does not know an attribute.
class ProcessAttribute {
public:
    ProcessAttribute(DWORD_PTR attribute, void* value, size_t size);
    ProcessAttribute(DWORD_PTR attribute, void* value, size_t size, DWORD_PTR second, void* secondValue,
                     size_t secondSize);
    ~ProcessAttribute();
    ProcessAttribute(const ProcessAttribute&) = delete;
    ProcessAttribute& operator=(const ProcessAttribute&) = delete;
    bool Ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

private:
    void Make(DWORD count);
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool initialised_ = false;
    bool ok_ = false;
};

// The job a new process is created in (Windows 10 and later).
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif
