// Unpacking the payload archive, as it lies in memory, into the staging folder.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "installer/archive/archive_reader.h"

// A file item left unwritten because the file already in its place may be the same: its
// target, its item in the archive, and the length, attributes and last-write time the
// archive gives it (those its unpacked file would have).
struct DeferredFile {
    std::wstring target;
    int index = -1;
    unsigned long long length = 0;
    uint32_t attributes = 0;
    FILETIME lastWriteTime = {};
    uint32_t crc = 0;  // of its data, as the archive's directory gives it
};

// Asked of each file item before it is written (not of the uninstaller, the manifest or
// the application, nor of a target named twice): true leaves it unwritten, listed in
// UnpackTotals::deferred, for UnpackDeferred to write if it is needed after all.
using MayDeferFile = std::function<bool(const DeferredFile&)>;

struct UnpackTotals {
    unsigned long long fileBytes = 0;
    bool noRoom = false;
    std::vector<std::wstring> files;  // the file items written, in directory order
    // The length of each file item written, as the archive gives it, by its folded target
    // path: what the run places is sized from these, not from the user's folders.
    std::unordered_map<std::wstring, unsigned long long> fileLengths;
    // And its CRC-32, as the archive's directory gives it (the data matched it).
    std::unordered_map<std::wstring, uint32_t> fileCrcs;
    // The bytes of the manifest, targetDir\Varnu\Install.xml, as they streamed out of the
    // archive and passed the length and CRC checks; manifestWhole says they did. The
    // manifest is read from here: the unpacked file can be rewritten once it is closed.
    std::string manifest;
    bool manifestWhole = false;
    // The file items mayDefer left unwritten, in directory order; their bytes count in
    // fileBytes, not in files, fileLengths or fileCrcs.
    std::vector<DeferredFile> deferred;
};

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
// With totals, mayDefer may leave file items unwritten (MayDeferFile). With file, the
// items the user's token writes for the user are read from the archive's file, and
// from memory again when that fails; the uninstaller, the manifest and the application,
// whose bytes decide what the administrator token does, only from memory (ArchiveFile).
int UnpackArchive(const wchar_t* targetDir, const wchar_t* archivePath, const void* archive, uint64_t archiveSize,
                  std::vector<std::wstring>* unpacked = nullptr, UnpackTotals* totals = nullptr,
                  const MayDeferFile& mayDefer = nullptr, const ArchiveFile* file = nullptr);

// Writes the deferred file items of the same archive below targetDir, as UnpackArchive
// would have, adding each one written to unpacked (with its folders) and to totals'
// files, fileLengths and fileCrcs. 1 when every one was written whole; otherwise 0 after
// an error line for each that was not.
int UnpackDeferred(const wchar_t* targetDir, const void* archive, uint64_t archiveSize,
                   const std::vector<DeferredFile>& files, std::vector<std::wstring>* unpacked, UnpackTotals* totals,
                   const ArchiveFile* file = nullptr);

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

