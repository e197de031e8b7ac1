// Unpacking the payload archive into the temporary area.
#include "unpack.h"

#include <windows.h>

#include <cwchar>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "installer/archive/archive_reader.h"
#include "installer/archive/directory_chain.h"
#include "installer/archive/target_path.h"

namespace {

const wchar_t kModule[] = L".\\unpack";

// The folders between targetDir and path that an item made or passes through.
void NoteFolders(const wchar_t* path, size_t rootLength, std::vector<std::wstring>* unpacked) {
    if (unpacked == nullptr) return;
    const std::wstring full = path;
    for (size_t at = full.find(L'\\', rootLength + 1); at != std::wstring::npos; at = full.find(L'\\', at + 1)) {
        unpacked->push_back(full.substr(0, at));
    }
}

}  // namespace

int UnpackArchive(const wchar_t* targetDir, const wchar_t* archivePath, std::vector<std::wstring>* unpacked) {
    if (targetDir == nullptr) return 0;
    ArchiveReader reader;
    if (!reader.Open(archivePath)) {
        LogFormat(L"[err] 安装包无法打开%s", archivePath);
        return 0;
    }
    const size_t rootLength = wcslen(targetDir);
    const int count = reader.GetItemCount();
    int whole = 1;
    // Every item is tried, so that each bad one gets its line; only a damaged directory
    // ends the walk, since no later item can be reached.
    for (int index = 0; index < count; ++index) {
        ArchiveItem item;
        if (!reader.GetItem(index, &item)) {
            LogFormat(L"[err] 无法读取安装包项%s 项%d", archivePath, index);
            whole = 0;
            if (reader.IsDirectoryDamaged()) break;
            continue;
        }
        wchar_t targetPath[kPathChars];
        if (!BuildTargetPath(targetDir, item.itemName, targetPath)) {
            LogFormat(L"[err] 拒绝解压%s", item.itemName);
            whole = 0;
            continue;
        }

        const size_t length = wcslen(item.itemName);
        if (item.itemName[length - 1] == L'/') {
            // A folder item: that one folder, its parent is not made here.
            ReplaceLinkedFolders(targetPath, rootLength);
            const size_t end = wcslen(targetPath);
            if (end > 0 && targetPath[end - 1] == L'\\') targetPath[end - 1] = L'\0';
            if (GetFileAttributesW(targetPath) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(targetPath, nullptr)) {
                LOG_FILE_ERROR(targetPath);
                whole = 0;
                continue;
            }
            NoteFolders(targetPath, rootLength, unpacked);
            if (unpacked != nullptr) unpacked->push_back(targetPath);
            continue;
        }
        if (!reader.ExtractItem(index, targetPath, rootLength)) {
            LogFormat(L"[err] 解压失败%s", targetPath);
            whole = 0;
            continue;
        }
        NoteFolders(targetPath, rootLength, unpacked);
        if (unpacked != nullptr) unpacked->push_back(targetPath);
    }
    reader.Close();
    return whole;
}
