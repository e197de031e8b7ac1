// Debug-output lines.
#include "log.h"

namespace {
std::vector<std::wstring>* capture = nullptr;
}

void SetLogCapture(std::vector<std::wstring>* lines) { capture = lines; }

void LogText(const wchar_t* line) {
    if (capture != nullptr) capture->push_back(line);
    OutputDebugStringW(line);
}

void LogApiError(DWORD error, const wchar_t* function, int line, const wchar_t* module) {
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
