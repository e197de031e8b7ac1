// Resolving and removing the files an uninstall record names.
#include "recorded_files.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/names.h"
#include "common/path_compare.h"

namespace {

const wchar_t kModule[] = L"..\\common\\recorded_files";

bool IsDriveForm(const wchar_t* text) {
    const wchar_t letter = text[0] | 0x20;
    return letter >= L'a' && letter <= L'z' && text[1] == L':' && text[2] == L'\\';
}

// Appends "\\<segment>" to out for each segment of text between separators, dropping
// empty ones, and counts them in *count. False when a segment is "." or "..", ends in
// "." or " ", or holds a forbidden character.
bool AppendSegments(const wchar_t* text, std::wstring* out, size_t* count) {
    for (const wchar_t* p = text;;) {
        while (*p == L'\\') ++p;
        if (*p == L'\0') return true;
        const wchar_t* segment = p;
        for (; *p != L'\\' && *p != L'\0'; ++p) {
            if (IsForbiddenNameChar(*p)) return false;
        }
        if (p[-1] == L'.' || p[-1] == L' ') return false;  // covers "." and ".."
        out->push_back(L'\\');
        out->append(segment, p);
        ++*count;
    }
}

// The normal form of a base folder: "X:\a\b" or "\\server\share\a", never a drive or
// share root. False when the folder has neither form.
bool NormalizeBase(const wchar_t* folder, std::wstring* out) {
    if (folder == nullptr) return false;
    size_t count = 0;
    if (IsDriveForm(folder)) {
        out->assign(folder, 2);
        return AppendSegments(folder + 3, out, &count) && count > 0;
    }
    if (folder[0] == L'\\' && folder[1] == L'\\' && folder[2] != L'\\') {
        out->assign(L"\\");
        return AppendSegments(folder + 2, out, &count) && count >= 3;
    }
    return false;
}

// The normal forms of the two base folders a record is resolved against, kept per thread
// from one call to the next: a record is resolved name by name against the same two.
// Held through a plain per-thread pointer and never freed: a thread_local with a
// destructor brings in the C++ runtime's per-thread destructor key, whose deletion at
// process exit can wait forever on winpthreads' key lock (seen as a run that never
// ended after its last line). A few of these per process are all it costs.
struct NormalBases {
    std::wstring installDir;
    std::wstring userDataDir;
    std::wstring install;
    std::wstring userData;
    bool haveInstall = false;
    bool haveUserData = false;
    bool made = false;
};

const NormalBases& NormalBasesOf(const wchar_t* installDir, const wchar_t* userDataDir) {
    thread_local NormalBases* perThread = nullptr;
    if (perThread == nullptr) perThread = new NormalBases;
    NormalBases& bases = *perThread;
    const wchar_t* install = installDir != nullptr ? installDir : L"";
    const wchar_t* userData = userDataDir != nullptr ? userDataDir : L"";
    if (!bases.made || bases.installDir != install || bases.userDataDir != userData) {
        bases.installDir = install;
        bases.userDataDir = userData;
        bases.haveInstall = NormalizeBase(install, &bases.install);
        bases.haveUserData = NormalizeBase(userData, &bases.userData);
        bases.made = true;
    }
    return bases;
}

// Whether the folder that holds file is gone: a level between the file's base folder
// and that folder does not exist, and none of the levels above it is a link (which
// RemoveRecordedFile refuses with its own line). Each folder is looked at once.
bool InGoneFolder(const RecordedFile& file, std::unordered_map<std::wstring, bool>* gone) {
    const std::wstring path = file.path;
    const size_t folderEnd = path.rfind(L'\\');
    if (folderEnd == std::wstring::npos || folderEnd <= file.baseLength) return false;
    const std::wstring folder = path.substr(0, folderEnd);
    const auto known = gone->find(folder);
    if (known != gone->end()) return known->second;
    bool missing = false;
    for (size_t at = file.baseLength; at != std::wstring::npos && at <= folderEnd; at = path.find(L'\\', at + 1)) {
        const DWORD attributes = GetFileAttributesW(path.substr(0, at).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
            break;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsLinkAt(path.substr(0, at).c_str(), attributes)) break;
    }
    (*gone)[folder] = missing;
    return missing;
}

}  // namespace

