// Nested program-group folders, made and removed level by level.
#include "program_group.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "files.h"
#include "log.h"
#include "removal.h"

namespace {

const wchar_t kModule[] = L"..\\common\\program_group";

// programs\A, programs\A\B, ... for every level above the group, outermost first.
std::vector<std::wstring> ParentLevels(const wchar_t* programs, const std::wstring& folder) {
    std::vector<std::wstring> levels;
    for (size_t at = folder.find(L'\\'); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        levels.push_back(std::wstring(programs) + L"\\" + folder.substr(0, at));
    }
    return levels;
}

}  // namespace

int ProgramGroupPath(const wchar_t* programs, const std::wstring& folder, wchar_t (&path)[kPathChars]) {
    if (!FormatText(path, L"%s\\%s", programs, folder)) {
        LogPathTooLong((std::wstring(programs) + L"\\" + folder).c_str(), __LINE__, kModule);
        return 0;
    }
    for (const std::wstring& level : ParentLevels(programs, folder)) {
        if (IsLink(level.c_str())) {
            LogFileError(ERROR_CANT_ACCESS_FILE, level.c_str(), __LINE__, kModule);
            path[0] = L'\0';
            return 0;
        }
    }
    return 1;
}

int CreateProgramGroupParents(const wchar_t* programs, const std::wstring& folder) {
    int all = 1;
    for (const std::wstring& level : ParentLevels(programs, folder)) {
        if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) all = 0;
    }
    return all;
}

void RemoveProgramGroupFolders(const wchar_t* programs, const std::wstring& folder) {
    wchar_t group[kPathChars];
    if (!ProgramGroupPath(programs, folder, group)) return;
    // Only when empty: the caller has removed its own links, and what else lies there is
    // not the installation's. A group that stays keeps the levels above it.
    if (IsLink(group) || !RemoveDirectoryW(group)) return;
    LogFormat(L"[Info] 删除开始菜单%s", group);
    SHChangeNotify(SHCNE_RMDIR, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, group, nullptr);
    std::vector<std::wstring> levels = ParentLevels(programs, folder);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        // RemoveDirectoryW removes only an empty folder: a level that holds other
        // groups stays, and so do the levels above it.
        if (!RemoveDirectoryW(level->c_str())) break;
        LogFormat(L"[Info] 删除空目录%s", *level);
        SHChangeNotify(SHCNE_RMDIR, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, level->c_str(), nullptr);
    }
}
