// Where the new installation goes: the folders above each destination made real below
// its base (a link there is replaced, never written through), and what this run places
// and makes, noted so that a rollback can take it away again.
#include "installer/transaction.h"

#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"

namespace {

const wchar_t kModule[] = L".\\transaction_destinations";

}  // namespace

int MakeDestinationFolders(const wchar_t* destination, const std::wstring& base, bool* fresh) {
    InstallTransaction& t = installTransaction;
    const std::wstring path = destination;
    const size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos) return 1;
    const std::wstring parent = path.substr(0, last);

    if (fresh != nullptr) *fresh = false;
    // The base folder and the folders above it are taken as they are; the missing ones
    // are made and noted.
    if (t.readyFolders.count(base) == 0 && GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::vector<std::wstring> missing;
        std::wstring folder = base;
        while (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            missing.push_back(folder);
            const size_t cut = folder.rfind(L'\\');
            if (cut == std::wstring::npos || cut < 3) break;
            folder.erase(cut);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!CreateDirectoryW(it->c_str(), nullptr)) {
                LOG_FILE_ERROR(it->c_str());
                return 0;
            }
            t.madeFolders.push_back(*it);
        }
        t.freshFolders.insert(base);
    }
    t.readyFolders.insert(base);
    const bool below = parent == base || (parent.size() > base.size() &&
                                          parent.compare(0, base.size(), base) == 0 && parent[base.size()] == L'\\');
    if (!below) return CreateParentDirectories(destination);

    // Below base every level is a real folder: a link is removed as a link, never
    // written through. A folder checked or made once in this run is not checked again
    // for every file in it.
    if (t.readyFolders.count(parent) != 0) {
        if (fresh != nullptr) *fresh = t.freshFolders.count(parent) != 0;
        return 1;
    }
    for (size_t end = parent.find(L'\\', base.size() + 1);; end = parent.find(L'\\', end + 1)) {
        const std::wstring folder = end == std::wstring::npos ? parent : parent.substr(0, end);
        if (folder.size() > base.size() && t.readyFolders.count(folder) == 0) {
            const DWORD attributes = GetFileAttributesW(folder.c_str());
            bool make = attributes == INVALID_FILE_ATTRIBUTES;
            const bool link = !make && IsLinkAt(folder.c_str(), attributes);
            if (!make && !link && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                LogFileError(ERROR_DIRECTORY, folder.c_str(), __LINE__, kModule);  // a file stands there
                return 0;
            }
            if (link) {
                if (!RemoveLink(folder.c_str())) {
                    LOG_FILE_ERROR(folder.c_str());
                    return 0;
                }
                make = true;
            }
            if (make) {
                if (!CreateDirectoryW(folder.c_str(), nullptr)) {
                    LOG_FILE_ERROR(folder.c_str());
                    return 0;
                }
                t.madeFolders.push_back(folder);
                t.freshFolders.insert(folder);
            }
            t.readyFolders.insert(folder);
        }
        if (end == std::wstring::npos) {
            if (fresh != nullptr) *fresh = t.freshFolders.count(parent) != 0;
            return 1;
        }
    }
}

void NoteFreshBase(const std::wstring& folder) {
    installTransaction.readyFolders.insert(folder);
    installTransaction.freshFolders.insert(folder);
}

void ForgetReadyFolders() {
    installTransaction.readyFolders.clear();
    installTransaction.freshFolders.clear();
}

void NotePlaced(const wchar_t* path) { installTransaction.placed.push_back(path); }

void NoteFoldersToMake(const std::wstring& path) {
    std::vector<std::wstring> missing;
    for (size_t cut = path.rfind(L'\\'); cut != std::wstring::npos && cut > 3; cut = path.rfind(L'\\', cut - 1)) {
        const std::wstring folder = path.substr(0, cut);
        if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        missing.push_back(folder);
    }
    // Made from the top down, so removed in the reverse order.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) installTransaction.madeFolders.push_back(*it);
}
