// Another user's environment block, through userenv.dll loaded from the system folder.
#include "user_environment.h"

#include <cwchar>

#include "system_dll.h"

namespace {

using CreateBlock = BOOL(WINAPI*)(void**, HANDLE, BOOL);
using DestroyBlock = BOOL(WINAPI*)(void*);

}  // namespace

UserEnvironment::UserEnvironment(HANDLE userToken) : library_(LoadSystemLibrary(L"userenv.dll")) {
    const auto create = GetSystemProc<CreateBlock>(library_, "CreateEnvironmentBlock");
    // FALSE keeps this process's own variables out of the block. A null token leaves block_ null,
    // as LaunchProgram wants when no separate environment is needed.
    if (create == nullptr || userToken == nullptr || !create(&block_, userToken, FALSE)) block_ = nullptr;
}

UserEnvironment::~UserEnvironment() {
    const auto destroy = GetSystemProc<DestroyBlock>(library_, "DestroyEnvironmentBlock");
    // library_ is a member, so it is released only after this body and the function is still
    // loaded here.
    if (block_ != nullptr && destroy != nullptr) destroy(block_);
}

std::wstring UserEnvironment::Variable(const wchar_t* name) const {
    if (block_ == nullptr) return std::wstring();
    const size_t length = wcslen(name);
    for (const wchar_t* entry = static_cast<const wchar_t*>(block_); *entry != L'\0'; entry += wcslen(entry) + 1) {
        // The = must follow directly, so TEMP does not match an entry such as TEMPDIR=x.
        if (_wcsnicmp(entry, name, length) == 0 && entry[length] == L'=') return entry + length + 1;
    }
    return std::wstring();
}
