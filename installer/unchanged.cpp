// Files an update leaves in place: the look before unpacking and again once the
// application has stopped (one listing per folder), and the move back after the old
// uninstaller.
#include "installer/unchanged.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/text.h"
#include "common/trace_places.h"
#include "installer/transaction.h"

namespace {

const wchar_t kModule[] = L".\\unchanged";
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Below the installation folder, relative to it: where the tree copy places a staged
// file. Empty for what an update never leaves in place: anything outside the product
// folder, the installer's manifest, the files the old uninstaller uses, and a name
// with a part beginning with a dot (the set-aside folder's, or a folder listed like a
// file).
std::wstring RelativeDestination(const std::wstring& staged) {
    // The product folder is named as the archive names it, in any case.
    const std::wstring product = installContext.stagingDir + L"\\Varnu";
    if (staged.size() <= product.size() + 1 || !StartsWithFolder(staged, product)) return std::wstring();
    std::wstring relative = staged.substr(product.size() + 1);
    if (relative.find(L"Install.xml") != std::wstring::npos || relative[0] == L'.' ||
        relative.find(L"\\.") != std::wstring::npos) {
        return std::wstring();
    }
    for (const wchar_t* own : {kUninstallerExe, kRecordFile, L"config.ini", kApplicationExe, kPlacedCrcFile}) {
        if (SameFilePath(relative, own)) return std::wstring();
    }
    return relative;
}

struct FoundFile {
    unsigned long long length = 0;
    DWORD attributes = 0;
    FILETIME lastWriteTime = {};
};

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Whether the file found is the one the archive would write: a file written since has
// another length or last-write time.
bool IsSameFile(const FoundFile* found, const DeferredFile& file) {
    return found != nullptr && found->length == file.length &&
           (found->attributes & kKeptAttributes) == (file.attributes & kKeptAttributes) &&
           SameTime(found->lastWriteTime, file.lastWriteTime);
}

// The plain files of each folder looked at, by folded path; a folder that is a link or
// cannot be listed has none.
class FolderListings {
public:
    const FoundFile* Find(const std::wstring& path) {
        const size_t cut = path.rfind(L'\\');
        if (cut == std::wstring::npos) return nullptr;
        const std::wstring folder = FoldPath(path.substr(0, cut));
        auto listing = listings_.find(folder);
        if (listing == listings_.end()) listing = listings_.emplace(folder, List(path.substr(0, cut))).first;
        const auto found = listing->second.find(FoldPath(path.substr(cut + 1)));
        return found == listing->second.end() ? nullptr : &found->second;
    }

private:
    static std::unordered_map<std::wstring, FoundFile> List(const std::wstring& folder) {
        std::unordered_map<std::wstring, FoundFile> files;
        if (IsLink(folder.c_str())) return files;
        WIN32_FIND_DATAW entry;
        ScopedFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
        for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &entry) != FALSE) {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLinkEntry(entry)) continue;
            FoundFile file;
            file.length = (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
            file.attributes = entry.dwFileAttributes;
            file.lastWriteTime = entry.ftLastWriteTime;
            files[FoldPath(entry.cFileName)] = file;
        }
        return files;
    }

    std::unordered_map<std::wstring, std::unordered_map<std::wstring, FoundFile>> listings_;
};

// Whether a folder between the installation folder and path is a link, each folder
// looked at once.
bool CrossesFolderLink(const std::wstring& path, std::unordered_map<std::wstring, bool>& linked) {
    const std::wstring& base = installContext.installDir;
    for (size_t at = path.find(L'\\', base.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        const std::wstring folder = path.substr(0, at);
        auto known = linked.find(folder);
        if (known == linked.end()) known = linked.emplace(folder, IsLink(folder.c_str())).first;
        if (known->second) return true;
    }
    return false;
}

// Whether relative path a comes before b in a listing of their tree: part by part, as
// one folder's names are listed.
bool ListedBefore(const std::wstring& a, const std::wstring& b) {
    size_t atA = 0;
    size_t atB = 0;
    for (;;) {
        const size_t endA = std::min(a.find(L'\\', atA), a.size());
        const size_t endB = std::min(b.find(L'\\', atB), b.size());
        const int order = CompareStringOrdinal(a.c_str() + atA, static_cast<int>(endA - atA), b.c_str() + atB,
                                               static_cast<int>(endB - atB), TRUE);
        if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
        if (endA == a.size() || endB == b.size()) return endA == a.size() && endB != b.size();
        atA = endA + 1;
        atB = endB + 1;
    }
}

// Whether the previous run placed the data of the item's CRC at destination (a path
// below the installation folder; empty for a file never left in place).
bool PlacedWithCrc(const PlacedCrcs& placed, const std::wstring& destination, uint32_t crc) {
    const size_t base = installContext.installDir.size() + 1;
    if (destination.size() <= base || destination.size() >= static_cast<size_t>(kPathChars)) return false;
    const auto recorded = placed.find(FoldPath(destination.substr(base)));
    return recorded != placed.end() && recorded->second == crc;
}

}  // namespace

std::wstring UnchangedDestination(const DeferredFile& file) {
    const std::wstring relative = RelativeDestination(file.target);
    return relative.empty() ? relative : installContext.installDir + L"\\" + relative;
}

