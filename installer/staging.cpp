// Staging and copy: the manifest's file items under their overwrite rule, then every
// other unpacked file into the installation directory, each placed path recorded.
#include "installer/staging.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <functional>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/protected_folder.h"
#include "common/run_folder.h"
#include "common/text.h"
#include "installer/placed_crcs.h"
#include "installer/transaction.h"

namespace {

const wchar_t kModule[] = L".\\staging";

bool IsManifestSource(const FileEntryList& entries, const std::wstring& path) {
    for (const auto& entry : entries) {
        if (SameFilePath(path, entry->sourcePath)) return true;
    }
    return false;
}

// The folder a destination belongs to: below it nothing is written through a link.
const std::wstring& BaseOf(const wchar_t* destination) {
    for (const std::wstring* base : {&installContext.installDir, &installContext.userDataDir}) {
        if (wcsncmp(destination, base->c_str(), base->size()) == 0 && destination[base->size()] == L'\\') {
            return *base;
        }
    }
    static const std::wstring none;
    return none;
}

// Folders this run made that received moved files: their rights are passed down once,
// when every file is in place.
using MovedIntoFolders = std::unordered_set<std::wstring>;

// Makes room for one file of the new installation: what stands at its destination is
// set aside first. 0 after an error line; a folder there is the user's and is never
// renamed or removed.
int ClearDestination(const wchar_t* destination) {
    const DWORD existing = GetFileAttributesW(destination);
    if (existing == INVALID_FILE_ATTRIBUTES) return 1;
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLinkAt(destination, existing)) {
        LogFileError(ERROR_ALREADY_EXISTS, destination, __LINE__, kModule);
        return 0;
    }
    if (!SetAsideBeforeReplacing(destination)) return 0;
    DeleteFileWithFallback(destination);
    return 1;
}

