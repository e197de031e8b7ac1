// Files named by an uninstall record, and their removal. The record lies in a folder the
// user can write while the uninstaller and the installer run elevated, so a name is
// taken only when it stays inside the installation or user-data folder, and links met
// on the way are removed as links, never followed. Both programs remove by these rules.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "common/text.h"

// A recorded file that may be deleted: its full path, and how many characters of it
// name the folder it lies in (the installation or the user-data directory).
struct RecordedFile {
    wchar_t path[kPathChars];
    size_t baseLength;
};

// Resolves a "File" name of the record. A relative name lies under installDir; a full
// name ("X:\...") only strictly inside installDir or userDataDir. Refused (0): empty
// names, "." and ".." segments, segments ending in "." or " " (Windows drops those
// characters, so they alias other names), streams and drive-relative forms (":"),
// rooted, UNC and device paths, wildcards and other characters no file name holds, a
// trailing separator, results longer than the path buffer, and any name when the base
// folder is a drive or share root. Doubled separators count as one.
int ResolveRecordedFile(const wchar_t* name, const wchar_t* installDir,
                        const wchar_t* userDataDir, RecordedFile* out);

// True when the base folder of file, or a folder between it and the file, is a link
// (isLink answers for one path). The file's own last component is not examined.
bool CrossesLink(const RecordedFile& file, bool (*isLink)(const wchar_t* path));

// Where recorded names are resolved, and the one file a removal leaves where it is (the
// running uninstaller, which moves itself aside last; empty for none).
struct RecordedFileFolders {
    std::wstring installDir;
    std::wstring userDataDir;
    std::wstring keep;
};

// Deletes a file; a link is removed as a link and never followed, a folder is refused.
int RemoveFileOrLink(const wchar_t* path);

// Deletes one recorded file (see ResolveRecordedFile for what is refused; a refused
// name is logged and left). The folders that may now be empty are added to emptied.
// 1 when the file is gone.
int RemoveRecordedFile(const std::wstring& name, const RecordedFileFolders& folders,
                       std::vector<std::wstring>* emptied);

// Removes the files the record names (RemoveRecordedFile, one "[Info] 删除文件" line
// each), adding the folders above them to emptied. A file in a folder that no longer
// exists (an update sets the previous installation aside before running this) is
// logged without further calls; each folder is looked at once. 1 when every name
// was removed or was not there.
int RemoveRecordedFiles(const std::vector<std::wstring>& names, const RecordedFileFolders& folders,
                        std::vector<std::wstring>* emptied);

// Removes the listed folders that are empty, deepest first; never a link.
void RemoveEmptyFolders(std::vector<std::wstring> folders);
