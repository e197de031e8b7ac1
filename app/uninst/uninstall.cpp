// The removal steps of the uninstaller.
#include "uninstall.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>

#include "app/uninst/input_checks.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/names.h"
#include "common/program_group.h"
#include "common/removal.h"
#include "common/text.h"

namespace {

const wchar_t kModule[] = L".\\uninstall";
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnu";
const wchar_t kQuickLaunch[] = L"Microsoft\\Internet Explorer\\Quick Launch";

// The long form of an existing path, so that a short 8.3 spelling compares equal.
std::wstring LongForm(const std::wstring& path) {
    wchar_t buffer[kPathChars];
    const DWORD n = GetLongPathNameW(path.c_str(), buffer, kPathChars);
    return n > 0 && n < static_cast<DWORD>(kPathChars) ? std::wstring(buffer) : path;
}

bool IsLinkPath(const wchar_t* path) { return IsReparsePoint(path); }

// Deletes a file; a link is removed as a link and never followed, a folder is refused.
int RemoveFileOrLink(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        LogFormat(L"[Info] 删除链接%s", path);
        const int removed = RemoveReparsePoint(path);
        if (!removed) LOG_FILE_ERROR(path);
        return removed;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        LogFormat(L"[err] 拒绝删除%s", path);
        return 0;
    }
    return DeleteFileWithFallback(path);
}

// A name from the record that may be joined to a shell folder; an unsafe one is logged.
bool UsableName(const std::wstring& name) {
    if (name.empty()) return false;
    if (IsPlainName(name)) return true;
    LogFormat(L"[err] 拒绝删除快捷方式%s", name);
    return false;
}

bool GetShellFolder(int csidl, wchar_t (&folder)[kPathChars]) {
    if (SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE)) return true;
    LOG_API_ERROR(L"SHGetSpecialFolderPath");
    return false;
}

bool GetQuickLaunchFolder(wchar_t (&folder)[kPathChars]) {
    wchar_t appData[kPathChars];
    if (!GetShellFolder(CSIDL_APPDATA, appData)) return false;
    if (FormatText(folder, L"%s\\%s", appData, kQuickLaunch)) return true;
    LogPathTooLong(appData, __LINE__, kModule);
    return false;
}

void RemoveLink(const wchar_t* path) {
    if (!PathExists(path)) return;
    if (RemoveFileOrLink(path)) SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, path, nullptr);
}

void RemoveNamedLink(const wchar_t* folder, const std::wstring& name) {
    wchar_t path[kPathChars];
    if (!FormatText(path, L"%s\\%s.lnk", folder, name)) {
        LogPathTooLong(name.c_str(), __LINE__, kModule);
        return;
    }
    RemoveLink(path);
}

void RemoveProgramGroup(const std::wstring& name) {
    wchar_t programs[kPathChars];
    std::wstring folder;  // the same folder the installer made of the name
    if (name.empty()) return;
    if (!ProgramGroupFolder(name, &folder)) {
        LogFormat(L"[err] 拒绝删除快捷方式%s", name);
        return;
    }
    if (GetShellFolder(CSIDL_PROGRAMS, programs)) RemoveProgramGroupFolders(programs, folder);
}

bool LinkTargetIs(const wchar_t* link, const std::wstring& target) {
    ComPtr<IShellLinkW> shellLink;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shellLink.PutVoid()))) {
        LOG_API_ERROR(L"CoCreateInstance");
        return false;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.PutVoid()))) return false;
    if (FAILED(file->Load(link, STGM_READ))) return false;
    wchar_t path[MAX_PATH] = {};
    if (shellLink->GetPath(path, MAX_PATH, nullptr, 0) != S_OK) return false;
    return SamePath(CollapseSeparators(LongForm(path)), target);
}

// Without a usable record: the uninstall key and its program group when the key names
// this uninstaller, and the desktop and Quick Launch links that start this folder's
// Varnu.exe. A key that names another uninstaller belongs to another installation.
void RemoveWithoutRecord(const UninstallFolders& folders) {
    const std::wstring registered = ReadUninstallValue(L"UninstallString");
    if (!registered.empty() && SamePath(CollapseSeparators(LongForm(registered)), folders.selfPath)) {
        RemoveProgramGroup(ReadUninstallValue(L"DisplayName"));
        RemoveUninstallEntry();
    } else if (!registered.empty()) {
        LogFormat(L"[Info] 卸载信息属于%s,保留", registered);
    }
    const std::wstring application = CollapseSeparators(folders.installDir + L"\\Varnu.exe");
    wchar_t folder[kPathChars];
    if (GetShellFolder(CSIDL_DESKTOP, folder)) RemoveLinksTo(folder, application);
    if (GetQuickLaunchFolder(folder)) RemoveLinksTo(folder, application);
}

}  // namespace

