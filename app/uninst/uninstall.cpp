// The removal steps of the uninstaller.
#include "uninstall.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "app/uninst/input_checks.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/names.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/user_folders.h"
#include "common/program_group.h"
#include "common/recorded_files.h"
#include "common/removal.h"
#include "common/run_folder.h"
#include "common/text.h"
#include "common/trusted_record.h"
#include "common/uninstaller_copy.h"
#include "installer/exit_codes.h"

namespace {

const wchar_t kModule[] = L".\\uninstall";

// A name from the record that may be joined to a shell folder; an unsafe one is logged.
bool UsableName(const std::wstring& name) {
    if (name.empty()) return false;
    if (IsPlainName(name)) return true;
    LogFormat(L"[err] 拒绝删除快捷方式%s", name);
    return false;
}

bool GetShellFolder(int csidl, wchar_t (&folder)[kPathChars]) {
    if (UserShellFolder(csidl, folder)) return true;
    LOG_API_ERROR(L"SHGetSpecialFolderPath");
    return false;
}

bool GetQuickLaunchFolder(wchar_t (&folder)[kPathChars]) {
    wchar_t appData[kPathChars];
    if (!GetShellFolder(CSIDL_APPDATA, appData)) return false;
    if (FormatText(folder, L"%s\\%s", appData, kQuickLaunchFolder)) return true;
    LogPathTooLong(appData, __LINE__, kModule);
    return false;
}

// The program group of this name, as the installer made it of the name: programs
// receives the user's Programs folder, folder the group's path below it.
bool GetProgramGroup(const std::wstring& name, wchar_t (&programs)[kPathChars], std::wstring* folder) {
    if (name.empty()) return false;
    if (!ProgramGroupFolder(name, folder)) {
        LogFormat(L"[err] 拒绝删除快捷方式%s", name);
        return false;
    }
    return GetShellFolder(CSIDL_PROGRAMS, programs);
}

// The program group folder of this name below the user's Programs folder.
bool GetProgramGroupFolder(const std::wstring& name, wchar_t (&group)[kPathChars]) {
    wchar_t programs[kPathChars];
    std::wstring folder;
    return GetProgramGroup(name, programs, &folder) && ProgramGroupPath(programs, folder, group);
}

void RemoveShortcut(const wchar_t* path) {
    if (!PathExists(path)) return;
    if (RemoveFileOrLink(path)) SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, path, nullptr);
}

void RemoveNamedLink(const wchar_t* folder, const std::wstring& name) {
    wchar_t path[kPathChars];
    if (!FormatText(path, L"%s\\%s.lnk", folder, name)) {
        LogPathTooLong(name.c_str(), __LINE__, kModule);
        return;
    }
    RemoveShortcut(path);
}

bool LinkTargetIsOneOf(const wchar_t* link, const std::vector<std::wstring>& targets) {
    ComPtr<IShellLinkW> shellLink;
    const HRESULT created = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             shellLink.PutVoid());
    if (FAILED(created)) {
        LOG_STATUS_ERROR(L"CoCreateInstance", created);
        return false;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.PutVoid()))) return false;
    if (FAILED(file->Load(link, STGM_READ))) return false;
    wchar_t path[MAX_PATH] = {};
    if (shellLink->GetPath(path, MAX_PATH, nullptr, 0) != S_OK) return false;
    const std::wstring target = CollapseSeparators(LongPathForm(path));
    for (const std::wstring& candidate : targets) {
        if (SamePath(target, candidate)) return true;
    }
    return false;
}

// This installation's two programs, in the form links are compared in.
std::vector<std::wstring> OwnPrograms(const UninstallFolders& folders) {
    return {CollapseSeparators(LongPathForm(folders.installDir + L"\\" + kApplicationExe)),
            CollapseSeparators(LongPathForm(folders.installDir + L"\\" + kUninstallerExe))};
}