bool StandsThere(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// Puts one file of the new installation in place, keeping what it replaces aside. 0
// after an error line that names the file and the cause. With movedInto the staged file
// itself goes into place when both folders are on one volume: its data is not written
// a second time, and staging has one file less to delete. It keeps its times and
// attributes, but it carries staging's administrators-only rights, so it is made to
// inherit those of its new folder (the user must still be able to edit it): at once in
// a folder that was there before, or, in a folder this run made, with the whole folder
// by InheritMovedFolders.
int PlaceFile(const wchar_t* source, const wchar_t* destination, const std::wstring& base, int overwrite,
              MovedIntoFolders* movedInto) {
    TraceIdentity(trace::kPlace);
    // In a folder this run made there is nothing to set aside, unless the user put
    // something there meanwhile (it is theirs) or it holds the run's own set-aside
    // folder: a move or copy that finds the name taken clears it as anywhere else.
    bool fresh = false;
    if (!base.empty() ? !MakeDestinationFolders(destination, base, &fresh) : !CreateParentDirectories(destination)) {
        return 0;
    }
    if (!fresh && !ClearDestination(destination)) return 0;
    // Once more after clearing what a folder this run made held after all; a name that
    // cannot be cleared fails the file.
    bool refused = false;
    const auto attempt = [&](const std::function<bool()>& place) {
        if (place()) return true;
        if (!fresh || !StandsThere(GetLastError())) return false;
        fresh = false;
        refused = !ClearDestination(destination);
        return !refused && place();
    };
    const bool moved = movedInto != nullptr && attempt([&] {
        return RetryWhileLocked(source, [&] { return MoveFileExW(source, destination, 0) != FALSE; }) != 0;
    });
    if (refused) return 0;
    if (moved) {
        NotePlaced(destination);
        if (!fresh) return InheritFromParent(destination);  // its line written by the call
        const std::wstring folder = destination;
        movedInto->insert(folder.substr(0, folder.rfind(L'\\')));
        return 1;
    }
    // Across volumes, or with something still in the way: copied. The folders are made
    // and the destination is cleared above, so a plain copy normally does; the
    // fallback's checks are for a file still standing there.
    bool copied = attempt([&] {
        return RetryWhileLocked(destination, [&] { return CopyFileW(source, destination, TRUE) != FALSE; }) != 0;
    });
    if (refused) return 0;
    copied = copied || (StandsThere(GetLastError()) && CopyFileWithFallback(source, destination, overwrite));
    if (!copied) {
        LOG_FILE_ERROR(destination);
        // A copy cut short by a full disk may leave a part behind.
        if (PathExists(destination)) NotePlaced(destination);
        return 0;
    }
    NotePlaced(destination);
    return 1;
}

// Whether the tree copy places path itself: below the product folder, not an installer
// manifest, not the source of a manifest item (those go by CopyManifestFiles).
bool PlacedByTreeCopy(const FileEntryList& entries, const std::wstring& path, const std::wstring& productFolder) {
    return path.compare(0, productFolder.size(), productFolder) == 0 &&
           path.find(L"Install.xml", productFolder.size()) == std::wstring::npos && !IsManifestSource(entries, path);
}

// The staged folders that cannot go into place whole: those above a file the copy
// skips or places in another way, and above a name that may be a folder listed like a
// file.
std::unordered_set<std::wstring> HeldBackFolders(const FileEntryList& entries, const ExtractedFileList& extracted,
                                                 const std::wstring& productFolder) {
    std::unordered_set<std::wstring> heldBack;
    for (const std::wstring& path : extracted) {
        const size_t last = path.rfind(L'\\');
        if (path[last + 1] != L'.' && PlacedByTreeCopy(entries, path, productFolder)) continue;
        for (size_t cut = last; cut != std::wstring::npos && cut >= productFolder.size(); cut = path.rfind(L'\\', cut - 1)) {
            if (!heldBack.insert(path.substr(0, cut)).second) break;  // and the folders above it
        }
    }
    return heldBack;
}

// The outermost staged folder above path that may go into place whole; empty when none.
// Every folder inside a movable one is movable too, and a held-back one holds back
// those above it, so the first one from the top is the one.
std::wstring MovableFolderAbove(const std::wstring& path, const std::wstring& productFolder,
                                const MovableFolders& movable, const std::unordered_set<std::wstring>& heldBack) {
    for (size_t cut = path.find(L'\\', productFolder.size()); cut != std::wstring::npos;
         cut = path.find(L'\\', cut + 1)) {
        std::wstring folder = path.substr(0, cut);
        if (movable.count(folder) != 0 && heldBack.count(folder) == 0) return folder;
    }
    return std::wstring();
}

struct FolderMoves {
    std::unordered_set<std::wstring> tried;  // movable folders met so far
    std::unordered_set<std::wstring> moved;  // of those, the ones now in place
    MovedIntoFolders movedInto;
};

// Whether the staged folder is in place whole: moved at its first file, when its
// destination does not exist yet and both are on one volume. Otherwise its files go one
// by one; installTransaction.failed is set when the folders above it cannot be made.
bool InFolderMovedWhole(const std::wstring& staged, const std::wstring& productFolder, FolderMoves& moves) {
    if (moves.moved.count(staged) != 0) return true;
    if (!moves.tried.insert(staged).second) return false;
    const std::wstring destination = installContext.installDir + L"\\" + staged.substr(productFolder.size());
    if (destination.size() >= static_cast<size_t>(kPathChars)) return false;
    if (!MakeDestinationFolders(destination.c_str(), installContext.installDir)) {
        installTransaction.failed = 1;
        return false;
    }
    if (GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES ||
        !MoveFileExW(staged.c_str(), destination.c_str(), 0)) {
        return false;
    }
    InstallTransaction& t = installTransaction;
    t.placedFolders.push_back(destination);
    t.readyFolders.insert(destination);
    t.freshFolders.insert(destination);
    moves.moved.insert(staged);
    moves.movedInto.insert(destination);
    return true;
}

// Makes the files moved into folders this run made inherit the rights of their new
// folders. Setting a folder's rights passes them down to everything inside it, so one
// call serves each outermost such folder; those hold nothing but what this run placed.
int InheritMovedFolders(const MovedIntoFolders& movedInto) {
    const std::wstring& base = installContext.installDir;
    std::unordered_set<std::wstring> outermost;
    for (std::wstring folder : movedInto) {
        for (size_t cut = folder.rfind(L'\\'); folder.size() > base.size() && cut != std::wstring::npos &&
                                                installTransaction.freshFolders.count(folder.substr(0, cut)) != 0;
             cut = folder.rfind(L'\\')) {
            folder.erase(cut);
        }
        outermost.insert(folder);
    }
    int whole = 1;
    for (const std::wstring& folder : outermost) {
        if (!InheritFromParent(folder.c_str())) whole = 0;
    }
    return whole;
}

}  // namespace

