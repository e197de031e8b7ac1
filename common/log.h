// Progress and error lines on the debugger output channel: one OutputDebugStringW call
// per line, no line break, no time stamp. Lines longer than a buffer are cut. A sink
// (the log file, log_file.h) may receive each line as well, in the same order.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "text.h"

void LogText(const wchar_t* line);

template <class... A>
void LogFormat(const wchar_t* format, const A&... args) {
    wchar_t line[kPathChars];
    const FormatArg list[sizeof...(A) + 1] = {FormatArg(args)..., FormatArg(0)};
    FormatTextArgs(line, kPathChars, format, list, sizeof...(A), true);
    LogText(line);
}

// "[err=%d] 函数<function> 行 %d 代码文件 %s": a failed system call.
void LogApiError(DWORD error, const wchar_t* function, int line, const wchar_t* module);
// "[err=%d] 文件错误%s 行 %d 代码文件 %s": a failed file operation.
void LogFileError(DWORD error, const wchar_t* path, int line, const wchar_t* module);
// "[err=%d] 修改属性失败%s 行 %d 代码文件 %s": attributes could not be changed.
void LogAttributeError(DWORD error, const wchar_t* path, int line, const wchar_t* module);

// Each source file names itself as compiled: static const wchar_t kModule[] = L"..\\common\\files";
// The error code is read first, before anything else can change it.
#define LOG_API_ERROR(function) LogApiError(GetLastError(), function, __LINE__, kModule)
#define LOG_FILE_ERROR(path) LogFileError(GetLastError(), path, __LINE__, kModule)
#define LOG_ATTRIBUTE_ERROR(path) LogAttributeError(GetLastError(), path, __LINE__, kModule)
// Registry and COM calls return their status and do not set the last error: the line
// carries the status the call returned (a Win32 code, or an HRESULT).
#define LOG_STATUS_ERROR(function, status) \
    LogApiError(static_cast<DWORD>(status), function, __LINE__, kModule)

// Lines the calling thread logs from now on are kept in held instead of logged (null
// ends that), so that work done beside another step can log its lines afterwards, in
// their place.
void HoldThreadLines(std::vector<std::wstring>* held);

// A second destination for every line, or null for none. It is called under the lock
// that orders the debug output, so it sees lines in that order, and must not log.
void SetLogSink(void (*sink)(const wchar_t* line));

// Tests collect the lines of the calling process here as well; null switches it off.
void SetLogCapture(std::vector<std::wstring>* lines);