// The ".old" copies an earlier run left beside the recorded files, resolved as the
// removal resolves them: without them the installation folder can go whole.
void RemoveOldCopiesOf(const std::vector<std::wstring>& names, const UninstallFolders& folders) {
    std::vector<std::wstring> files;
    for (const std::wstring& name : names) {
        RecordedFile file;
        if (ResolveRecordedFile(name.c_str(), folders.installDir.c_str(), folders.userDataDir.c_str(), &file)) {
            files.push_back(file.path);
        }
    }
    RemoveOldCopies(files);
}

}  // namespace

int GetUninstallFolders(UninstallFolders* folders, const std::wstring* givenInstallDir) {
    wchar_t buffer[kPathChars] = {};
    DWORD n = GetModuleFileNameW(nullptr, buffer, kPathChars);
    if (n == 0 || n >= static_cast<DWORD>(kPathChars)) {
        LOG_API_ERROR(L"GetModuleFileNameW");
        return 0;
    }
    folders->selfPath = LongPathForm(buffer);
    const size_t cut = folders->selfPath.rfind(L'\\');
    if (cut == std::wstring::npos) return 0;
    folders->installDir = folders->selfPath.substr(0, cut);
    folders->selfInInstallDir = true;
    if (givenInstallDir != nullptr) {
        // The folder the verified copy is told: judged as a path first, then looked up
        // (as the user) and taken in its long form, as the own folder is.
        const DWORD attributes = GetFileAttributesW(givenInstallDir->c_str());
        if (!IsUsableInstallDir(*givenInstallDir) || attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsLinkAt(givenInstallDir->c_str(), attributes)) {
            LogFormat(L"[err] 卸载目录无效%s", *givenInstallDir);
            return 0;
        }
        const std::wstring ownFolder = folders->installDir;
        folders->installDir = CollapseSeparators(LongPathForm(*givenInstallDir));
        folders->selfInInstallDir = SamePath(CollapseSeparators(ownFolder), folders->installDir);
    }
    if (folders->installDir.size() == 2 && folders->installDir[1] == L':') folders->installDir += L'\\';

    // The user-data directory as the installer names it, and the temporary folder: the
    // user's, from their token when they are another user than this process.
    folders->userDataDir.clear();
    folders->tempDir.clear();
    if (UserIsAnotherUser()) {
        const std::wstring appData = UserAppDataFolder(processUserToken);
        if (!appData.empty()) folders->userDataDir = LongPathForm(appData + L"\\Varnu");
        folders->tempDir = UserTempFolder(processUserToken);
        return 1;
    }
    n = GetEnvironmentVariableW(L"APPDATA", buffer, kPathChars);
    if (n > 0 && n < static_cast<DWORD>(kPathChars)) {
        folders->userDataDir = LongPathForm(std::wstring(buffer) + L"\\Varnu");
    }

    n = GetTempPathW(kPathChars, buffer);
    if (n > 0 && n < static_cast<DWORD>(kPathChars)) {
        if (buffer[n - 1] == L'\\') buffer[n - 1] = L'\0';
        folders->tempDir = buffer;
    }
    return 1;
}

RecordedFileFolders RecordFoldersOf(const UninstallFolders& folders) {
    return {folders.installDir, folders.userDataDir, folders.selfPath};
}

int RemoveRecordedValue(const RecordedValue& value) {
    const HKEY root = RegistryRootOf(value.Root);
    // The installer wrote the value through the ANSI registry calls; the same calls
    // name the same key here.
    const std::string path = Utf8ToAnsi(value.Path);
    const std::string name = Utf8ToAnsi(value.Key);
    LogFormat(L"[Info] 删除注册表 %s %s", Utf8ToWide(value.Path), Utf8ToWide(value.Key));
    ScopedAdministrator administrator;  // HKLM values among them
    TraceIdentity(trace::kRemoveRegistryValue);
    ScopedKey key;
    LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, key.Put());
    if (status != ERROR_SUCCESS) {
        if (status == ERROR_FILE_NOT_FOUND) return 1;
        LOG_STATUS_ERROR(L"RegOpenKeyExA", status);
        return 0;
    }
    status = RegDeleteValueA(key.Get(), name.c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return 1;
    LOG_STATUS_ERROR(L"RegDeleteValueA", status);
    return 0;
}