int CopyManifestFiles(const FileEntryList& entries, InstalledFileList& installed) {
    for (const auto& entry : entries) {
        if (installTransaction.failed) break;
        const bool exists = PathExists(entry->destPath) != 0;
        // With overwrite 0 a file already there is the user's and stays as it is.
        if (entry->overwrite == 1 || !exists) {
            if (!PathExists(entry->sourcePath)) {
                LogFormat(L"[err] 文件不存在%s", entry->sourcePath);
            } else if (!PlaceFile(entry->sourcePath, entry->destPath, BaseOf(entry->destPath), entry->overwrite,
                                 nullptr)) {
                installTransaction.failed = 1;
            }
        }
        if (entry->overwrite == 1) installed.push_back(entry->destPath);
        LogText(entry->destPath);
    }
    return 1;
}

namespace {

// The listing of one folder; true when the folder holds listed files and nothing else.
bool ListFolder(const wchar_t* folder, ExtractedFileList& extracted, const UnpackedSet* unpacked,
                MovableFolders* movable, bool logPaths) {
    wchar_t pattern[kPathChars];
    if (!FormatText(pattern, L"%s\\*.*", folder)) {
        LogPathTooLong(folder, __LINE__, kModule);
        return false;
    }
    WIN32_FIND_DATAW found;
    ScopedFind search(FindFirstFileW(pattern, &found));
    if (!search.Valid()) return false;
    bool onlyListed = true;
    bool holdsFiles = false;
    do {
        const wchar_t* name = found.cFileName;
        if (lstrcmpW(name, L".") == 0 || lstrcmpW(name, L"..") == 0) continue;
        wchar_t path[kPathChars];
        if (!FormatText(path, L"%s\\%s", folder, name)) {
            LogPathTooLong((std::wstring(folder) + L"\\" + name).c_str(), __LINE__, kModule);
            onlyListed = false;
            continue;
        }
        // Only what this run unpacked is part of the installation.
        if (unpacked != nullptr && unpacked->count(FoldPath(path)) == 0) {
            onlyListed = false;
            continue;
        }
        const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isFolder && name[0] != L'.') {
            if (!ListFolder(path, extracted, unpacked, movable, logPaths)) onlyListed = false;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) onlyListed = false;
        } else {
            // Folders named ".xxx" are not entered; they are listed like files.
            extracted.push_back(path);
            if (logPaths) LogText(path);
            if (isFolder || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) onlyListed = false;
        }
        holdsFiles = true;
    } while (FindNextFileW(search.Get(), &found));
    const bool whole = onlyListed && holdsFiles;
    if (whole && movable != nullptr) movable->insert(folder);
    return whole;
}

}  // namespace

void ListExtractedFiles(const wchar_t* folder, ExtractedFileList& extracted, const UnpackedSet* unpacked,
                        MovableFolders* movable, bool logPaths) {
    ListFolder(folder, extracted, unpacked, movable, logPaths);
    if (movable != nullptr) movable->erase(folder);  // the product folder itself is no destination
}

std::vector<std::wstring> PlanDestinations(const FileEntryList& entries,
                                           const std::vector<std::wstring>& unpackedFiles) {
    std::vector<std::wstring> planned;
    for (const auto& entry : entries) {
        if (entry->overwrite == 1 || !PathExists(entry->destPath)) planned.push_back(entry->destPath);
    }
    const std::wstring product = installContext.stagingDir + L"\\Varnu";
    const std::wstring productFolder = product + L"\\";
    for (const std::wstring& path : unpackedFiles) {
        if (!StartsWithFolder(path, product)) continue;
        const std::wstring staged = productFolder + path.substr(productFolder.size());
        if (PlacedByTreeCopy(entries, staged, productFolder)) {
            planned.push_back(installContext.installDir + L"\\" + path.substr(productFolder.size()));
        }
    }
    planned.push_back(installContext.installDir + L"\\" + kPlacedCrcFile);
    planned.push_back(installContext.installDir + L"\\" + kRecordFile);
    return planned;
}

