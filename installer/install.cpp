// The installer's entry: single-instance guard, context, payload, one install worker,
// then the launch of the installed application. Every path returns 0.
#include <windows.h>
#include <objbase.h>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/process.h"
#include "common/removal.h"
#include "common/system_dll.h"
#include "common/text.h"
#include "installer/command_line.h"
#include "installer/payload.h"
#include "installer/worker.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    RestrictDllSearch();

    instanceMutex = CreateMutexW(nullptr, TRUE, L"InstallWnd");
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;

    updateFlag = ReadUpdateFlag(commandLine);
    CoInitialize(nullptr);
    EnableDebugPrivilege();
    InitContextPaths();

    CreateDirectoryW(installContext.userDataDir.c_str(), nullptr);
    if (!PathExists(installContext.tempDir.c_str())) {
        CreateDirectoryW(installContext.tempDir.c_str(), nullptr);
    }

    if (!ExtractPayload()) {
        CleanTempArea();
        CoUninitialize();
        return 0;
    }

    const bool updating = lstrcmpiW(updateFlag.c_str(), L"-update") == 0;
    std::wstring dir;
    if (updating && FindDirArgument(commandLine, dir)) installContext.installDir = dir;

    InitializeCriticalSection(&installLock);
    {
        ScopedHandle worker(CreateThread(nullptr, 0, InstallWorker, nullptr, 0, nullptr));
        if (worker.Valid()) WaitForSingleObject(worker.Get(), INFINITE);
    }

    wchar_t launchPath[kPathChars] = {};
    if (FormatText(launchPath, L"%s\\%s", installContext.installDir, L"Varnu.exe")) {
        LaunchProgram(launchPath, updating ? updateFlag.c_str() : L"");
    }

    DeleteCriticalSection(&installLock);
    CoUninitialize();
    return 0;
}