int GetUninstallFolders(UninstallFolders* folders) {
    wchar_t buffer[kPathChars] = {};
    DWORD n = GetModuleFileNameW(nullptr, buffer, kPathChars);
    if (n == 0 || n >= static_cast<DWORD>(kPathChars)) {
        LOG_API_ERROR(L"GetModuleFileNameW");
        return 0;
    }
    folders->selfPath = LongForm(buffer);
    const size_t cut = folders->selfPath.rfind(L'\\');
    if (cut == std::wstring::npos) return 0;
    folders->installDir = folders->selfPath.substr(0, cut);
    if (folders->installDir.size() == 2 && folders->installDir[1] == L':') folders->installDir += L'\\';

    // The user-data directory as the installer names it.
    n = GetEnvironmentVariableW(L"APPDATA", buffer, kPathChars);
    folders->userDataDir.clear();
    if (n > 0 && n < static_cast<DWORD>(kPathChars)) {
        folders->userDataDir = LongForm(std::wstring(buffer) + L"\\Varnu");
    }

    n = GetTempPathW(kPathChars, buffer);
    folders->tempDir.clear();
    if (n > 0 && n < static_cast<DWORD>(kPathChars)) {
        if (buffer[n - 1] == L'\\') buffer[n - 1] = L'\0';
        folders->tempDir = buffer;
    }
    return 1;
}

int RemoveRecordedFile(const std::wstring& name, const UninstallFolders& folders,
                       std::vector<std::wstring>* emptied) {
    RecordedFile file;
    if (!ResolveRecordedFile(name.c_str(), folders.installDir.c_str(), folders.userDataDir.c_str(), &file)) {
        LogFormat(L"[err] 拒绝删除%s", name);
        return 0;
    }
    if (CrossesLink(file, IsLinkPath)) {
        LogFormat(L"[err] 拒绝删除链接中的文件%s", file.path);
        return 0;
    }
    // The running uninstaller leaves its folder last (MoveSelfAside).
    if (SamePath(file.path, folders.selfPath)) return 1;

    const std::wstring path = file.path;
    for (size_t at = file.baseLength; at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        emptied->push_back(path.substr(0, at));
    }
    return RemoveFileOrLink(file.path);
}

void RemoveRecordedValue(const RecordedValue& value) {
    const HKEY root = value.Root == "HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    // The installer wrote the value through the ANSI registry calls; the same calls
    // name the same key here.
    const std::string path = Utf8ToAnsi(value.Path);
    const std::string name = Utf8ToAnsi(value.Key);
    LogFormat(L"[Info] 删除注册表 %s %s", Utf8ToWide(value.Path), Utf8ToWide(value.Key));
    ScopedKey key;
    LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, key.Put());
    if (status != ERROR_SUCCESS) {
        if (status != ERROR_FILE_NOT_FOUND) {
            SetLastError(static_cast<DWORD>(status));
            LOG_API_ERROR(L"RegOpenKeyExA");
        }
        return;
    }
    status = RegDeleteValueA(key.Get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        SetLastError(static_cast<DWORD>(status));
        LOG_API_ERROR(L"RegDeleteValueA");
    }
}

void RemoveShortcuts(const std::wstring& desktopLnk, const std::wstring& programGroupLnk,
                     const std::wstring& programGroupName) {
    wchar_t folder[kPathChars];
    if (UsableName(desktopLnk) && GetShellFolder(CSIDL_DESKTOP, folder)) RemoveNamedLink(folder, desktopLnk);
    if (UsableName(programGroupLnk) && GetQuickLaunchFolder(folder)) RemoveNamedLink(folder, programGroupLnk);
    RemoveProgramGroup(programGroupName);
}

void RemoveLinksTo(const wchar_t* folder, const std::wstring& targetPath) {
    wchar_t pattern[kPathChars];
    if (!FormatText(pattern, L"%s\\*.lnk", folder)) return;
    const std::wstring target = CollapseSeparators(LongForm(targetPath));
    std::vector<std::wstring> links;
    WIN32_FIND_DATAW entry;
    {
        ScopedFind find(FindFirstFileW(pattern, &entry));
        if (!find.Valid()) return;
        do {
            if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
            wchar_t link[kPathChars];
            if (FormatText(link, L"%s\\%s", folder, entry.cFileName) && LinkTargetIs(link, target)) {
                links.push_back(link);
            }
        } while (FindNextFileW(find.Get(), &entry));
    }
    for (const std::wstring& link : links) RemoveLink(link.c_str());
}

