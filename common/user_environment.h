// Another user's environment block, made from their token. userenv.dll is not one of the
// DLLs Windows always takes from the system folder, so it is loaded at run time from
// there (system_dll.h), never imported: a planted copy beside the installer would load
// before its first line.
#pragma once
#include <windows.h>

#include <string>

#include "handles.h"

class UserEnvironment {
public:
    // The environment of the token's user; Get() is null when it cannot be made.
    explicit UserEnvironment(HANDLE userToken);
    ~UserEnvironment();
    UserEnvironment(const UserEnvironment&) = delete;
    UserEnvironment& operator=(const UserEnvironment&) = delete;
    void* Get() const { return block_; }
    // A variable of the block, by name in any letter case; empty when missing.
    std::wstring Variable(const wchar_t* name) const;

private:
    ScopedModule library_;
    void* block_ = nullptr;
};