void RemoveNamedShortcuts(const std::wstring& desktopLnk, const std::wstring& programGroupLnk) {
    TraceIdentity(trace::kRemoveLinks);
    wchar_t folder[kPathChars];
    if (UsableName(desktopLnk) && GetShellFolder(CSIDL_DESKTOP, folder)) RemoveNamedLink(folder, desktopLnk);
    if (UsableName(programGroupLnk) && GetQuickLaunchFolder(folder)) RemoveNamedLink(folder, programGroupLnk);
}

void RemoveLinksTo(const wchar_t* folder, const std::vector<std::wstring>& targets) {
    TraceIdentity(trace::kRemoveLinks);
    wchar_t pattern[kPathChars];
    if (!FormatText(pattern, L"%s\\*.lnk", folder)) return;
    std::vector<std::wstring> links;
    WIN32_FIND_DATAW entry;
    {
        ScopedFind find(FindFirstFileW(pattern, &entry));
        if (!find.Valid()) return;
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLinkEntry(entry)) continue;
            wchar_t link[kPathChars];
            if (FormatText(link, L"%s\\%s", folder, entry.cFileName) && LinkTargetIsOneOf(link, targets)) {
                links.push_back(link);
            }
        } while (FindNextFileW(find.Get(), &entry));
    }
    for (const std::wstring& link : links) RemoveShortcut(link.c_str());
}

void RemoveOwnLinksFromGroup(const std::wstring& name, const UninstallFolders& folders) {
    wchar_t group[kPathChars];
    if (!GetProgramGroupFolder(name, group) || !PathExists(group) || IsLink(group)) return;
    RemoveLinksTo(group, OwnPrograms(folders));
}

void RemoveProgramGroup(const std::wstring& name) {
    wchar_t programs[kPathChars];
    std::wstring folder;
    if (GetProgramGroup(name, programs, &folder)) RemoveProgramGroupFolders(programs, folder);
}

int RemoveUninstallEntry() {
    LogText(L"[Info] 删除注册表卸载信息");
    ScopedAdministrator administrator;
    TraceIdentity(trace::kRemoveUninstallKey);
    const LONG status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, KEY_WOW64_32KEY, 0);
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return 1;
    LOG_STATUS_ERROR(L"RegDeleteKeyExW", status);
    return 0;
}

int MoveSelfAside(const UninstallFolders& folders, std::wstring* movedTo) {
    const wchar_t* self = folders.selfPath.c_str();
    // A running program cannot be deleted but can be moved: into a new folder of its own
    // in the temporary folder (never onto a file found there). It stays there: the
    // system would carry out a deletion at restart by path, through whatever link the
    // user made of a folder above it meanwhile; the installer's next run removes it.
    wchar_t folder[kPathChars];
    wchar_t aside[kPathChars];
    if (folders.tempDir.empty()) {
        // No temporary folder: renamed in place below.
    } else if (!CreateRunFolder(folders.tempDir.c_str(), folder)) {
        LOG_FILE_ERROR(folders.tempDir.c_str());
    } else if (FormatText(aside, L"%s\\%s", folder, kUninstallerExe) && MoveFileExW(self, aside, 0)) {
        LogFormat(L"[Info] 移动卸载程序至%s", aside);
        if (movedTo != nullptr) *movedTo = aside;
        return 1;
    } else {
        LOG_API_ERROR(L"MoveFileExW");
        RemoveDirectoryW(folder);
    }
    // Renamed: a new uninst.exe may be copied here meanwhile.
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
    if (movedTo != nullptr) *movedTo = old;
    return 1;
}

