// Unpacking the payload archive into the staging folder: from the running image, and
// the items only the user's token writes from the installer's file beside it.
#include "unpack.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <unordered_set>

#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/version.h"
#include "installer/archive/archive_reader.h"
#include "installer/archive/directory_chain.h"
#include "installer/archive/target_path.h"

namespace {

const wchar_t kModule[] = L".\\unpack";

// One file item to write.
struct FileJob {
    ItemRecord record;
    std::wstring target;
    bool written = false;
    bool hashed = false;  // its digest is taken while it is written
    unsigned char digest[32] = {};
    bool kept = false;  // its bytes are kept as they are written
    std::string bytes;
};

// The file items the threads share: each takes the next one not yet taken.
struct JobQueue {
    const void* archive = nullptr;
    uint64_t archiveSize = 0;
    const ArchiveFile* file = nullptr;
    std::vector<FileJob>* jobs = nullptr;
    volatile LONG next = 0;
};

// The readers one thread writes with: over the archive in memory, and over its file
// (ArchiveFile) when there is one.
struct Readers {
    ArchiveReader memory;
    ArchiveReader file;
    bool haveFile = false;

    // 1 when the archive opened in memory.
    int Open(const void* archive, uint64_t archiveSize, const ArchiveFile* archiveFile) {
        if (!memory.OpenMemory(archive, archiveSize)) return 0;
        haveFile = archiveFile != nullptr && file.OpenMemory(archive, archiveSize, archiveFile) != 0;
        return 1;
    }
    void Close() {
        memory.Close();
        file.Close();
    }
    // The reader that walks the directory. The directory comes from memory either way;
    // each item's local header, whose extended times its record takes, from the file when
    // there is one: those times are only ever set on the user's files. A local header
    // there that does not match the directory fails its item, as in a damaged archive.
    ArchiveReader& Walker() { return haveFile ? file : memory; }
};

// What the administrator token acts on (the uninstaller's digest, the manifest, the
// application's version) comes from memory only. Every other item is the user's token's
// to write into the user's folders: it is read from the file when there is one, and from
// memory when what the file gave did not come out whole.
bool Extract(Readers& readers, const ItemRecord& record, const wchar_t* target, unsigned char (*digest)[32] = nullptr,
             std::string* copy = nullptr) {
    if (readers.haveFile && digest == nullptr && copy == nullptr && readers.file.ExtractRecord(record, target)) {
        return true;
    }
    return readers.memory.ExtractRecord(record, target, digest, copy) != 0;
}

bool Extract(Readers& readers, FileJob& job) {
    return Extract(readers, job.record, job.target.c_str(), job.hashed ? &job.digest : nullptr,
                   job.kept ? &job.bytes : nullptr);
}

void WriteJobs(Readers& readers, JobQueue& queue) {
    const LONG count = static_cast<LONG>(queue.jobs->size());
    for (LONG at = InterlockedIncrement(&queue.next) - 1; at < count; at = InterlockedIncrement(&queue.next) - 1) {
        FileJob& job = (*queue.jobs)[static_cast<size_t>(at)];
        job.written = Extract(readers, job);
    }
}

// A second thread with readers of its own; one that cannot open the archive takes no job.
DWORD WINAPI WriteJobsThread(LPVOID parameter) {
    JobQueue& queue = *static_cast<JobQueue*>(parameter);
    // A thread starts with the process's token: the user's work needs the user's.
    ScopedImpersonation asUser(processUserToken);
    if (!asUser.Ok()) return 0;  // takes no job: the other thread writes them all
    TraceIdentity(trace::kUnpack);
    Readers readers;
    if (readers.Open(queue.archive, queue.archiveSize, queue.file)) WriteJobs(readers, queue);
    return 0;
}

// The folders between targetDir and path that an item made or passes through, each once.
void NoteFolders(const std::wstring& path, size_t rootLength, std::unordered_set<std::wstring>& noted,
                 std::vector<std::wstring>* unpacked) {
    if (unpacked == nullptr) return;
    for (size_t at = path.find(L'\\', rootLength + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        std::wstring folder = path.substr(0, at);
        if (noted.insert(folder).second) unpacked->push_back(std::move(folder));
    }
}

// Takes one file item's outcome into the call's results: an error line when it was not
// written whole; otherwise its path (and its folders) into unpacked and its length into
// totals. true when it was written.
bool NoteWritten(const std::wstring& target, const ItemRecord& record, bool written, size_t rootLength,
                 std::unordered_set<std::wstring>& notedFolders, std::vector<std::wstring>* unpacked,
                 UnpackTotals* totals) {
    if (!written) {
        LogFormat(L"[err] 解压失败%s", target);
        return false;
    }
    NoteFolders(target, rootLength, notedFolders, unpacked);
    if (unpacked != nullptr) unpacked->push_back(target);
    if (totals != nullptr) {
        totals->files.push_back(target);
        const std::wstring folded = FoldPath(target);
        totals->fileLengths[folded] = record.size;
        totals->fileCrcs[folded] = record.crc;
    }
    return true;
}

}  // namespace

std::wstring unpackedUninstallerDigest;
std::string unpackedApplicationVersion;


int UnpackArchive(const wchar_t* targetDir, const wchar_t* archivePath, const void* archive, uint64_t archiveSize,
                  std::vector<std::wstring>* unpacked, UnpackTotals* totals, const MayDeferFile& mayDefer,
                  const ArchiveFile* file) {
    unpackedUninstallerDigest.clear();
    unpackedApplicationVersion.clear();
    if (totals != nullptr) {
        totals->manifest.clear();
        totals->manifestWhole = false;
        totals->deferred.clear();
    }
    if (targetDir == nullptr) return 0;
    const std::wstring uninstaller = FoldPath(std::wstring(targetDir) + L"\\Varnu\\" + kUninstallerExe);
    const std::wstring manifest = FoldPath(std::wstring(targetDir) + L"\\Varnu\\" + kManifestFile);
    const std::wstring application = FoldPath(std::wstring(targetDir) + L"\\Varnu\\" + kApplicationExe);
    Readers readers;
    if (!readers.Open(archive, archiveSize, file)) {
        LogFormat(L"[err] 安装包无法打开%s", archivePath);
        return 0;
    }
    ArchiveReader& reader = readers.Walker();
    const size_t rootLength = wcslen(targetDir);
    const int count = reader.GetItemCount();
    int whole = 1;
    std::unordered_set<std::wstring> notedFolders;

    // First, in directory order: every name checked, every folder made, the files to
    // write listed. Every item is tried, so that each bad one gets its line; only a
    // damaged directory ends the walk, since no later item can be reached.
    std::vector<FileJob> jobs;
    std::vector<FileJob> later;  // a target named again: written after the first, in order
    std::unordered_set<std::wstring> targets;
    std::wstring ensuredFolder;
    unsigned long long fileBytes = 0;
    uint64_t firstRecord = 0;
    uint64_t walkedEnd = 0;
    for (int index = 0; index < count; ++index) {
        FileJob job;
        if (!reader.GetItemRecord(index, &job.record)) {
            LogFormat(L"[err] 无法读取安装包项%s 项%d", archivePath, index);
            whole = 0;
            if (reader.IsDirectoryDamaged()) break;
            continue;
        }
        if (index == 0) firstRecord = job.record.directoryOffset;
        walkedEnd = job.record.directoryOffset + job.record.directoryLength;
        const ArchiveItem& item = job.record.item;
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
            NoteFolders(targetPath, rootLength, notedFolders, unpacked);
            if (unpacked != nullptr && notedFolders.insert(targetPath).second) unpacked->push_back(targetPath);
            continue;
        }
        if (item.attributes & FILE_ATTRIBUTE_DIRECTORY) {  // a folder by its attributes only
            EnsureDirectoryChain(targetPath, rootLength);
            NoteFolders(targetPath, rootLength, notedFolders, unpacked);
            if (unpacked != nullptr) unpacked->push_back(targetPath);
            continue;
        }
        job.target = targetPath;
        job.hashed = FoldPath(job.target) == uninstaller;
        job.kept = (totals != nullptr && FoldPath(job.target) == manifest) || FoldPath(job.target) == application;
        fileBytes += job.record.size;
        const bool first = targets.insert(FoldPath(job.target)).second;
        if (first && totals != nullptr && mayDefer && !job.hashed && !job.kept) {
            DeferredFile file;
            file.target = job.target;
            file.index = index;
            file.length = job.record.size;
            file.attributes = job.record.item.attributes;
            file.lastWriteTime = job.record.item.lastWriteTime;
            file.crc = job.record.crc;
            if (mayDefer(file)) {
                totals->deferred.push_back(std::move(file));
                continue;
            }
        }
        EnsureFolderOf(job.target, rootLength, ensuredFolder);
        (first ? jobs : later).push_back(std::move(job));
    }
    // A target named again is written from its last item: none of its items waits.
    if (!later.empty() && totals != nullptr && !totals->deferred.empty()) {
        std::unordered_set<std::wstring> again;
        for (const FileJob& job : later) again.insert(FoldPath(job.target));
        std::vector<DeferredFile> waiting;
        for (DeferredFile& file : totals->deferred) {
            if (again.count(FoldPath(file.target)) != 0) continue;
            waiting.push_back(std::move(file));
        }
        totals->deferred.swap(waiting);
    }

