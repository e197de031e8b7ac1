// Unpacking the payload archive into the temporary area.
#include "unpack.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

#include "common/text.h"
#include "installer/archive/archive_reader.h"
#include "installer/archive/directory_chain.h"
#include "installer/archive/target_path.h"

int UnpackArchive(const wchar_t* targetDir, const wchar_t* archivePath) {
    if (targetDir == nullptr) return 0;
    ArchiveReader reader;
    if (!reader.Open(archivePath)) return 0;
    const size_t rootLength = wcslen(targetDir);
    const int count = reader.GetItemCount();
    for (int index = 0; index < count; ++index) {
        ArchiveItem item;
        if (!reader.GetItem(index, &item)) {
            if (reader.IsDirectoryDamaged()) break;  // no later item can be reached
            continue;
        }
        wchar_t targetPath[kPathChars];
        if (!BuildTargetPath(targetDir, item.itemName, targetPath)) continue;

        const size_t length = wcslen(item.itemName);
        if (item.itemName[length - 1] == L'/') {
            // A folder item: that one folder, its parent is not made here.
            ReplaceLinkedFolders(targetPath, rootLength);
            if (!PathFileExistsW(targetPath)) CreateDirectoryW(targetPath, nullptr);
            continue;
        }
        reader.ExtractItem(index, targetPath, rootLength);
    }
    reader.Close();
    return 1;
}
