// Helpers shared by the unit and end-to-end tests that run under Wine: scratch folders,
// file contents, the build's helper programs.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// A Unix path of the build tree as Wine sees it (drive Z: maps the root).
std::wstring UnixToWindowsPath(const std::string& unixPath);

// Full path of a helper program built into the folder that VARNU_TEST_HELPERS names.
std::wstring TestHelper(const wchar_t* exeName);

// A fresh, empty folder %TEMP%\varnu-tests\<name>; whatever was there is removed.
std::wstring MakeTestDir(const std::wstring& name);

// Removes a folder tree without any of the product's guards (test scratch only).
void RemoveTestTree(const std::wstring& path);

// The paths scheduled for deletion at the next restart (MOVEFILE_DELAY_UNTIL_REBOOT with
// no target), in the order the system will delete them, without the "\\??\\" prefix.
std::vector<std::wstring> PendingDeletions();

bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);

// A shell folder of the test process's user (CSIDL_*), as the programs under test see it;
// empty when the shell cannot name it.
std::wstring SpecialFolder(int csidl);

struct ShellLinkInfo {
    std::wstring target;
    std::wstring arguments;
    std::wstring workingDirectory;
    std::wstring description;
    std::wstring iconPath;
    int iconIndex = -1;
};
// Loads a .lnk file through IShellLinkW; false when it cannot be loaded.
bool ReadShellLink(const std::wstring& path, ShellLinkInfo& info);

// Starts a command line; the caller owns the process handle.
// With asUser, the process gets that primary token (CreateProcessAsUserW).
HANDLE StartProcess(const std::wstring& commandLine, HANDLE asUser = nullptr);

// The whole image path of an opened process; empty when it cannot be read.
std::wstring ImagePath(HANDLE process);

// Opens (to wait on it) a process whose executable is path, found by its image name
// alone: one created suspended has no module list to be found by yet. Null when none.
HANDLE OpenProcessByImage(const std::wstring& path);

// The ids of the processes listed now.
std::vector<DWORD> ListedProcessIds();

// The processes listed now that were not in before and are not known to run another
// program than exeName: those whose image name cannot be read count (under Wine a
// process whose creation was cut short has none). Each is terminated where it can be.
std::vector<DWORD> NewProcessesRunning(const std::vector<DWORD>& before, const wchar_t* exeName);

// A helper program (hold_file, idle) that runs until stopped. Start runs
// "<exe>" <arguments> <eventName> and waits until the program reports it is ready.
class HelperProcess {
public:
    HelperProcess() = default;
    ~HelperProcess() { Stop(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    bool Start(const std::wstring& exePath, const std::wstring& arguments, const std::wstring& eventName,
               HANDLE asUser = nullptr);
    DWORD Id() const { return process_ != nullptr ? GetProcessId(process_) : 0; }
    // Signals the program to end and waits for it (up to 10 s).
    void Stop();

private:
    HANDLE process_ = nullptr;
    HANDLE quit_ = nullptr;
};

// A junction, or else a directory symbolic link, at link pointing to target; false when
// the platform can make neither (Wine cannot).
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);