std::wstring ReadUninstallValue(const wchar_t* name) {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Put()) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    wchar_t text[kPathChars] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(text) - sizeof(wchar_t);  // room for a terminator the data may lack
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::wstring();
    }
    text[bytes / sizeof(wchar_t)] = L'\0';
    return text;
}

void RemoveUninstallEntry() {
    LogText(L"[Info] 删除注册表卸载信息");
    const LONG status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        SetLastError(static_cast<DWORD>(status));
        LOG_API_ERROR(L"RegDeleteKeyExW");
    }
}

int MoveSelfAside(const UninstallFolders& folders) {
    const wchar_t* self = folders.selfPath.c_str();
    // A running program cannot be deleted but can be moved; the installer's cleanup
    // removes tempDir\uninst.exe.
    wchar_t aside[kPathChars];
    if (!folders.tempDir.empty() && FormatText(aside, L"%s\\%s", folders.tempDir, L"uninst.exe")) {
        if (SamePath(aside, folders.selfPath)) return 1;
        if (MoveFileExW(self, aside, MOVEFILE_REPLACE_EXISTING)) {
            LogFormat(L"[Info] 移动卸载程序至%s", aside);
            return 1;
        }
        LOG_API_ERROR(L"MoveFileExW");
    }
    // Renamed rather than scheduled under its own name: a new uninst.exe may be copied
    // here before the next restart.
    wchar_t old[kPathChars];
    if (!FormatText(old, L"%s.old", self)) {
        LogPathTooLong(self, __LINE__, kModule);
        return 0;
    }
    if (!MoveFileExW(self, old, MOVEFILE_REPLACE_EXISTING)) {
        LOG_API_ERROR(L"MoveFileExW");
        return 0;
    }
    LogFormat(L"[Info] 重命名卸载程序为%s", old);
    if (!MoveFileExW(old, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) LOG_API_ERROR(L"MoveFileExW");
    return 1;
}

void RemoveEmptyFolders(std::vector<std::wstring> folders) {
    // Deeper folders are longer than the folders above them.
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::wstring& folder : folders) {
        // RemoveDirectoryW removes only an empty folder; a link is never a folder of ours.
        if (IsReparsePoint(folder.c_str())) continue;
        if (RemoveDirectoryW(folder.c_str())) LogFormat(L"[Info] 删除空目录%s", folder);
    }
}

void RemoveClientIdentity(const UninstallFolders& folders) {
    wchar_t path[kPathChars];
    if (!FormatText(path, L"%s\\%s", folders.installDir, L"config.ini") || !PathExists(path)) return;
    if (IsReparsePoint(path)) {
        RemoveFileOrLink(path);
        return;
    }
    WritePrivateProfileStringW(L"interface", L"serialguid", nullptr, path);
    wchar_t sections[4096] = {};
    const DWORD length = GetPrivateProfileSectionNamesW(sections, 4096, path);
    if (length >= 4096 - 2) return;  // more than we look at: certainly the application's
    for (const wchar_t* name = sections; *name != L'\0'; name += wcslen(name) + 1) {
        wchar_t keys[8] = {};
        if (GetPrivateProfileSectionW(name, keys, 8, path) > 0) return;
    }
    RemoveFileOrLink(path);
}

void RunUninstall(const UninstallFolders& folders) {
    LogFormat(L"[Info] 卸载目录%s", folders.installDir);
    std::vector<std::wstring> emptied{folders.installDir};
    wchar_t recordPath[kPathChars];
    UninstallRecord record;
    const bool haveRecord = FormatText(recordPath, L"%s\\%s", folders.installDir, L"uninstall.xml") &&
                            ReadUninstallRecord(recordPath, &record);
    if (haveRecord) {
        LogFormat(L"[Info] 读取卸载记录%s", recordPath);
        LogText(L"[Info] 删除安装的文件");
        for (const std::wstring& name : record.files) RemoveRecordedFile(name, folders, &emptied);
        LogText(L"[Info] 删除注册表项");
        for (const RecordedValue& value : record.values) RemoveRecordedValue(value);
        LogText(L"[Info] 删除快捷方式");
        RemoveShortcuts(record.desktopLnk, record.programGroupLnk, record.programGroupName);
        RemoveClientIdentity(folders);
        RemoveUninstallEntry();
        RemoveFileOrLink(recordPath);
    } else {
        LogFormat(L"[err] 卸载记录缺失或损坏%s", recordPath);
        RemoveWithoutRecord(folders);
    }
    MoveSelfAside(folders);
    RemoveEmptyFolders(emptied);
    LogText(L"[Info] 卸载完成");
}
