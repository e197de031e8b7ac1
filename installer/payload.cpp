// The staging folder and the payload's place in the image.
#include "payload.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>

#include "common/context.h"
#include "common/files.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/resource.h"
#include "common/run_folder.h"
#include "common/text.h"

namespace {
const wchar_t kModule[] = L".\\payload";
}  // namespace

PayloadArchive payloadArchive;

uint64_t ImageFileOffset(HMODULE module, const void* data, uint64_t size) {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (base == nullptr || bytes < base) return 0;
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    const uint64_t rva = static_cast<uint64_t>(bytes - base);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const uint64_t start = section->VirtualAddress;
        if (rva >= start && rva + size <= start + section->SizeOfRawData) {
            return section->PointerToRawData + (rva - start);
        }
    }
    return 0;
}

HANDLE OpenArchiveFile(const void* data, uint64_t size, uint64_t offset) {
    wchar_t path[kPathChars];
    const DWORD length = GetModuleFileNameW(nullptr, path, kPathChars);
    if (offset == 0 || size == 0 || length == 0 || length >= static_cast<DWORD>(kPathChars)) return nullptr;
    TraceIdentity(trace::kInstallerFile);
    ScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER fileSize = {};
    // A file on a disk, not whatever else the name was made to lead to (a pipe would
    // answer as its server likes, or not at all).
    if (!file.Valid() || GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &fileSize) ||
        static_cast<uint64_t>(fileSize.QuadPart) < offset + size) {
        return nullptr;
    }
    // The first and last bytes of the archive, the end record among them: a file that
    // holds another build's archive is not read from at all.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const uint64_t sample = size < 4096 ? size : 4096;
    for (const uint64_t at : {uint64_t{0}, size - sample}) {
        unsigned char read[4096];
        OVERLAPPED place = {};
        place.Offset = static_cast<DWORD>(offset + at);
        place.OffsetHigh = static_cast<DWORD>((offset + at) >> 32);
        DWORD got = 0;
        if (!ReadFile(file.Get(), read, static_cast<DWORD>(sample), &got, &place) || got != sample ||
            std::memcmp(read, bytes + at, static_cast<size_t>(sample)) != 0) {
            return nullptr;
        }
    }
    return file.Release();
}

int ExtractPayload() {
    // tempDir is the user's, and other programs keep their files there: staging goes
    // into a folder this run makes under a new name, so nothing found there (a planted
    // file, a link that would send the elevated writes elsewhere, another program's
    // files) is used, removed or replaced.
    wchar_t staging[kPathChars];
    if (!CreateRunFolder(installContext.tempDir.c_str(), staging)) {
        if (GetLastError() != ERROR_FILENAME_EXCED_RANGE) {
            LOG_FILE_ERROR(installContext.tempDir.c_str());
            LogFormat(L"[err] 无法创建临时目录%s,未改动原有安装", installContext.tempDir);
        }
        CleanTempArea();
        return 0;
    }
    installContext.stagingDir = staging;
    // The archive is read where the image holds it, never through a file: the user can
    // write both the installer's file and the temporary folder during the run. The line
    // still names the archive as its earlier builds staged it.
    const void* data = nullptr;
    unsigned long size = 0;
    if (!FindPayloadResource(&data, &size)) {
        wchar_t archivePath[kPathChars];
        FormatText(archivePath, L"%s\\%s", installContext.stagingDir, L"Varnu.zip");
        LogFormat(L"[err] 写入安装包失败%s,未改动原有安装", archivePath);
        CleanTempArea();
        return 0;
    }
    payloadArchive.data = data;
    payloadArchive.size = size;
    // Opened as the user (the caller's token): the members only the user's token writes
    // are read from there, so the image's pages stay out of the working set.
    const uint64_t offset = ImageFileOffset(GetModuleHandleW(nullptr), data, size);
    payloadArchive.fileHandle.Reset(OpenArchiveFile(data, size, offset));
    payloadArchive.file.file = payloadArchive.fileHandle.Get();  // null when there is none
    payloadArchive.file.offset = offset;
    return 1;
}
