// Debug privilege and process lookup by whole executable path.
#include "process.h"

#include <psapi.h>

#include <cwchar>

#include "files.h"
#include "handles.h"
#include "path_compare.h"
#include "text.h"

namespace {

// Sets SeDebugPrivilege of this process's token on or off; previous, when given,
// receives the state it had. 1 when no error was reported.
int SetDebugPrivilege(bool on, TOKEN_PRIVILEGES* previous) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
    ScopedHandle owned(token);
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) return 0;
    privileges.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
    DWORD size = 0;
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, previous != nullptr ? sizeof(*previous) : 0, previous,
                               previous != nullptr ? &size : nullptr)) {
        return 0;
    }
    return GetLastError() == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

ScopedDebugPrivilege::ScopedDebugPrivilege() {
    TOKEN_PRIVILEGES previous = {};
    if (!SetDebugPrivilege(true, &previous)) return;
    // Only a privilege this object switched on is switched off again.
    restore_ = previous.PrivilegeCount == 1 && (previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) == 0;
}

ScopedDebugPrivilege::~ScopedDebugPrivilege() {
    if (restore_) SetDebugPrivilege(false, nullptr);
}

bool IsImagePath(const std::wstring& image, const std::wstring& path) {
    return !image.empty() && SamePath(CollapseSeparators(image), CollapseSeparators(path));
}

std::vector<DWORD> FindProcessesByPath(const wchar_t* path) {
    std::vector<DWORD> found;
    if (path == nullptr || path[0] == L'\0') return found;
    const std::wstring target = CollapseSeparators(LongPathForm(path));
    // As many identifiers as there are processes: the list grows until it is not full.
    std::vector<DWORD> ids(1024);
    DWORD bytes = 0;
    for (;;) {
        const DWORD capacity = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), capacity, &bytes)) return found;
        if (bytes < capacity) break;
        ids.resize(ids.size() * 2);
    }
    // The installer never terminates itself, whatever its own path.
    const DWORD self = GetCurrentProcessId();
    const DWORD count = bytes / sizeof(DWORD);
    for (DWORD i = 0; i < count; ++i) {
        if (ids[i] == self) continue;
        // The image name through the limited query: it names 32-bit and 64-bit processes
        // alike, where a module list read from this 32-bit process fails on a 64-bit one.
        ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids[i]));
        if (!process.Valid()) continue;
        wchar_t image[kPathChars] = {};
        DWORD length = kPathChars;
        if (!QueryFullProcessImageNameW(process.Get(), 0, image, &length) || length == 0) continue;
        // A short 8.3 spelling names the same file as its long form.
        if (IsImagePath(image, target) ||
            (wcschr(image, L'~') != nullptr && IsImagePath(LongPathForm(image), target))) {
            found.push_back(ids[i]);
        }
    }
    return found;
}

DWORD FindProcessByPath(const wchar_t* path) {
    const std::vector<DWORD> found = FindProcessesByPath(path);
    return found.empty() ? 0 : found.front();
}

int TerminateProcessByPath(const wchar_t* path) {
    ScopedDebugPrivilege debug;
    int terminated = 0;
    for (DWORD id : FindProcessesByPath(path)) {
        ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
        if (process.Valid() && TerminateProcess(process.Get(), 0)) ++terminated;
    }
    return terminated;
}

int TerminateProcessByPathAndWait(const wchar_t* path, DWORD waitMs) {
    ScopedDebugPrivilege debug;
    std::vector<ScopedHandle> processes;
    for (DWORD id : FindProcessesByPath(path)) {
        ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (!process.Valid()) return 0;  // one we cannot end stays running
        TerminateProcess(process.Get(), 0);
        processes.push_back(std::move(process));
    }
    const DWORD start = GetTickCount();
    for (const ScopedHandle& process : processes) {
        const DWORD spent = GetTickCount() - start;
        if (WaitForSingleObject(process.Get(), spent < waitMs ? waitMs - spent : 0) != WAIT_OBJECT_0) return 0;
    }
    return 1;
}

void ProcessAttribute::Make(DWORD count) {
    SIZE_T bytes = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &bytes);
    if (bytes == 0) return;
    list_ = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (list_ == nullptr) return;
    if (!InitializeProcThreadAttributeList(list_, count, 0, &bytes)) {
        HeapFree(GetProcessHeap(), 0, list_);
        list_ = nullptr;
        return;
    }
    initialised_ = true;
}

ProcessAttribute::ProcessAttribute(DWORD_PTR attribute, void* value, size_t size) {
    Make(1);
    ok_ = initialised_ && UpdateProcThreadAttribute(list_, 0, attribute, value, size, nullptr, nullptr) != FALSE;
}

ProcessAttribute::ProcessAttribute(DWORD_PTR attribute, void* value, size_t size, DWORD_PTR second, void* secondValue,
                                   size_t secondSize) {
    Make(2);
    ok_ = initialised_ && UpdateProcThreadAttribute(list_, 0, attribute, value, size, nullptr, nullptr) != FALSE &&
          UpdateProcThreadAttribute(list_, 0, second, secondValue, secondSize, nullptr, nullptr) != FALSE;
}

ProcessAttribute::~ProcessAttribute() {
    if (initialised_) DeleteProcThreadAttributeList(list_);
    if (list_ != nullptr) HeapFree(GetProcessHeap(), 0, list_);
}

HANDLE MakeKillOnCloseJob() {
    ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job.Valid() ||
        !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        return nullptr;
    }
    return job.Release();
}
