// The log file: line format, opening without following links, rotation, and the lines a
// run logs before and after its file is opened.
#include "common/log_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
    SYSTEMTIME t = {};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    return t;
}

// Month 3 becomes "03" and 7 ms becomes "007". In the second row \r and \n are replaced one by
// one, so "\r\n" leaves two blanks and the lone "\n" one. An empty line still keeps the blank
// after the stamp.
TEST(FormatLogFileLine, StampsEachLineAndKeepsItOneLine) {
    const struct {
        SYSTEMTIME time;
        const wchar_t* line;
        std::string expected;
    } cases[] = {
        {Time(2024, 3, 7, 9, 5, 2, 7), L"[Info] 卸载完成", "2024-03-07 09:05:02.007 [Info] \xE5\x8D\xB8\xE8\xBD\xBD\xE5\xAE\x8C\xE6\x88\x90\r\n"},
        {Time(1999, 12, 31, 23, 59, 59, 999), L"a\r\nb\nc", "1999-12-31 23:59:59.999 a  b c\r\n"},
        {Time(2030, 1, 1, 0, 0, 0, 0), L"", "2030-01-01 00:00:00.000 \r\n"},
        {Time(2024, 1, 1, 0, 0, 0, 0), L"😀 한글", "2024-01-01 00:00:00.000 \xF0\x9F\x98\x80 \xED\x95\x9C\xEA\xB8\x80\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatLogFileLine(c.time, c.line), c.expected);
}

// The rotation test needs a folder without run.log: a leftover would be renamed to run.1.log by
// its first call, and the check that nothing was rotated would fail.
class LogFileTest : public testing::Test {
protected:
    void SetUp() override { dir_ = MakeTestDir(L"log_file"); }
    std::wstring dir_;
};

// Appending: each handle writes at the end, whoever wrote last.
TEST_F(LogFileTest, OpensForAppendingAndRotatesWhenAsked) {
    const std::wstring path = dir_ + L"\\run.log";
    const std::wstring previous = dir_ + L"\\run.1.log";
    const auto append = [&](const wchar_t* rotateTo, const std::string& bytes) {
        HANDLE file = OpenLogFile(path.c_str(), rotateTo);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        CloseHandle(file);
    };
    append(previous.c_str(), "first");  // nothing to rotate yet
    EXPECT_FALSE(FileExists(previous));
    // With no rename, CREATE_NEW finds the name taken, so OpenLogFile falls back to OPEN_EXISTING
    // and the bytes land after "first".
    append(nullptr, " more");
    EXPECT_EQ(ReadFileBytes(path), "first more");

    append(previous.c_str(), "second");
    EXPECT_EQ(ReadFileBytes(previous), "first more");
    EXPECT_EQ(ReadFileBytes(path), "second");
    append(previous.c_str(), "third");  // two files at most
    EXPECT_EQ(ReadFileBytes(previous), "second");
    EXPECT_EQ(ReadFileBytes(path), "third");

    // Two handles at once, as a refused run beside the run at work.
    HANDLE a = OpenLogFile(path.c_str(), nullptr);
    HANDLE b = OpenLogFile(path.c_str(), nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(a, "A", 1, &written, nullptr);
    WriteFile(b, "B", 1, &written, nullptr);
    // Append access puts a write at the current end, whatever the handle wrote before: behind the
    // 5 bytes of "third" come A at offset 5, B at 6 and A at 7.
    WriteFile(a, "A", 1, &written, nullptr);
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(ReadFileBytes(path), "thirdABA");
}

TEST_F(LogFileTest, RefusesWhatIsNotAPlainFile) {
    const std::wstring target = dir_ + L"\\target.ini";
    ASSERT_TRUE(WriteFileBytes(target, "keep"));
    const std::wstring hardLink = dir_ + L"\\hard.log";
    // The second name raises the link count to 2, which IsPlainFile refuses once the file is open.
    ASSERT_TRUE(CreateHardLinkW(hardLink.c_str(), target.c_str(), nullptr));
    const std::wstring folder = dir_ + L"\\folder.log";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    for (const std::wstring& path : {hardLink, folder}) {
        SCOPED_TRACE(WideToUtf8(path));
        EXPECT_EQ(OpenLogFile(path.c_str(), nullptr), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(ReadFileBytes(target), "keep");
    // Renaming the hard link away for a new file leaves the target alone as well.
    HANDLE rotated = OpenLogFile(hardLink.c_str(), (dir_ + L"\\hard.1.log").c_str());
    ASSERT_NE(rotated, INVALID_HANDLE_VALUE);
    CloseHandle(rotated);
    // The rename moved the second name to hard.1.log, so hard.log is a new file with one link. It
    // is empty because StartRunLog writes the UTF-8 mark, not OpenLogFile.
    EXPECT_EQ(ReadFileBytes(hardLink), "");
    EXPECT_EQ(ReadFileBytes(target), "keep");

    const std::wstring link = dir_ + L"\\link.log";
    // The skip has to come before the link checks: with nothing at that name, OpenLogFile would
    // create link.log and succeed.
    if (!MakeFolderLink(link, dir_)) GTEST_SKIP() << "this platform makes neither junctions nor symbolic links";
    EXPECT_EQ(OpenLogFile(link.c_str(), nullptr), INVALID_HANDLE_VALUE);
    // The reparse check runs before MoveFileExW, so asking for rotation must not move the link
    // away either.
    EXPECT_EQ(OpenLogFile(link.c_str(), (dir_ + L"\\link.1.log").c_str()), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(IsDirectory(link));
}

TEST_F(LogFileTest, TheRunLogHasTheLinesLoggedBeforeAndAfterItOpened) {
    std::vector<std::wstring> debug;
    SetLogCapture(&debug);
    HoldLogLines();
    LogText(L"[Info] before");
    const std::wstring path = dir_ + L"\\run.log";
    // A given path is opened without rotation, so the base name and the true have no effect here.
    ASSERT_EQ(StartRunLog(path.c_str(), L"unused", true), 1);
    LogText(L"[Info] after 安装");
    // A file that cannot be opened: one debug line, and logging goes on without a file.
    EXPECT_EQ(StartRunLog((dir_ + L"\\missing\\run.log").c_str(), L"unused", true), 0);
    LogText(L"[Info] not in any file");
    SetLogCapture(nullptr);

    // In order: before, after, the failure line, and the line logged without a file.
    ASSERT_EQ(debug.size(), 4u);
    EXPECT_EQ(debug[2].rfind(L"[err=3] 无法打开日志文件" + dir_ + L"\\missing\\run.log", 0), 0u) << WideToUtf8(debug[2]);
    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0);
    std::vector<std::string> lines;
    // Starts behind the 3-byte mark. The npos check also keeps the loop finite: npos + 2 wraps to
    // 1, so an unterminated last line would be scanned again and again.
    for (size_t at = 3; at < bytes.size();) {
        const size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    // The failed StartRunLog gave up the open file and removed the sink, so the last two debug
    // lines are missing here.
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The stamp takes 24 bytes: 10 for the date, 12 for the time with milliseconds, and two
        // blanks.
        ASSERT_GT(lines[i].size(), 24u);
        EXPECT_EQ(lines[i].substr(24), WideToUtf8(debug[i]));
    }
}

}  // namespace
