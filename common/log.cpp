// Debug-output lines.
#include "log.h"

namespace {
// Borrowed from the caller; null means no capture. Captured lines still go on to the debug output
// and the sink.
std::vector<std::wstring>* capture = nullptr;
void (*sink)(const wchar_t* line) = nullptr;
// Lines from several threads reach the debug output and the sink in one order.
SRWLOCK lineLock = SRWLOCK_INIT;
thread_local std::vector<std::wstring>* heldLines = nullptr;
}  // namespace

// Null ends the holding. Held lines stay in the caller's vector; nothing here sends them on.
void HoldThreadLines(std::vector<std::wstring>* held) { heldLines = held; }

void SetLogCapture(std::vector<std::wstring>* lines) { capture = lines; }

void SetLogSink(void (*lineSink)(const wchar_t* line)) {
    // Waits for a LogText call in progress, so the old sink is no longer running once this
    // returns.
    AcquireSRWLockExclusive(&lineLock);
    sink = lineSink;
    ReleaseSRWLockExclusive(&lineLock);
}

void LogText(const wchar_t* line) {
    if (heldLines != nullptr) {
        heldLines->push_back(line);
        return;
    }
    AcquireSRWLockExclusive(&lineLock);
    if (capture != nullptr) capture->push_back(line);
    OutputDebugStringW(line);
    // Runs under lineLock, which is not recursive: a sink that logs on this thread without held
    // lines, or calls SetLogSink, would deadlock.
    if (sink != nullptr) sink(line);
    ReleaseSRWLockExclusive(&lineLock);
}

void LogApiError(DWORD error, const wchar_t* function, int line, const wchar_t* module) {
    // The cast matches %d, so codes above 0x7FFFFFFF print as negative: 5 gives 5, 0x80070005
    // gives -2147024891.
    LogFormat(L"[err=%d] 函数%s 行 %d 代码文件 %s", static_cast<int>(error),
              function, line, module);
}

void LogFileError(DWORD error, const wchar_t* path, int line, const wchar_t* module) {
    LogFormat(L"[err=%d] 文件错误%s 行 %d 代码文件 %s",
              static_cast<int>(error), path, line, module);
}

void LogAttributeError(DWORD error, const wchar_t* path, int line, const wchar_t* module) {
    LogFormat(L"[err=%d] 修改属性失败%s 行 %d 代码文件 %s",
              static_cast<int>(error), path, line, module);
}
