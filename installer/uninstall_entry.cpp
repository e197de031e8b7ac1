// The application's entry in the system's list of installed programs: one key under
// HKEY_LOCAL_MACHINE with six string values, the values deployment tools read, and beside
// them the trusted record that the uninstaller and the next installer check what they
// find against.
#include "uninstall_entry.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/admin_folder.h"
#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/record_reader.h"
#include "common/recorded_files.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/trusted_record.h"
#include "common/uninstaller_copy.h"
#include "installer/record.h"
#include "installer/unpack.h"

// Build-time settings of the product (see the top CMakeLists.txt).
#ifndef VARNU_PUBLISHER
#error VARNU_PUBLISHER must be defined by the build
#endif
#ifndef VARNU_URL
#error VARNU_URL must be defined by the build
#endif

namespace {

const wchar_t kModule[] = L".\\uninstall_entry";

// The date of the first installation, read before an update removes the key.
std::wstring rememberedInstallDate;

// Values are written whole, however long. The registry keeps REG_SZ in UTF-16, so the
// wide call stores what the ANSI call would for any text the code page holds, and a
// name outside it (a Hangul group name, a folder with an emoji) as it is, not as "?".
// 1 when written; a failure is logged with its status.
int SetValue(HKEY key, const char* name, const std::wstring& text) {
    const LONG status = RegSetValueExW(key, AnsiToWide(name).c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS) return 1;
    LOG_STATUS_ERROR(L"RegSetValueExW", status);
    return 0;
}

// A digest value, or none: a stale digest must not vouch for another file.
int SetDigest(HKEY key, const char* name, const std::wstring& hex) {
    if (hex.empty()) {
        const LONG status = RegDeleteValueA(key, name);
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return 1;
        LOG_STATUS_ERROR(L"RegDeleteValueA", status);
        return 0;
    }
    return SetValue(key, name, hex);
}

// The digests count only for a run that placed the files and saved the record: after a
// failed unpacking the folder holds whatever was there before. Both come from bytes this
// run produced (the uninstaller as it streamed out of the archive, the record as it was
// written), never from reading a file again: the installation and staging folders are
// the user's, who could have swapped either since. 1 when the record is complete: the
// next update trusts its predecessor only through these values.
int WriteTrustedRecord(HKEY key, const wchar_t* uninstallerPath) {
    const bool placed = !writtenRecordDigest.empty();
    const std::wstring uninstallerDigest = placed ? unpackedUninstallerDigest : std::wstring();
    if (placed && uninstallerDigest.empty()) LogFileError(ERROR_INVALID_DATA, uninstallerPath, __LINE__, kModule);
    int whole = placed == !uninstallerDigest.empty() ? 1 : 0;
    whole &= SetDigest(key, kUninstallerDigestValue, uninstallerDigest);
    whole &= SetDigest(key, kRecordDigestValue, writtenRecordDigest);

    std::vector<RecordedValue> values;
    for (const RegistryEntry& entry : RegistryEntryList) {
        values.push_back({AnsiToUtf8(entry.Root), AnsiToUtf8(entry.Path), AnsiToUtf8(entry.Key)});
    }
    const std::wstring list = EncodeRegistryList(values);
    const std::wstring name = AnsiToWide(kRegistryListValue);
    const LONG status = RegSetValueExW(key, name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                                       static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        LOG_STATUS_ERROR(L"RegSetValueExW", status);
        whole = 0;
    }
    return whole;
}

// The staged uninst.exe copied into the administrators-only folder, kept only when the
// bytes written are the ones whose digest this run took from the archive: the staging
// folder is the user's, so the file is opened with the user's token and its bytes are
// hashed as they are written, never read back. A copy in place that still runs is
// renamed aside in that folder and deleted at the restart. 1 and the copy's path when
// it is in place; 0 after an error line.
int PlaceUninstallerCopy(const std::wstring& digest, std::wstring* copy) {
    const std::wstring staged = installContext.stagingDir + L"\\Varnu\\" + kUninstallerExe;
    ScopedHandle source;
    {
        ScopedImpersonation asUser(processUserToken);
        if (!asUser.Ok()) {
            LOG_API_ERROR(L"ImpersonateLoggedOnUser");
            return 0;
        }
        TraceIdentity(trace::kReadStagedUninstaller);
        source.Reset(CreateFileW(staged.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    }
    if (!source.Valid()) {
        LOG_FILE_ERROR(staged.c_str());
        return 0;
    }
    ScopedAdministrator administrator;
    TraceIdentity(trace::kUninstallerCopy);
    std::wstring folder;
    if (!OpenAdministratorsFolder(InstallationUserSid(), true, &folder)) return 0;
    *copy = folder + L"\\" + kUninstallerExe;
    const std::wstring fresh = *copy + L".new";
    Sha256Stream stream;
    unsigned char written[32] = {};
    {
        ScopedHandle target(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
        if (!target.Valid()) {
            LOG_FILE_ERROR(fresh.c_str());
            return 0;
        }
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            DWORD read = 0;
            DWORD wrote = 0;
            if (!ReadFile(source.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
                LOG_FILE_ERROR(staged.c_str());
                target.Reset();
                DeleteFileW(fresh.c_str());
                return 0;
            }
            if (read == 0) break;
            if (!stream.Add(buffer.data(), read) || !WriteFile(target.Get(), buffer.data(), read, &wrote, nullptr) ||
                wrote != read) {
                LOG_FILE_ERROR(fresh.c_str());
                target.Reset();
                DeleteFileW(fresh.c_str());
                return 0;
            }
        }
    }
    if (!stream.Finish(written) || DigestHex(written) != digest) {
        LogFormat(L"[err] 卸载程序校验不符%s", staged);
        DeleteFileW(fresh.c_str());
        return 0;
    }
    if (MoveFileExW(fresh.c_str(), copy->c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    const std::wstring aside = *copy + L".old";
    if (MoveFileExW(copy->c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ScheduleDeletionInAdministratorsFolder(folder, aside);
        if (MoveFileExW(fresh.c_str(), copy->c_str(), 0)) return 1;
    }
    LOG_FILE_ERROR(copy->c_str());
    DeleteFileW(fresh.c_str());
    return 0;
}

int SetNumber(HKEY key, const char* name, DWORD number) {
    const LONG status = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    if (status == ERROR_SUCCESS) return 1;
    LOG_STATUS_ERROR(L"RegSetValueExA", status);
    return 0;
}

// What deployment tools read beside the six values: how to remove the installation
// silently, where it lies, its size and first date, and that it offers no change or
// repair.
int WriteDeploymentValues(HKEY key, const std::wstring& quiet) {
    int whole = SetValue(key, kQuietUninstallStringValue, quiet);
    whole &= SetValue(key, kInstallLocationValue, installContext.installDir);
    // Sized when this run saved the record, never from the file in the user's folder.
    whole &= SetNumber(key, kEstimatedSizeValue, writtenRecordSizeKiB);
    SYSTEMTIME today;
    GetLocalTime(&today);
    whole &= SetValue(key, kInstallDateValue, ChooseInstallDate(rememberedInstallDate, today));
    whole &= SetNumber(key, kNoModifyValue, 1);
    whole &= SetNumber(key, kNoRepairValue, 1);
    return whole;
}

}  // namespace

void RememberInstallDate() { rememberedInstallDate = ReadUninstallValue(kInstallDateValue); }

std::wstring ChooseInstallDate(const std::wstring& remembered, const SYSTEMTIME& today) {
    const bool isDate = remembered.size() == 8 &&
                        std::all_of(remembered.begin(), remembered.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    if (isDate) return remembered;
    wchar_t date[16];
    const int number = today.wYear * 10000 + today.wMonth * 100 + today.wDay;
    FormatText(date, L"%d", number);
    return date;
}

RecordedSize::RecordedSize(const wchar_t* installDir, const wchar_t* userDataDir, const KnownLengths* known)
    : installDir_(installDir != nullptr ? installDir : L""),
      userDataDir_(userDataDir != nullptr ? userDataDir : L""),
      known_(known) {}

void RecordedSize::AddName(const std::wstring& name) {
    RecordedFile file;
    if (!ResolveRecordedFile(name.c_str(), installDir_.c_str(), userDataDir_.c_str(), &file)) return;
    if (known_ != nullptr) {
        const auto found = known_->find(FoldPath(name));
        if (found != known_->end()) {
            AddFile(file.path, found->second);
            return;
        }
    }
    AddPath(file.path);
}

void RecordedSize::AddFile(const std::wstring& path, unsigned long long length) { knownFiles_[FoldPath(path)] = length; }

void RecordedSize::AddPath(const std::wstring& path) {
    // A name recorded twice, or in other case, is one file.
    const size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos) return;
    Folder& folder = folders_[FoldPath(path.substr(0, cut))];
    if (folder.path.empty()) folder.path = path.substr(0, cut);
    folder.names.insert(FoldPath(path.substr(cut + 1)));
}

DWORD RecordedSize::KiB() {
    unsigned long long bytes = 0;
    for (const auto& file : knownFiles_) bytes += file.second;
    for (auto& entry : folders_) {
        Folder& folder = entry.second;
        // A file known by one of its names is not counted again by another.
        for (auto name = folder.names.begin(); name != folder.names.end();) {
            name = knownFiles_.count(entry.first + L"\\" + *name) != 0 ? folder.names.erase(name) : std::next(name);
        }
        if (folder.names.empty()) continue;
        WIN32_FIND_DATAW found;
        ScopedFind find(FindFirstFileExW((folder.path + L"\\*").c_str(), FindExInfoStandard, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
        for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &found) != FALSE) {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLinkEntry(found)) continue;
            // Recorded by its name or by its short alias: one file either way.
            const size_t named = folder.names.erase(FoldPath(found.cFileName));
            const size_t aliased = found.cAlternateFileName[0] != L'\0' ? folder.names.erase(FoldPath(found.cAlternateFileName)) : 0;
            if (named + aliased > 0) bytes += (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
        // What the listing did not show (a folder, a missing file, a name the listing
        // spells otherwise) is asked for by its path, as before.
        for (const std::wstring& name : folder.names) {
            const std::wstring path = folder.path + L"\\" + name;
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) continue;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLinkAt(path.c_str(), data.dwFileAttributes)) {
                continue;
            }
            bytes += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
    }
    folders_.clear();
    knownFiles_.clear();
    const unsigned long long kib = (bytes + 1023) / 1024;
    return kib > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(kib);
}

namespace {

// The key with the display values, those deployment tools read, the digests and the
// registry list. 1 when all were written.
int WriteEntry(const std::wstring& displayName) {
    // The two paths are formed first: a directory too long for them writes nothing.
    wchar_t appPath[kPathChars];
    wchar_t uninstallerPath[kPathChars];
    if (!FormatText(appPath, L"%s\\%s", installContext.installDir, L"Varnu.exe") ||
        !FormatText(uninstallerPath, L"%s\\%s", installContext.installDir, L"uninst.exe")) {
        LogPathTooLong(installContext.installDir.c_str(), __LINE__, kModule);
        return 0;
    }
    // The uninstaller named is the verified copy, told the installation folder, when
    // this run placed one; an entry without digests names the installation's own.
    //   UninstallString       "<copy>" _?=<installDir>      or  <installDir>\uninst.exe
    //   QuietUninstallString  "<copy>" /S _?=<installDir>   or  "<installDir>\uninst.exe" /S
    std::wstring uninstallString = uninstallerPath;
    std::wstring quietString = std::wstring(L"\"") + uninstallerPath + L"\" /S";
    if (!writtenRecordDigest.empty() && !unpackedUninstallerDigest.empty()) {
        std::wstring copy;
        if (!PlaceUninstallerCopy(unpackedUninstallerDigest, &copy)) return 0;
        uninstallString = UninstallCommand(copy, installContext.installDir, false);
        quietString = UninstallCommand(copy, installContext.installDir, true);
    }
    ScopedKey key;
    const LONG status = RegCreateKeyA(HKEY_LOCAL_MACHINE, kUninstallKeyA, key.Put());
    if (status != ERROR_SUCCESS) {
        LOG_STATUS_ERROR(L"RegCreateKeyA", status);
        return 0;
    }
    int whole = SetValue(key.Get(), kDisplayIconValue, appPath);
    whole &= SetValue(key.Get(), kDisplayNameValue, displayName);
    // From the archive's bytes: the file in place is the user's to change.
    whole &= SetValue(key.Get(), kDisplayVersionValue, AnsiToWide(unpackedApplicationVersion));
    whole &= SetValue(key.Get(), kPublisherValue, VARNU_PUBLISHER);
    whole &= SetValue(key.Get(), kUninstallStringValue, uninstallString);
    whole &= SetValue(key.Get(), kUrlInfoAboutValue, VARNU_URL);
    whole &= WriteDeploymentValues(key.Get(), quietString);
    whole &= WriteTrustedRecord(key.Get(), uninstallerPath);
    return whole;
}

}  // namespace

int RegisterUninstallEntry() {
    const int whole = WriteEntry(ShortcutNames.ProgramGroupName);
    if (!whole) LogText(L"[err] 写入注册表及控制面板卸载不成功");
    return whole;
}

