// Checking the installation folder.
#include "install_dir.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>

#include "common/handles.h"
#include "common/names.h"
#include "common/path_compare.h"
#include "common/removal.h"
#include "common/text.h"

namespace {

// The longest file name the installer joins to the folder itself.
constexpr size_t kLongestOwnName = sizeof("\\uninstall.xml") - 1;

// Only ASCII letters count, because drive letters run from A to Z.
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

// Every segment of text, separated by "\", is a plain file name.
bool PlainSegments(const std::wstring& text, size_t from) {
    // A caller must pass an index no greater than the text's length, or substr throws. With from
    // equal to the length the first segment is empty and the answer is false, so a trailing
    // separator is refused as well.
    size_t start = from;
    for (;;) {
        const size_t end = text.find(L'\\', start);
        const std::wstring segment = text.substr(start, end == std::wstring::npos ? end : end - start);
        if (segment.empty() || segment == L"." || segment == L"..") return false;
        for (wchar_t c : segment) {
            if (IsForbiddenNameChar(c)) return false;
        }
        // Win32 path handling strips trailing dots and blanks, so "Varnu." would open "Varnu" and
        // the name judged would not be the name used.
        if (segment.back() == L'.' || segment.back() == L' ') return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

// Length of the root ("X:\" or "\\server\share\") of an absolute path; 0 for any other
// form. The server and share names must be plain.
size_t RootLength(const std::wstring& folder) {
    if (folder.size() >= 3 && IsLetter(folder[0]) && folder[1] == L':' && folder[2] == L'\\') return 3;
    if (!StartsWith(folder, L"\\\\")) return 0;
    const size_t server = folder.find(L'\\', 2);
    const size_t share = server == std::wstring::npos ? server : folder.find(L'\\', server + 1);
    // Index 2 means that a separator follows the leading pair directly, so the server name is
    // empty.
    if (server == std::wstring::npos || server == 2) return 0;
    // The result counts the separator that is not there: "\\server\share" has 14 characters and
    // yields 15. Callers test size <= root, so this spelling is taken for the root just as
    // "\\server\share\" is.
    if (share == std::wstring::npos) {
        // "\\server\share" names the share root.
        return PlainSegments(folder, 2) ? folder.size() + 1 : 0;
    }
    if (share == server + 1 || !PlainSegments(folder.substr(0, share), 2)) return 0;
    return share + 1;
}

bool AtOrBelow(const std::wstring& path, const std::wstring& root) {
    if (root.empty() || path.size() < root.size()) return false;
    // A matching prefix is not enough; the next character must end a segment. Against
    // "C:\Windows", "C:\WindowsApps" agrees in its first 10 characters, but index 10 holds "A", so
    // it lies outside.
    if (!SamePath(path.substr(0, root.size()), root)) return false;
    return path.size() == root.size() || path[root.size()] == L'\\' || root.back() == L'\\';
}

// Stops at three characters so that "C:\" keeps its separator; "C:" alone would mean the current
// folder on that drive.
std::wstring WithoutTrailingSeparator(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

std::wstring KnownFolder(REFKNOWNFOLDERID id, HANDLE token) {
    wchar_t* path = nullptr;
    std::wstring folder;
    // KF_FLAG_DONT_VERIFY yields the path even when the folder does not exist. Failure leaves the
    // result empty.
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, token, &path)) && path != nullptr) folder = path;
    // The buffer is released on failure too, as the shell function requires; CoTaskMemFree accepts
    // null.
    CoTaskMemFree(path);
    return folder;
}

// The 64-bit Program Files folder: a 32-bit process on 64-bit Windows is not given it
// as a known folder, so it is read from the 64-bit registry view: ProgramW6432Dir, else
// ProgramFilesDir as that view holds it (the 64-bit folder; some systems, Wine among
// them, have only the latter). Never from the environment, which the user sets.
std::wstring ProgramFiles64() {
    std::wstring folder = KnownFolder(FOLDERID_ProgramFilesX64, nullptr);
    if (!folder.empty()) return folder;
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put()) != ERROR_SUCCESS) {
        return folder;
    }
    for (const wchar_t* name : {L"ProgramW6432Dir", L"ProgramFilesDir"}) {
        wchar_t value[kPathChars] = {};
        // One character is held back from the zeroed buffer, since registry strings need not be
        // stored with a terminator. A longer value makes the query fail, and the next name is
        // tried.
        DWORD size = sizeof(value) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && value[0] != L'\0') {
            return value;
        }
    }
    return folder;
}

