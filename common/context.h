// The process-wide installation context: the directories every step works with,
// the update flag, the single-instance mutex and the install worker's lock. The entry
// fills it before the worker starts; afterwards it is only read.
#pragma once
#include <windows.h>

#include <string>

struct InstallContext {
    std::wstring installDir;   // where the application and uninstall.xml live
    std::wstring tempDir;      // the user's temporary directory, no trailing separator
    // The folder this run made in tempDir for the archive and the tree unpacked from it
    // (run_folder.h); empty until it is made and once it is removed. Staged paths are
    // built from it, never from tempDir: whatever else is there is not the run's.
    std::wstring stagingDir;
    std::wstring userDataDir;  // destination of "$USERDATADIR$" file items
};

extern InstallContext installContext;
extern std::wstring updateFlag;         // "-update" in update mode, else empty
extern HANDLE instanceMutex;            // "InstallWnd", kept until process exit
extern CRITICAL_SECTION installLock;    // held by the install worker

// Sets installDir and userDataDir to %APPDATA%\Varnu and tempDir to the temporary path
// without its trailing separator. Values are kept whole, never cut: a value too long for
// the 260-character path buffers makes every path built from it fail cleanly later.
void InitContextPaths();