int ResolveRecordedFile(const wchar_t* name, const wchar_t* installDir,
                        const wchar_t* userDataDir, RecordedFile* out) {
    out->path[0] = L'\0';
    out->baseLength = 0;
    if (name == nullptr || name[0] == L'\0' || name[wcslen(name) - 1] == L'\\') return 0;

    const NormalBases& bases = NormalBasesOf(installDir, userDataDir);
    std::wstring path;
    size_t count = 0;
    const std::wstring* base = nullptr;
    if (IsDriveForm(name)) {
        path.assign(name, 2);
        if (!AppendSegments(name + 3, &path, &count) || count == 0) return 0;
        if (bases.haveInstall && StartsWithFolder(path, bases.install)) {
            base = &bases.install;
        } else if (bases.haveUserData && StartsWithFolder(path, bases.userData)) {
            base = &bases.userData;
        }
    } else if (name[0] != L'\\' && bases.haveInstall) {
        path = bases.install;
        if (!AppendSegments(name, &path, &count) || count == 0) return 0;
        base = &bases.install;
    }
    if (base == nullptr || !CopyText(out->path, path.c_str())) return 0;
    out->baseLength = base->size();
    return 1;
}

bool CrossesLink(const RecordedFile& file, bool (*isLink)(const wchar_t* path)) {
    std::wstring prefix(file.path, file.baseLength);
    if (isLink(prefix.c_str())) return true;
    const std::wstring path = file.path;
    for (size_t at = path.find(L'\\', file.baseLength + 1); at != std::wstring::npos;
         at = path.find(L'\\', at + 1)) {
        prefix.assign(path, 0, at);
        if (isLink(prefix.c_str())) return true;
    }
    return false;
}

int RemoveFileOrLink(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (IsLinkAt(path, attributes)) {
        LogFormat(L"[Info] 删除链接%s", path);
        const int removed = RemoveLink(path);
        if (!removed) LOG_FILE_ERROR(path);
        return removed;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        LogFormat(L"[err] 拒绝删除%s", path);
        return 0;
    }
    return DeleteFileWithFallback(path);
}

int RemoveRecordedFile(const std::wstring& name, const RecordedFileFolders& folders,
                       std::vector<std::wstring>* emptied) {
    RecordedFile file;
    if (!ResolveRecordedFile(name.c_str(), folders.installDir.c_str(), folders.userDataDir.c_str(), &file)) {
        LogFormat(L"[err] 拒绝删除%s", name);
        return 0;
    }
    if (CrossesLink(file, IsLink)) {
        LogFormat(L"[err] 拒绝删除链接中的文件%s", file.path);
        return 0;
    }
    // The running uninstaller leaves its folder last, by moving itself aside.
    if (!folders.keep.empty() && SamePath(file.path, folders.keep)) return 1;

    const std::wstring path = file.path;
    for (size_t at = file.baseLength; at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        emptied->push_back(path.substr(0, at));
    }
    return RemoveFileOrLink(file.path);
}

int RemoveRecordedFiles(const std::vector<std::wstring>& names, const RecordedFileFolders& folders,
                        std::vector<std::wstring>* emptied) {
    TraceIdentity(trace::kRemoveFiles);
    int complete = 1;
    std::unordered_map<std::wstring, bool> gone;
    for (const std::wstring& name : names) {
        RecordedFile file;
        if (ResolveRecordedFile(name.c_str(), folders.installDir.c_str(), folders.userDataDir.c_str(), &file) &&
            InGoneFolder(file, &gone)) {
            // The same line and folders as RemoveRecordedFile gives a file that is not
            // there, without the calls that would find it missing again.
            const std::wstring path = file.path;
            for (size_t at = file.baseLength; at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
                emptied->push_back(path.substr(0, at));
            }
            LogFormat(L"[Info] 删除文件%s", path);
            continue;
        }
        if (!RemoveRecordedFile(name, folders, emptied)) complete = 0;
    }
    return complete;
}

void RemoveEmptyFolders(std::vector<std::wstring> folders) {
    // Deeper folders are longer than the folders above them.
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::wstring& folder : folders) {
        // RemoveDirectoryW removes only an empty folder; a link is never a folder of ours.
        if (IsLink(folder.c_str())) continue;
        if (RemoveDirectoryW(folder.c_str())) LogFormat(L"[Info] 删除空目录%s", folder);
    }
}