std::wstring ComputerName(COMPUTER_NAME_FORMAT format) {
    wchar_t name[kPathChars] = {};
    DWORD size = kPathChars;
    return GetComputerNameExW(format, name, &size) ? std::wstring(name) : std::wstring();
}

// A root in the form a resolved folder takes.
std::wstring ResolvedRoot(const std::wstring& folder) {
    if (folder.empty()) return folder;
    const std::wstring final = ResolveFolder(folder);
    return WithoutTrailingSeparator(final.empty() ? folder : final);
}

}  // namespace

DirSystem MachineDirSystem() {
    DirSystem system;
    system.resolve = ResolveFolder;
    for (const std::wstring& folder :
         {KnownFolder(FOLDERID_Windows, nullptr), KnownFolder(FOLDERID_ProgramFiles, nullptr),
          KnownFolder(FOLDERID_ProgramFilesX86, nullptr), ProgramFiles64(), KnownFolder(FOLDERID_ProgramData, nullptr)}) {
        if (!folder.empty()) {
            system.roots.systemFolders.push_back(WithoutTrailingSeparator(folder));
            system.roots.systemFolders.push_back(ResolvedRoot(folder));
        }
    }
    system.roots.profiles = ResolvedRoot(KnownFolder(FOLDERID_UserProfiles, nullptr));
    system.localNames = {L"localhost", L"127.0.0.1"};
    for (COMPUTER_NAME_FORMAT format : {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        const std::wstring name = ComputerName(format);
        if (!name.empty()) system.localNames.push_back(name);
    }
    return system;
}

void AddOwnProfile(DirSystem* system, HANDLE userToken) {
    system->roots.ownProfile = ResolvedRoot(KnownFolder(FOLDERID_Profile, userToken));
}

DirSystem InstallDirSystem(HANDLE userToken) {
    DirSystem system = MachineDirSystem();
    AddOwnProfile(&system, userToken);
    return system;
}

std::wstring NormaliseDirSpelling(const std::wstring& dir) {
    std::wstring path = dir;
    // Must come before the prefix tests, so that "//server/share" is recognised as a UNC path.
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    // Tested apart from the drive form below: the eight characters of this prefix are replaced by
    // the two that open a UNC path.
    if (StartsWith(path, L"\\\\?\\UNC\\")) {
        path = L"\\\\" + path.substr(8);
    } else if ((StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) && path.size() >= 6 &&
               IsLetter(path[4]) && path[5] == L':') {
        // Only a prefix followed by a drive letter and colon is cut. Other "\\.\" paths keep
        // theirs, and RootLength then refuses "." as a server name.
        path = path.substr(4);
    }
    const size_t lead = StartsWith(path, L"\\\\") ? 2 : 0;
    std::wstring out = path.substr(0, lead);
    for (size_t i = lead; i < path.size(); ++i) {
        // The first character after the lead is copied even if it is a separator. "\\\share\Varnu"
        // thus keeps all three, and RootLength sees the empty server name instead of taking
        // "share" for a server.
        if (path[i] == L'\\' && out.size() > lead && out.back() == L'\\') continue;
        out += path[i];
    }
    while (out.size() > lead && (out.back() == L' ' || out.back() == L'\\')) out.pop_back();
    return out;
}

std::wstring LocalShareToDrive(const std::wstring& path, const std::vector<std::wstring>& localNames) {
    if (!StartsWith(path, L"\\\\")) return path;
    const size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return path;
    size_t share = path.find(L'\\', server + 1);
    const size_t shareEnd = share == std::wstring::npos ? path.size() : share;
    const std::wstring shareName = path.substr(server + 1, shareEnd - server - 1);
    if (shareName.size() != 2 || !IsLetter(shareName[0]) || shareName[1] != L'$') return path;
    const std::wstring host = path.substr(2, server - 2);
    for (const std::wstring& name : localNames) {
        if (SamePath(host, name)) {
            return std::wstring(1, shareName[0]) + L":\\" + (shareEnd < path.size() ? path.substr(shareEnd + 1) : L"");
        }
    }
    return path;
}

bool IsRefusedLocation(const std::wstring& path, const ProtectedRoots& roots) {
    for (const std::wstring& folder : roots.systemFolders) {
        if (AtOrBelow(path, folder)) return true;
    }
    // AtOrBelow answers false for an empty root, so an unknown own profile exempts nothing and the
    // whole profiles folder is refused.
    return AtOrBelow(path, roots.profiles) && !AtOrBelow(path, roots.ownProfile);
}

int JudgeInstallDir(const std::wstring& dir, const DirSystem& system, std::wstring* usable) {
    const std::wstring folder = NormaliseDirSpelling(dir);
    // The own name takes 14 characters with its separator. In the tests a folder of 245 passes
    // (245 + 14 = 259), and one of 246 is refused.
    if (folder.size() + kLongestOwnName >= static_cast<size_t>(kPathChars)) return 0;
    const size_t rootLength = RootLength(folder);
    if (rootLength == 0) return 0;  // relative, drive-relative or rooted on the current drive
    if (folder.size() <= rootLength) return 0;  // the root itself
    if (!PlainSegments(folder, rootLength)) return 0;
    if (IsProtectedFolder(folder.c_str())) return 0;

    // What the folder is: a share of this machine as its drive, then aliases and links.
    const std::wstring local = LocalShareToDrive(folder, system.localNames);
    const std::wstring final = system.resolve ? system.resolve(local) : local;
    if (final.empty()) return 0;
    // Translated a second time because a link may itself lead to a local share:
    // "\\localhost\C$\ProgramData\Varnu" has to be compared as "C:\ProgramData\Varnu".
    const std::wstring resolved = WithoutTrailingSeparator(LocalShareToDrive(final, system.localNames));
    // Either form can be the one that betrays the folder: a junction inside the user's profile
    // passes as spelled, yet resolves to "C:\Windows\Varnu".
    for (const std::wstring* judged : {&local, &resolved}) {
        const size_t root = RootLength(*judged);
        if (root == 0 || judged->size() <= root) return 0;
        if (IsProtectedFolder(judged->c_str()) || IsRefusedLocation(*judged, system.roots)) return 0;
    }
    // Written only on acceptance and after the last use of dir, so callers may pass the same
    // string for both, as wWinMain does. It receives the spelling, not the resolved path.
    if (usable != nullptr) *usable = folder;
    return 1;
}

int CheckInstallDir(const std::wstring& dir, HANDLE userToken, std::wstring* usable) {
    return JudgeInstallDir(dir, InstallDirSystem(userToken), usable);
}

std::wstring ResolveFolder(const std::wstring& path) {
    const size_t root = RootLength(path);
    if (root == 0) return path;
    // The nearest existing ancestor, and the part below it that does not exist yet.
    std::wstring ancestor = path;
    std::wstring rest;
    // With only "C:\a" present, "C:\a\b\c" moves "\c" and then "\b" into rest, leaving "\b\c" to
    // be put back at the end.
    while (GetFileAttributesW(ancestor.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const size_t cut = ancestor.find_last_of(L'\\');
        if (ancestor.size() <= root || cut == std::wstring::npos) return path;  // not even the root is there
        rest = ancestor.substr(cut) + rest;
        ancestor.resize(cut);
        // Cutting "C:\x" leaves "C:", which is shorter than the root, so "C:\" is restored. If
        // that is missing too, the size test above ends the loop.
        if (ancestor.size() < root) ancestor = path.substr(0, root);
    }
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetLongPathNameW(ancestor.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // A failure here is not fatal, as the final path is read from the handle below. A result of
    // the buffer's size or more is the size needed, not a length.
    if (length > 0 && length < buffer.size()) ancestor.assign(buffer.data(), length);

    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. The open follows links,
    // so the handle refers to their target.
    ScopedHandle handle(CreateFileW(ancestor.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.Valid()) return std::wstring();
    const DWORD finalLength = GetFinalPathNameByHandleW(handle.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (finalLength == 0 || finalLength >= buffer.size()) return std::wstring();
    std::wstring final(buffer.data(), finalLength);
    // The longer prefix goes first, because it also begins with "\\?\"; cutting four characters
    // would leave "UNC\server".
    if (StartsWith(final, L"\\\\?\\UNC\\")) {
        final = L"\\\\" + final.substr(8);
    } else if (StartsWith(final, L"\\\\?\\")) {
        final = final.substr(4);
    }
    // rest begins with its own separator, so the ancestor loses its last one before joining: "C:\"
    // and "\x" give "C:\x".
    if (rest.empty()) return WithoutTrailingSeparator(final);
    while (!final.empty() && final.back() == L'\\') final.pop_back();
    return final + rest;
}
