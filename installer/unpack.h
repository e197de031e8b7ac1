// Unpacking the payload archive, as it lies in memory, into the staging folder.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Writes every item of the archive held in the archiveSize bytes at archive below
// targetDir under its sanitised name. 1 only when the archive opened and every item was
// written whole (length and CRC checked): a refused name, a damaged item or a damaged
// directory gives 0, each with an error line, in which archivePath names the archive.
// unpacked, when given, receives the target path of every file and folder this call
// made, so that nothing else found below targetDir is taken for part of the archive.
// A directory whose end record disagrees with the items walked (a count, size or
// offset that leaves items out) is damaged too. totals, when given, receives the bytes
// of the file items; before any data is written the target's volume must have room
// for them, otherwise nothing is written and totals->noRoom is set.
struct UnpackTotals {
    unsigned long long fileBytes = 0;
    bool noRoom = false;
    std::vector<std::wstring> files;  // the file items written, in directory order
    // The length of each file item written, as the archive gives it, by its folded target
    // path: what the run places is sized from these, not from the user's folders.
    std::unordered_map<std::wstring, unsigned long long> fileLengths;
    // The bytes of the manifest, targetDir\Varnu\Install.xml, as they streamed out of the
    // archive and passed the length and CRC checks; manifestWhole says they did. The
    // manifest is read from here: the unpacked file can be rewritten once it is closed.
    std::string manifest;
    bool manifestWhole = false;
};
int UnpackArchive(const wchar_t* targetDir, const wchar_t* archivePath, const void* archive, uint64_t archiveSize,
                  std::vector<std::wstring>* unpacked = nullptr, UnpackTotals* totals = nullptr);

// SHA-256 (64 lower-case hexadecimal digits) of the uninstaller the last UnpackArchive
// wrote, targetDir\Varnu\uninst.exe, taken from its bytes as they streamed out of the
// archive (the running image's own) and passed the length and CRC checks; empty when
// that file was not written whole. The trusted record vouches for the uninstaller with
// this value: a file read back by its path could have been swapped since it was written.
extern std::wstring unpackedUninstallerDigest;

// The fixed version ("%u.%u.%u.%u") of the application the last UnpackArchive wrote,
// targetDir\Varnu\Varnu.exe, read from its bytes as they streamed out of the archive,
// under the same rule; empty when it has none. The registration shows it: the file in
// the installation folder is the user's.
extern std::string unpackedApplicationVersion;