KnownLengths PlacedLengths(const FileEntryList& entries,
                           const std::unordered_map<std::wstring, unsigned long long>& stagedLengths) {
    KnownLengths placed;
    const std::wstring productFolder = FoldPath(installContext.stagingDir + L"\\Varnu\\");
    for (const auto& file : stagedLengths) {
        if (file.first.compare(0, productFolder.size(), productFolder) == 0) {
            placed[file.first.substr(productFolder.size())] = file.second;
        }
    }
    for (const auto& entry : entries) {
        const auto staged = stagedLengths.find(FoldPath(entry->sourcePath));
        if (staged != stagedLengths.end()) placed[FoldPath(entry->destPath)] = staged->second;
    }
    return placed;
}

UnpackedSet MakeUnpackedSet(const std::vector<std::wstring>& paths) {
    UnpackedSet set;
    set.reserve(paths.size());
    for (const std::wstring& path : paths) set.insert(FoldPath(path));
    return set;
}

int CopyExtractedTree(const FileEntryList& entries, const ExtractedFileList& extracted,
                      InstalledFileList& installed, const MovableFolders* movable,
                      const std::function<void()>& applicationPlaced) {
    // Paths are taken relative to the unpacked product folder itself: a "Varnu" earlier
    // in the temporary path (a user named so) must not shift them.
    const std::wstring productFolder = installContext.stagingDir + L"\\Varnu\\";
    const std::unordered_set<std::wstring> heldBack =
        movable != nullptr ? HeldBackFolders(entries, extracted, productFolder) : std::unordered_set<std::wstring>();
    FolderMoves moves;
    // The application first, so that its process can be made while the rest is placed.
    const std::wstring application = productFolder + kApplicationExe;
    const auto first = std::find_if(extracted.begin(), extracted.end(), [&](const std::wstring& path) {
        return SameFilePath(path, application) && PlacedByTreeCopy(entries, path, productFolder);
    });
    const bool applicationFirst = first != extracted.end();
    // The destination of a staged file; false, after an error line, when it does not fit.
    const auto destinationOf = [&](const std::wstring& relative, wchar_t (&destination)[kPathChars]) {
        if (FormatText(destination, L"%s\\%s", installContext.installDir, relative)) return true;
        LogPathTooLong((installContext.installDir + L"\\" + relative).c_str(), __LINE__, kModule);
        installTransaction.failed = 1;
        return false;
    };
    if (applicationFirst && !installTransaction.failed) {
        wchar_t destination[kPathChars];
        if (destinationOf(first->substr(productFolder.size()), destination)) {
            if (!PlaceFile(first->c_str(), destination, installContext.installDir, 1, &moves.movedInto)) {
                installTransaction.failed = 1;
            } else if (applicationPlaced) {
                applicationPlaced();
            }
        }
    }
    for (auto at = extracted.begin(); at != extracted.end(); ++at) {
        const std::wstring& path = *at;
        if (installTransaction.failed) break;
        if (!PlacedByTreeCopy(entries, path, productFolder)) continue;
        const std::wstring relative = path.substr(productFolder.size());
        if (applicationFirst && at == first) {
            installed.push_back(relative);
            continue;
        }

        wchar_t destination[kPathChars];
        if (!destinationOf(relative, destination)) break;
        if (movable != nullptr) {
            const std::wstring folder = MovableFolderAbove(path, productFolder, *movable, heldBack);
            if (!folder.empty() && InFolderMovedWhole(folder, productFolder, moves)) {
                installed.push_back(relative);
                continue;
            }
            if (installTransaction.failed) break;
        }
        // A folder named ".xxx" is listed like a file and recorded, but it is no file to
        // place; other folders are never listed.
        const size_t cut = path.rfind(L'\\');
        const DWORD attributes = path[cut + 1] == L'.' ? GetFileAttributesW(path.c_str()) : 0;
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // The uninstaller's digest is taken from its staged copy later, so that copy stays.
            const bool copy = SameFilePath(relative, L"uninst.exe");
            if (!PlaceFile(path.c_str(), destination, installContext.installDir, 1, copy ? nullptr : &moves.movedInto)) {
                installTransaction.failed = 1;
            }
        }
        installed.push_back(relative);
    }
    if (!installTransaction.failed && !InheritMovedFolders(moves.movedInto)) installTransaction.failed = 1;
    return 1;
}