    // A short count, or a directory that does not end where the end record says, leaves
    // members out that the walk never saw.
    if (whole && !reader.IsWholeDirectory(static_cast<uint64_t>(count), firstRecord, walkedEnd)) {
        LogFormat(L"[err] 安装包目录不完整%s", archivePath);
        whole = 0;
    }
    if (totals != nullptr) totals->fileBytes = fileBytes;
    if (fileBytes > FreeBytesAt(targetDir)) {
        LogFormat(L"[err] 磁盘空间不足%s,未改动原有安装", targetDir);
        if (totals != nullptr) totals->noRoom = true;
        return 0;
    }

    // Then the data, on two threads, each with its own reader of the same bytes.
    JobQueue queue;
    queue.archive = archive;
    queue.archiveSize = archiveSize;
    queue.file = file;
    queue.jobs = &jobs;
    {
        ScopedHandle helper(jobs.size() > 1 ? CreateThread(nullptr, 0, WriteJobsThread, &queue, 0, nullptr) : nullptr);
        WriteJobs(readers, queue);
        if (helper.Valid()) WaitForSingleObject(helper.Get(), INFINITE);
    }
    for (FileJob& job : later) job.written = Extract(readers, job);
    readers.Close();

    for (const std::vector<FileJob>* list : {&jobs, &later}) {
        for (const FileJob& job : *list) {
            // The last member written to the uninstaller's name is the file there; one
            // that failed was removed again, and with it any digest of an earlier one.
            if (job.hashed) unpackedUninstallerDigest = job.written ? DigestHex(job.digest) : std::wstring();
            // The manifest and the application's version, under the same rule.
            if (job.kept && FoldPath(job.target) == manifest) {
                totals->manifest = job.written ? std::move(job.bytes) : std::string();
                totals->manifestWhole = job.written;
            } else if (job.kept) {
                char version[260] = {};
                const bool read = job.written && GetImageVersionText(job.bytes.data(), job.bytes.size(), version);
                unpackedApplicationVersion = read ? version : "";
            }
            if (!NoteWritten(job.target, job.record, job.written, rootLength, notedFolders, unpacked, totals)) {
                whole = 0;
            }
        }
    }
    return whole;
}

int UnpackDeferred(const wchar_t* targetDir, const void* archive, uint64_t archiveSize,
                   const std::vector<DeferredFile>& files, std::vector<std::wstring>* unpacked, UnpackTotals* totals,
                   const ArchiveFile* file) {
    if (files.empty()) return 1;
    Readers readers;
    if (targetDir == nullptr || !readers.Open(archive, archiveSize, file)) return 0;
    ArchiveReader& reader = readers.Walker();
    const size_t rootLength = wcslen(targetDir);
    std::unordered_set<std::wstring> notedFolders;
    std::wstring ensuredFolder;
    int whole = 1;
    for (const DeferredFile& file : files) {
        ItemRecord record;
        bool written = reader.GetItemRecord(file.index, &record) != 0;
        if (written) {
            EnsureFolderOf(file.target, rootLength, ensuredFolder);
            written = Extract(readers, record, file.target.c_str());
        }
        if (!NoteWritten(file.target, record, written, rootLength, notedFolders, unpacked, totals)) whole = 0;
    }
    return whole;
}
