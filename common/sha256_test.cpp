// SHA-256 through CNG: the published test vectors, over memory, in pieces on several threads
// at once, and over a file read through a handle that keeps others from changing it.
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/handles.h"
#include "tests/support/test_support.h"

namespace {

struct Vector {
    std::string data;
    const wchar_t* digest;
};

// The lengths matter. The 56-byte text leaves no room in its 64-byte block for the padding byte
// and the 8-byte length, so a second block is needed. The million bytes exceed Sha256File's 64 KiB
// buffer and take 16 reads with data, the last of 16960 bytes.
const Vector kVectors[] = {
    {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     L"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), L"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, GivesThePublishedDigestsForMemoryAndFiles) {
    const std::wstring dir = MakeTestDir(L"sha256");
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(testing::Message() << "length " << v.data.size());
        unsigned char digest[32] = {};
        ASSERT_EQ(Sha256Bytes(v.data.data(), v.data.size(), digest), 1);
        EXPECT_EQ(DigestHex(digest), v.digest);

        // The same bytes in pieces of uneven sizes, as an unpacked file streams by.
        Sha256Stream stream;
        // Pieces grow as 1, 4, 13, 40 and so on, with the last one clipped. The 56-byte text goes
        // in as 1, 4, 13 and 38 bytes. The empty text gets no Add at all, so Finish is also tried
        // on an untouched stream.
        for (size_t at = 0, piece = 1; at < v.data.size(); at += piece, piece = piece * 3 + 1) {
            ASSERT_EQ(stream.Add(v.data.data() + at, std::min(piece, v.data.size() - at)), 1);
        }
        unsigned char streamed[32] = {};
        ASSERT_EQ(stream.Finish(streamed), 1);
        EXPECT_EQ(DigestHex(streamed), v.digest);

        const std::wstring path = dir + L"\\data.bin";
        // Each round writes the same path. A locked handle left from the round before would deny
        // that, so the handle is local to the loop body.
        ASSERT_TRUE(WriteFileBytes(path, v.data));
        ScopedHandle file(OpenFileLocked(path.c_str()));
        ASSERT_TRUE(file.Valid());
        unsigned char fromFile[32] = {};
        ASSERT_EQ(Sha256File(file.Get(), fromFile), 1);
        EXPECT_EQ(DigestHex(fromFile), v.digest);
    }
}

struct ThreadDigest {
    // Points into kVectors, which outlives the threads. The digest beside it is written by one
    // thread and read by the test only after that thread has ended.
    const Vector* vector;
    std::wstring digest;
};

// Reports through the exit code: 0 once the digest is stored in the job, 1 when Add or Finish
// failed, in which case the job's digest stays empty.
DWORD WINAPI DigestOnThread(LPVOID argument) {
    ThreadDigest* job = static_cast<ThreadDigest*>(argument);
    Sha256Stream stream;
    const std::string& data = job->vector->data;
    // Small pieces keep a thread busy with many calls, 245 for the million bytes, so that the
    // streams have a chance to interleave.
    for (size_t at = 0; at < data.size(); at += 4096) {
        if (!stream.Add(data.data() + at, std::min<size_t>(4096, data.size() - at))) return 1;
    }
    unsigned char digest[32] = {};
    if (!stream.Finish(digest)) return 1;
    job->digest = DigestHex(digest);
    return 0;
}

// The unpacking hashes on several threads at once, all through the process's one
// provider, which the first of them to ask opens.
TEST(Sha256, StreamsOnSeveralThreadsAtOnceKeepTheirOwnDigests) {
    std::vector<ThreadDigest> jobs;
    // Two rounds over the four vectors give eight jobs, with each input hashed by two threads. The
    // list is complete before the first thread starts, because a later push_back could move the
    // jobs whose addresses the threads hold.
    for (int round = 0; round < 2; ++round) {
        for (const Vector& v : kVectors) jobs.push_back(ThreadDigest{&v, std::wstring()});
    }
    std::vector<ScopedHandle> threads;
    for (ThreadDigest& job : jobs) {
        threads.emplace_back(CreateThread(nullptr, 0, DigestOnThread, &job, 0, nullptr));
        ASSERT_TRUE(threads.back().Valid());
    }
    for (ScopedHandle& thread : threads) {
        // The wait must come before the digests are read below; the limit of one minute turns a
        // hang into a failure.
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        ASSERT_TRUE(GetExitCodeThread(thread.Get(), &code));
        EXPECT_EQ(code, 0u);
    }
    for (const ThreadDigest& job : jobs) {
        EXPECT_EQ(job.digest, job.vector->digest) << "length " << job.vector->data.size();
    }
}

TEST(Sha256, LockedFileCannotBeChangedMovedOrDeleted) {
    const std::wstring dir = MakeTestDir(L"sha256-locked");
    const std::wstring path = dir + L"\\uninst.exe";
    ASSERT_TRUE(WriteFileBytes(path, "ours"));
    ScopedHandle file(OpenFileLocked(path.c_str()));
    ASSERT_TRUE(file.Valid());
    // Deleting and renaming both need delete access to the file, which the locked handle does not
    // share.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(MoveFileExW(path.c_str(), (dir + L"\\aside.exe").c_str(), 0));
    // This open shares everything itself, so its refusal can come only from the locked handle's
    // share mode.
    ScopedHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer.Valid());
    // Readers are still welcome: the process loader is one.
    ScopedHandle reader(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader.Valid());
    unsigned char digest[32] = {};
    // The result of a failed OpenFileLocked can be passed on directly: it gives 0 before anything
    // is read.
    EXPECT_EQ(Sha256File(INVALID_HANDLE_VALUE, digest), 0);
}

}  // namespace
