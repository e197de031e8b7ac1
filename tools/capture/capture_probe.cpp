// Test program for the capture tool: Chinese debug strings in both forms, a line ending
// in CR LF, a first-chance exception its own handler must see, exit code 7.
#include <windows.h>

namespace {

const DWORD kProbeException = 0xE0564E55;

LONG CALLBACK ProbeHandler(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != kProbeException) return EXCEPTION_CONTINUE_SEARCH;
    OutputDebugStringW(L"探针异常已由程序处理");
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

int wmain() {
    OutputDebugStringW(L"[Info] 宽字符：中文日志行");
    // "窄字符：GBK日志行" in code page 936.
    OutputDebugStringA("\xd5\xad\xd7\xd6\xb7\xfb\xa3\xba" "GBK" "\xc8\xd5\xd6\xbe\xd0\xd0");
    OutputDebugStringW(L"行尾换行\r\n");
    AddVectoredExceptionHandler(1, ProbeHandler);
    RaiseException(kProbeException, 0, 0, nullptr);
    OutputDebugStringW(L"结束");
    return 7;
}