void RemoveClientIdentity(const UninstallFolders& folders) {
    wchar_t path[kPathChars];
    if (!FormatText(path, L"%s\\%s", folders.installDir, L"config.ini") || !PathExists(path)) return;
    if (IsLink(path)) {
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

int RunUninstall(const UninstallFolders& folders) {
    LogFormat(L"[Info] 卸载目录%s", folders.installDir);

    // The key under HKLM speaks for this installation only when it registers this very
    // folder; another installation's key, values and group are left alone.
    const std::wstring registered = ReadUninstallValue(kUninstallStringValue);
    const std::wstring registeredDir = RegisteredInstallDir(registered);
    const bool keyIsOurs =
        !registeredDir.empty() &&
        SamePath(CollapseSeparators(LongPathForm(registeredDir)), CollapseSeparators(folders.installDir));
    if (!registered.empty() && !keyIsOurs) LogFormat(L"[Info] 卸载信息属于%s,保留", registered);

    std::vector<std::wstring> emptied{folders.installDir};
    wchar_t recordPath[kPathChars];
    UninstallRecord record;
    const bool haveRecord = FormatText(recordPath, L"%s\\%s", folders.installDir, kRecordFile) &&
                            ReadUninstallRecord(recordPath, &record);
    std::wstring recordedDigest;
    const bool recordTrusted = haveRecord && keyIsOurs && ReadTrustedDigest(kRecordDigestValue, &recordedDigest) &&
                               recordedDigest == record.digest;
    // Whatever was refused (another installation's key, a record that is missing or was
    // changed since it was installed) or would not go makes the removal incomplete. A
    // trusted record implies the key is ours.
    bool complete = recordTrusted;
    if (haveRecord) {
        LogFormat(L"[Info] 读取卸载记录%s", recordPath);
        // Changed since it was installed: still the list of files to remove, each kept
        // inside this installation's folders, but no registry value or name is taken
        // from it.
        if (!recordTrusted) LogFormat(L"[err] 卸载记录校验不符,只删除文件%s", recordPath);
        LogText(L"[Info] 删除安装的文件");
        if (!RemoveRecordedFiles(record.files, RecordFoldersOf(folders), &emptied)) complete = false;
        RemoveOldCopiesOf(record.files, folders);
    } else {
        LogFormat(L"[err] 卸载记录缺失或损坏%s", recordPath);
    }

    std::vector<RecordedValue> values;
    if (keyIsOurs && ReadTrustedRegistryList(&values)) {
        LogText(L"[Info] 删除注册表项");
        for (const RecordedValue& value : values) {
            if (!RemoveRecordedValue(value)) complete = false;
        }
    }

    LogText(L"[Info] 删除快捷方式");
    if (recordTrusted) {
        RemoveNamedShortcuts(record.desktopLnk, record.programGroupLnk);
    } else {
        const std::vector<std::wstring> application{OwnPrograms(folders)[0]};
        wchar_t folder[kPathChars];
        if (GetShellFolder(CSIDL_DESKTOP, folder)) RemoveLinksTo(folder, application);
        if (GetQuickLaunchFolder(folder)) RemoveLinksTo(folder, application);
    }
    if (keyIsOurs) {
        const std::wstring group = ReadUninstallValue(kDisplayNameValue);
        RemoveOwnLinksFromGroup(group, folders);
        RemoveProgramGroup(group);
    }

    if (haveRecord) RemoveClientIdentity(folders);
    if (keyIsOurs && !RemoveUninstallEntry()) complete = false;
    // Without a usable record the installation's files stay, and so does the program
    // that can remove them.
    if (haveRecord) {
        if (!RemoveFileOrLink(recordPath)) complete = false;
        // The verified copy lies elsewhere and stays for the next installer to replace.
        if (folders.selfInInstallDir && !MoveSelfAside(folders)) complete = false;
    }
    RemoveEmptyFolders(emptied);
    LogText(L"[Info] 卸载完成");
    return complete ? kExitRemoved : kExitFailed;
}
