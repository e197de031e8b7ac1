// The log file sink behind LogText.
#include "log_file.h"

#include <vector>

#include "common/handles.h"
#include "common/log.h"

namespace {

// Guards the file and the held lines; taken inside LogText's own lock, never around a
// LogText call.
SRWLOCK fileLock = SRWLOCK_INIT;
ScopedHandle logFile;
bool holding = false;
std::vector<std::string> held;

// Appends value with at least digits digits, zero-padded.
void AppendNumber(std::string& text, unsigned value, int digits) {
    char reversed[12];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 12);
    while (n < digits && n < 12) reversed[n++] = '0';
    while (n > 0) text += reversed[--n];
}

bool WriteBytes(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// The sink LogText calls with every line. Each line goes to the system in one write:
// nothing waits in this process, so a run that is killed loses no line it logged.
void WriteLogLine(const wchar_t* line) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string bytes = FormatLogFileLine(now, line);
    AcquireSRWLockExclusive(&fileLock);
    if (logFile.Valid()) {
        WriteBytes(logFile.Get(), bytes);
    } else if (holding) {
        held.push_back(bytes);
    }
    ReleaseSRWLockExclusive(&fileLock);
}

// Not a link of any kind: the attributes of the name, then of what was opened.
bool IsPlainFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           info.nNumberOfLinks <= 1;
}

}  // namespace

std::string FormatLogFileLine(const SYSTEMTIME& time, const wchar_t* line) {
    std::string text;
    AppendNumber(text, time.wYear, 4);
    text += '-';
    AppendNumber(text, time.wMonth, 2);
    text += '-';
    AppendNumber(text, time.wDay, 2);
    text += ' ';
    AppendNumber(text, time.wHour, 2);
    text += ':';
    AppendNumber(text, time.wMinute, 2);
    text += ':';
    AppendNumber(text, time.wSecond, 2);
    text += '.';
    AppendNumber(text, time.wMilliseconds, 3);
    text += ' ';
    std::wstring body = line != nullptr ? line : L"";
    for (wchar_t& c : body) {
        if (c == L'\r' || c == L'\n') c = L' ';
    }
    return text + WideToUtf8(body) + "\r\n";
}

HANDLE OpenLogFile(const wchar_t* path, const wchar_t* previous) {
    // A link at path is refused before anything is renamed or opened through it.
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    // A rename moves a link itself, never its target. A file held open without delete
    // sharing stays and is appended to.
    if (previous != nullptr) MoveFileExW(path, previous, MOVEFILE_REPLACE_EXISTING);
    // Append access only: each write lands at the end, also when another run appends to
    // the same file. A new file is made only where no name exists, so a link placed
    // there, dangling or not, is never followed to create its target; an existing one
    // is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and refused below.
    const DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE file = CreateFileW(path, access, share, nullptr, CREATE_NEW, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        file = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return file;
    if (!IsPlainFile(file)) {
        CloseHandle(file);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

int DefaultLogPaths(const wchar_t* base, wchar_t (&path)[kPathChars], wchar_t (&previous)[kPathChars]) {
    wchar_t temp[kPathChars] = {};
    const DWORD n = GetTempPathW(kPathChars, temp);
    if (n == 0 || n >= static_cast<DWORD>(kPathChars)) return 0;
    if (temp[n - 1] == L'\\') temp[n - 1] = L'\0';
    return FormatText(path, L"%s\\%s.log", temp, base) && FormatText(previous, L"%s\\%s.1.log", temp, base);
}

void HoldLogLines() {
    AcquireSRWLockExclusive(&fileLock);
    holding = true;
    ReleaseSRWLockExclusive(&fileLock);
    SetLogSink(WriteLogLine);
}

int StartRunLog(const wchar_t* given, const wchar_t* base, bool rotate) {
    wchar_t path[kPathChars] = {};
    wchar_t previous[kPathChars] = {};
    const wchar_t* name = given;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_BAD_PATHNAME;
    if (given == nullptr) {
        name = base;
        if (DefaultLogPaths(base, path, previous)) {
            name = path;
            file = OpenLogFile(path, rotate ? previous : nullptr);
            error = GetLastError();
        }
    } else {
        file = OpenLogFile(given, nullptr);
        error = GetLastError();
    }

    AcquireSRWLockExclusive(&fileLock);
    logFile.Reset(file);
    if (logFile.Valid()) {
        // A new file starts with the UTF-8 mark, so editors in any code page read it.
        LARGE_INTEGER size = {};
        if (GetFileSizeEx(logFile.Get(), &size) && size.QuadPart == 0) WriteBytes(logFile.Get(), "\xEF\xBB\xBF");
        for (const std::string& line : held) WriteBytes(logFile.Get(), line);
    }
    held.clear();
    held.shrink_to_fit();
    holding = false;
    const bool open = logFile.Valid();
    ReleaseSRWLockExclusive(&fileLock);

    if (!open) {
        SetLogSink(nullptr);
        LogFormat(L"[err=%d] 无法打开日志文件%s", static_cast<int>(error), name);
    }
    return open ? 1 : 0;
}
