// Folders of the run's own in the temporary folder: made, removed and swept, and the
// places a run puts what it cannot remove now.
#include "run_folder.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "context.h"
#include "files.h"
#include "handles.h"
#include "log.h"
#include "path_compare.h"
#include "removal.h"
#include "sha256.h"
#include "text.h"

namespace {

const wchar_t kModule[] = L"..\\common\\run_folder";
constexpr int kAttempts = 16;

// Eight hexadecimal digits from the system's random number generator: a name nobody
// can make in advance, so taking the next one is rare and never ours to guess.
bool RandomHex(wchar_t (&hex)[9]) {
    unsigned char bytes[4] = {};
    if (!RandomBytes(bytes, sizeof(bytes))) return false;
    static const wchar_t kDigits[] = L"0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    hex[8] = L'\0';
    return true;
}

}  // namespace

bool IsRunFolderName(const std::wstring& name) {
    if (name.size() != 14 || name.compare(0, 6, kRunFolderPrefix) != 0) return false;
    for (size_t i = 6; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if ((c < L'0' || c > L'9') && (c < L'a' || c > L'f')) return false;
    }
    return true;
}

int CreateRunFolder(const wchar_t* parent, wchar_t (&folder)[kPathChars]) {
    if (parent == nullptr) return 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        wchar_t hex[9];
        if (!RandomHex(hex)) return 0;
        if (!FormatText(folder, L"%s\\%s%s", parent, kRunFolderPrefix, hex)) {
            LogPathTooLong(parent, __LINE__, kModule);
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        if (CreateDirectoryW(folder, nullptr)) return 1;
        // Only a name that is taken is worth another draw.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return 0;
}

int RemoveRunFolder(const wchar_t* folder) {
    if (folder == nullptr || folder[0] == L'\0') return 1;
    return RemoveWholeTree(folder) ? 1 : 0;
}

void SweepRunFolders(const std::wstring& parent, const std::wstring& keep) {
    if (parent.empty()) return;
    std::vector<std::wstring> leftovers;
    WIN32_FIND_DATAW entry;
    {
        ScopedFind find(FindFirstFileW((parent + L"\\" + kRunFolderPrefix + L"*").c_str(), &entry));
        for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &entry) != FALSE) {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !IsRunFolderName(entry.cFileName)) continue;
            const std::wstring folder = parent + L"\\" + entry.cFileName;
            if (!SamePath(folder, keep)) leftovers.push_back(folder);
        }
    }
    for (const std::wstring& folder : leftovers) RemoveWholeTree(folder.c_str());
}

void CleanTempArea() {
    LogText(L"[Info] 清空临时文件");
    if (installContext.stagingDir.empty()) return;
    const wchar_t* staging = installContext.stagingDir.c_str();
    // A line for each file still staged, as for any tree; then whatever that removal
    // keeps (folders named ".xxx"): the folder and all in it are this run's own.
    RemoveDirectoryTree(staging);
    RemoveRunFolder(staging);
    // What earlier runs could not remove there goes now, as the user.
    SweepRunFolders(installContext.tempDir, installContext.stagingDir);
    installContext.stagingDir.clear();
}

int CopyFileWithFallback(const wchar_t* source, const wchar_t* destination, int overwrite) {
    if (source == nullptr || destination == nullptr) return 0;
    if (wcslen(source) >= kPathChars || wcslen(destination) >= kPathChars) {
        LogPathTooLong(wcslen(source) >= kPathChars ? source : destination, __LINE__, kModule);
        return 0;
    }
    if (!PathExists(source)) return 0;
    if (overwrite == 0 && PathExists(destination)) return 0;
    CreateParentDirectories(destination);

    if (PathExists(destination) && !DeleteFileW(destination)) {
        // In use: moved under its own name into a folder of this run's own in the
        // temporary folder, never onto a file found there. It stays there: a user folder
        // is never scheduled for the restart, and the next run sweeps its run folders.
        const wchar_t* name = wcsrchr(destination, L'\\');
        if (name != nullptr) {
            wchar_t folder[kPathChars];
            wchar_t aside[kPathChars];
            if (!CreateRunFolder(installContext.tempDir.c_str(), folder)) return 0;
            if (!FormatText(aside, L"%s\\%s", folder, name + 1)) {
                LogPathTooLong(destination, __LINE__, kModule);
                RemoveDirectoryW(folder);
                return 0;
            }
            if (!MoveFileExW(destination, aside, 0)) {
                const DWORD error = GetLastError();
                RemoveDirectoryW(folder);
                SetLastError(error);
                return 0;
            }
        }
    }
    return CopyFileW(source, destination, TRUE) ? 1 : 0;
}
