// Folders of the run's own in the temporary folder.
#include "run_folder.h"

#include <windows.h>

#include <string>
#include <vector>

#include "files.h"
#include "handles.h"
#include "log.h"
#include "identity_tokens.h"
#include "removal.h"
#include "sha256.h"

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

void ScheduleTreeForRestart(const std::wstring& path, std::vector<std::wstring>* scheduled) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        std::vector<std::wstring> children;
        WIN32_FIND_DATAW entry;
        {
            ScopedFind find(FindFirstFileW((path + L"\\*").c_str(), &entry));
            for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &entry) != FALSE) {
                if (lstrcmpW(entry.cFileName, L".") == 0 || lstrcmpW(entry.cFileName, L"..") == 0) continue;
                children.push_back(path + L"\\" + entry.cFileName);
            }
        }
        for (const std::wstring& child : children) ScheduleTreeForRestart(child, scheduled);
    }
    ScopedAdministrator administrator;
    TraceIdentity(L"schedule at restart");
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        LOG_API_ERROR(L"MoveFileExW");
    } else if (scheduled != nullptr) {
        scheduled->push_back(path);
    }
}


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
    if (RemoveWholeTree(folder)) return 1;
    ScheduleTreeForRestart(folder);
    return 0;
}

void ScheduleRunFolderFile(const wchar_t* file) {
    ScopedAdministrator administrator;
    TraceIdentity(L"schedule at restart");
    if (!MoveFileExW(file, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        LOG_API_ERROR(L"MoveFileExW");
        return;
    }
    std::wstring folder = file;
    const size_t cut = folder.rfind(L'\\');
    if (cut == std::wstring::npos) return;
    folder.erase(cut);
    if (!MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) LOG_API_ERROR(L"MoveFileExW");
}