MayDeferFile SameFileInPlace(PlacedCrcs placed) {
    auto listings = std::make_shared<FolderListings>();
    auto crcs = std::make_shared<const PlacedCrcs>(std::move(placed));
    return [listings, crcs](const DeferredFile& file) {
        const std::wstring destination = UnchangedDestination(file);
        return PlacedWithCrc(*crcs, destination, file.crc) && IsSameFile(listings->Find(destination), file);
    };
}

void ConfirmUnchanged(std::vector<DeferredFile>& deferred, const FileEntryList& entries, const PlacedCrcs& placed,
                      std::vector<DeferredFile>* changed) {
    // A manifest item reads its source from the staging folder, and one placed over a
    // file of the tree would replace what was left in place.
    std::unordered_set<std::wstring> itemPaths;
    for (const auto& entry : entries) {
        itemPaths.insert(FoldPath(entry->sourcePath));
        itemPaths.insert(FoldPath(entry->destPath));
    }
    FolderListings listings;  // as the folders are now
    std::unordered_map<std::wstring, bool> linked;
    std::vector<DeferredFile> kept;
    for (DeferredFile& file : deferred) {
        const std::wstring destination = UnchangedDestination(file);
        const bool same = PlacedWithCrc(placed, destination, file.crc) && itemPaths.count(FoldPath(file.target)) == 0 &&
                          itemPaths.count(FoldPath(destination)) == 0 && !CrossesFolderLink(destination, linked) &&
                          IsSameFile(listings.Find(destination), file);
        (same ? kept : *changed).push_back(std::move(file));
    }
    deferred.swap(kept);
}

int PutBackUnchanged(const std::vector<std::wstring>& destinations) {
    InstallTransaction& t = installTransaction;
    const std::wstring wholeFolders = t.asideDir + L"\\folders\\";
    // The folder set aside whole that an aside path lies in; empty when it went alone.
    const auto folderOf = [&wholeFolders](const std::wstring& aside) {
        if (aside.compare(0, wholeFolders.size(), wholeFolders) != 0) return std::wstring();
        return aside.substr(0, aside.find(L'\\', wholeFolders.size()));
    };
    std::vector<size_t> indexes;
    std::unordered_map<std::wstring, size_t> unchangedIn;  // aside folder -> unchanged files in it
    for (const std::wstring& destination : destinations) {
        const auto listed = t.asideIndex.find(FoldPath(destination));
        if (listed == t.asideIndex.end() || !t.files[listed->second].kept || t.files[listed->second].copied) {
            LOG_FILE_ERROR(destination.c_str());
            return 0;
        }
        indexes.push_back(listed->second);
        const std::wstring folder = folderOf(t.files[listed->second].aside);
        if (!folder.empty()) ++unchangedIn[folder];
    }
    // A folder goes back whole when nothing else went with it.
    for (const SetAsideFile& file : t.files) {
        if (!file.kept) continue;
        const auto folder = unchangedIn.find(folderOf(file.aside));
        if (folder != unchangedIn.end() && folder->second != SIZE_MAX && folder->second-- == 0) {
            folder->second = SIZE_MAX;  // holds more than the unchanged files
        }
    }
    if (!indexes.empty()) TraceIdentity(trace::kPutBack);
    std::unordered_set<std::wstring> tried;
    std::unordered_set<std::wstring> wentWhole;
    // The files of a folder that went back whole are no longer aside.
    const auto Settle = [&] {
        if (wentWhole.empty()) return;
        for (SetAsideFile& file : t.files) {
            if (file.kept && wentWhole.count(folderOf(file.aside)) != 0) file.kept = false;
        }
    };
    for (size_t index : indexes) {
        SetAsideFile& file = t.files[index];
        const std::wstring folder = folderOf(file.aside);
        if (!folder.empty() && wentWhole.count(folder) != 0) continue;
        const auto count = unchangedIn.find(folder);
        if (count != unchangedIn.end() && count->second == 0 && tried.insert(folder).second) {
            const std::wstring original =
                file.original.substr(0, file.original.size() - (file.aside.size() - folder.size()));
            if (MakeDestinationFolders(original.c_str(), installContext.installDir) &&
                GetFileAttributesW(original.c_str()) == INVALID_FILE_ATTRIBUTES &&
                MoveFileExW(folder.c_str(), original.c_str(), 0)) {
                wentWhole.insert(folder);
                continue;
            }
        }
        if (!MakeDestinationFolders(file.original.c_str(), installContext.installDir) ||
            !MoveFileExW(file.aside.c_str(), file.original.c_str(), 0)) {
            LOG_FILE_ERROR(file.original.c_str());
            Settle();
            return 0;
        }
        file.kept = false;
    }
    Settle();
    return 1;
}

void RecordUnchanged(const std::vector<std::wstring>& destinations, InstalledFileList& installed, size_t from) {
    if (destinations.empty()) return;
    const size_t base = installContext.installDir.size() + 1;
    std::vector<std::wstring> left;
    left.reserve(destinations.size());
    for (const std::wstring& destination : destinations) left.push_back(destination.substr(base));
    std::sort(left.begin(), left.end(), ListedBefore);
    InstalledFileList merged(installed.begin(), installed.begin() + static_cast<std::ptrdiff_t>(from));
    merged.reserve(installed.size() + left.size());
    size_t next = 0;
    for (size_t i = from; i < installed.size(); ++i) {
        while (next < left.size() && ListedBefore(left[next], installed[i])) merged.push_back(std::move(left[next++]));
        merged.push_back(std::move(installed[i]));
    }
    while (next < left.size()) merged.push_back(std::move(left[next++]));
    installed.swap(merged);
}
