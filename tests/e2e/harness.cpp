// Scenario folders, installer runs under the capture loop, and the readers of what a
// run left behind.
#include "tests/e2e/harness.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>

#include "common/admin_folder.h"
#include "common/handles.h"
#include "common/run_folder.h"
#include "common/text.h"
#include "tests/support/test_support.h"
#include "tools/capture/debug_capture.h"

namespace {

// Both names are shared with the sample program. The constructor creates the started event,
// RunUntil clears it before each run and WaitForSampleStart waits on it, while StopSampleApps
// signals the quit event. Neither name contains the scenario's folder, so scenarios alive together
// in one session would share both events.
const wchar_t kStartedEvent[] = L"VarnuSampleStarted";
const wchar_t kQuitEvent[] = L"VarnuSampleQuit";

// Ignores case because it compares both paths and environment variable names, which Windows treats
// alike in any case.
bool SameName(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

// A text equal to the prefix also matches, so a caller that means "below this folder" has to pass
// the folder with a trailing backslash.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// Walks depth first and carries the path relative to the starting folder: menu.xml inside Skin is
// recorded as Skin\menu.xml. Only files are recorded, so an empty folder leaves no trace in the
// list.
void ListFilesInto(const std::wstring& folder, const std::wstring& relative, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW entry;
    ScopedFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find.Valid()) return;
    do {
        const std::wstring name = entry.cFileName;
        // Without this the recursion would enter the same folder again through "." and climb out
        // of it through "..".
        if (name == L"." || name == L"..") continue;
        const std::wstring rel = relative.empty() ? name : relative + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListFilesInto(folder + L"\\" + name, rel, files);
        } else {
            files.push_back(rel);
        }
    } while (FindNextFileW(find.Get(), &entry));
}

}  // namespace

std::wstring ProgramFromEnvironment(const wchar_t* variable) {
    wchar_t value[4096] = {};
    const DWORD n = GetEnvironmentVariableW(variable, value, 4096);
    // Zero means unset or empty; a value that does not fit returns the size it needs, which is at
    // least 4096. Both are reported as a non-fatal failure, so the caller goes on with an empty
    // path.
    if (n == 0 || n >= 4096) {
        ADD_FAILURE() << "the test environment lacks " << WideToUtf8(variable);
        return std::wstring();
    }
    std::wstring path = value;
    // A leading slash marks a Unix path, which is translated before it reaches the Windows file
    // functions.
    if (path[0] == L'/') path = UnixToWindowsPath(WideToUtf8(path));
    return path;
}

// The AppData and Temp paths are built from root_, so root_ must stay declared before them in the
// class: members are initialised in declaration order.
Scenario::Scenario(const std::wstring& name)
    : root_(MakeTestDir(name)), appData_(root_ + L"\\AppData"), temp_(root_ + L"\\Temp") {
    CreateDirectoryW(appData_.c_str(), nullptr);
    CreateDirectoryW(temp_.c_str(), nullptr);
    watched_.push_back(root_);
    // Manual reset: once signalled it stays so, and a sample that starts before anyone waits is
    // still noticed.
    startedEvent_ = CreateEventW(nullptr, TRUE, FALSE, kStartedEvent);
}

// For installations outside the scenario's root: SampleProcesses finds, and StopSampleApps ends,
// only programs below a watched folder.
void Scenario::WatchFolder(const std::wstring& folder) { watched_.push_back(folder); }

Scenario::~Scenario() {
    StopSampleApps();
    if (startedEvent_ != nullptr) CloseHandle(startedEvent_);
}

// A second call for the same name, in any case, replaces the first value, so the list holds one
// entry for each variable.
void Scenario::SetVariable(const std::wstring& name, const std::wstring& value) {
    for (auto& v : variables_) {
        if (SameName(v.first, name)) {
            v.second = value;
            return;
        }
    }
    variables_.emplace_back(name, value);
}

// Layers three sources: this process's environment, then the scenario's own folders, then the
// values from SetVariable, the later one winning. Setting "temp", for example, changes the TEMP
// entry and leaves TMP at the scenario's folder.
std::vector<wchar_t> Scenario::EnvironmentBlock() const {
    std::vector<std::pair<std::wstring, std::wstring>> overrides = {
        {L"APPDATA", appData_}, {L"TMP", temp_}, {L"TEMP", temp_}};
    for (const auto& v : variables_) {
        auto same = std::find_if(overrides.begin(), overrides.end(), [&v](const auto& o) { return SameName(o.first, v.first); });
        if (same != overrides.end()) {
            same->second = v.second;
        } else {
            overrides.push_back(v);
        }
    }

    std::vector<wchar_t> block;
    auto append = [&block](const std::wstring& entry) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    };
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* p = own; p != nullptr && *p != L'\0'; p += lstrlenW(p) + 1) {
        const std::wstring entry = p;
        // Entries such as "=C:=C:\dir" name no variable; keep them as they are.
        const size_t equals = entry.find(L'=', 1);
        // The search for the equals sign began at index 1, so "=C:=C:\dir" gives "=C:" and
        // "PATH=x" gives "PATH".
        const std::wstring name = entry.substr(0, equals);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&name](const auto& o) { return SameName(o.first, name); });
        // Overridden variables are left out here and appended below; otherwise the block would
        // hold two values for one name.
        if (!replaced) append(entry);
    }
    if (own != nullptr) FreeEnvironmentStringsW(own);
    for (const auto& o : overrides) append(o.first + L"=" + o.second);
    // Each entry ends with its own null; this extra one ends the whole block.
    block.push_back(L'\0');
    return block;
}

InstallerRun Scenario::Run(const std::wstring& program, const std::wstring& arguments) {
    return RunUntil(program, arguments, [](const std::wstring&) { return false; });
}

InstallerRun Scenario::RunUntil(const std::wstring& program, const std::wstring& arguments,
                               const std::function<bool(const std::wstring&)>& killAt) {
    // Clears a start signalled during an earlier run, so that WaitForSampleStart answers for this
    // one.
    if (startedEvent_ != nullptr) ResetEvent(startedEvent_);
    // Only the program path is quoted here; arguments are appended as given, so the caller quotes
    // those that need it.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    const std::vector<wchar_t> environment = EnvironmentBlock();
    InstallerRun run;
    run.started = RunDebuggeeUntil(commandLine, environment.data(),
                                   [&run, &killAt](const std::wstring& line) {
                                       // Recorded before killAt is asked, so the line that ends a
                                       // run is itself in run.lines.
                                       run.lines.push_back(line);
                                       return killAt(line);
                                   },
                                   run.exitCode);
    return run;
}

bool Scenario::WaitForSampleStart(DWORD milliseconds) {
    return startedEvent_ != nullptr && WaitForSingleObject(startedEvent_, milliseconds) == WAIT_OBJECT_0;
}

std::vector<std::wstring> Scenario::Launches() const { return Launches(InstallDir()); }

// Splits the log at line ends. For "a\r\nb\r\n" the start moves from 0 to 3 to 6, which is the
// size, so the final line end adds no empty entry; a last line without one is still returned.
std::vector<std::wstring> Scenario::Launches(const std::wstring& folder) {
    std::vector<std::wstring> launches;
    const std::string bytes = ReadFileBytes(folder + L"\\launch.log");
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        launches.push_back(Utf8ToWide(bytes.substr(start, end - start)));
        start = end + 2;
    }
    return launches;
}

// Matches on the full image path, both its file name and a watched folder, so a Varnu.exe running
// from elsewhere on the machine is left alone.
std::vector<DWORD> Scenario::SampleProcesses() const {
    std::vector<DWORD> found;
    for (DWORD id : ListedProcessIds()) {
        ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        // A process that has ended since the listing, or that may not be opened, is passed over.
        if (!process.Valid()) continue;
        const std::wstring path = ImagePath(process.Get());
        const std::wstring suffix = L"\\Varnu.exe";
        if (path.size() <= suffix.size() || !SameName(path.substr(path.size() - suffix.size()), suffix)) continue;
        for (const std::wstring& folder : watched_) {
            // The added backslash keeps a watched C:\t\run from matching C:\t\run2\Varnu.exe.
            if (StartsWithNoCase(path, folder + L"\\")) {
                found.push_back(id);
                // Watched folders may be nested; stopping at the first match lists each id once.
                break;
            }
        }
    }
    return found;
}

void Scenario::StopSampleApps() {
    std::vector<HANDLE> processes;
    for (DWORD id : SampleProcesses()) {
        // Opened before the quit signal, so the waits below refer to these very processes even if
        // they end at once and their ids are reused.
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
        if (process != nullptr) processes.push_back(process);
    }
    if (processes.empty()) return;
    // Held open until the processes are gone, so the signalled event is not met by a
    // later start.
    ScopedHandle quit(CreateEventW(nullptr, TRUE, FALSE, kQuitEvent));
    if (quit.Valid()) SetEvent(quit.Get());
    for (HANDLE process : processes) {
        // Each process gets up to 30 seconds to leave by itself before it is terminated.
        if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 30000);
        }
        CloseHandle(process);
    }
}

::testing::AssertionResult HasLinesInOrder(const std::vector<std::wstring>& lines,
                                           const std::vector<std::wstring>& expected) {
    size_t at = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        while (at < lines.size() && lines[at] != expected[i]) ++at;
        if (at == lines.size()) {
            std::string all;
            for (const auto& line : lines) all += "\n  " + WideToUtf8(line);
            return ::testing::AssertionFailure() << "expected line " << i << " \"" << WideToUtf8(expected[i])
                                                 << "\" not found in order; the lines were:" << all;
        }
        // One line satisfies one expectation only: expecting "a" twice needs two such lines,
        // though others may stand between them.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

size_t CountLinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&prefix](const std::wstring& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

std::vector<std::wstring> ListFiles(const std::wstring& folder) {
    std::vector<std::wstring> files;
    if (folder.empty()) return files;  // never the root of the current drive
    ListFilesInto(folder, L"", files);
    // The order of a directory listing depends on the file system; sorting lets tests compare
    // whole lists.
    std::sort(files.begin(), files.end());
    return files;
}

bool CopyFileTo(const std::wstring& source, const std::wstring& destination) {
    return CopyFileW(source.c_str(), destination.c_str(), FALSE) != FALSE;
}


std::vector<std::wstring> RunFoldersIn(const std::wstring& tempDir) {
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW entry;
    ScopedFind find(FindFirstFileW((tempDir + L"\\*").c_str(), &entry));
    if (!find.Valid()) return folders;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && IsRunFolderName(entry.cFileName)) {
            folders.push_back(tempDir + L"\\" + entry.cFileName);
        }
    } while (FindNextFileW(find.Get(), &entry));
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::wstring StagingFolderOf(const std::vector<std::wstring>& lines, const std::wstring& tempDir) {
    const std::wstring head = L"[Info] 解压文件" + tempDir + L"\\";
    for (const std::wstring& line : lines) {
        if (line.compare(0, head.size(), head) != 0) continue;
        // The 14 characters after the head are only a candidate. The line counts when they form a
        // run folder name and the whole line, which repeats the folder at its end, equals the one
        // rebuilt from it.
        const std::wstring name = line.substr(head.size(), 14);
        const std::wstring folder = tempDir + L"\\" + name;
        if (IsRunFolderName(name) && line == L"[Info] 解压文件" + folder + L"\\Varnu.zip 临时目录" + folder) return folder;
    }
    return std::wstring();
}

std::wstring DesktopLink() { return SpecialFolder(CSIDL_DESKTOP) + L"\\" + kDesktopLnk + L".lnk"; }
std::wstring ProgramGroup() { return SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kProgramGroupName; }
std::wstring QuickLaunchLink() {
    return SpecialFolder(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch\\" + kProgramGroupLnk +
           L".lnk";
}

void CreateQuickLaunchFolder() {
    const std::wstring appData = SpecialFolder(CSIDL_APPDATA);
    for (const wchar_t* part : {L"\\Microsoft", L"\\Microsoft\\Internet Explorer",
                                L"\\Microsoft\\Internet Explorer\\Quick Launch"}) {
        // CreateDirectoryW makes one level at a time, hence the parents first. The result is
        // ignored because an existing folder also counts as a failure.
        CreateDirectoryW((appData + part).c_str(), nullptr);
    }
}

// Results are ignored so that tests can call this before a run, when there may be nothing to
// remove, as well as after it.
void RemoveSystemIntegration() {
    DeleteFileW(DesktopLink().c_str());
    DeleteFileW(QuickLaunchLink().c_str());
    RemoveTestTree(ProgramGroup());
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstallKey);
}

// Returns the names in the order of the record, duplicates included, so tests can check positions.
// The text between the quotes is taken as written, with no XML entities decoded.
std::vector<std::wstring> RecordedFiles(const std::string& record) {
    std::vector<std::wstring> names;
    const std::string open = "<File name=\"";
    for (size_t at = record.find(open); at != std::string::npos; at = record.find(open, at)) {
        at += open.size();
        names.push_back(Utf8ToWide(record.substr(at, record.find('"', at) - at)));
    }
    return names;
}

std::wstring VerifiedUninstallerCopy() {
    std::wstring folder;
    if (!OpenAdministratorsFolder(InstallationUserSid(), true, &folder)) {
        ADD_FAILURE() << "no administrators-only folder";
        return std::wstring();
    }
    return folder + L"\\uninst.exe";
}

std::string UninstallStringFor(const std::wstring& dir, bool quiet) {
    // The folder comes last and unquoted, even when it contains spaces. For C:\App the quiet form
    // ends in: uninst.exe" /S _?=C:\App
    return WideToAnsi(L"\"" + VerifiedUninstallerCopy() + (quiet ? L"\" /S _?=" : L"\" _?=") + dir);
}

::testing::AssertionResult NothingPendingBelow(const std::vector<std::wstring>& folders) {
    for (const std::wstring& path : PendingDeletions()) {
        for (const std::wstring& folder : folders) {
            if (path.size() > folder.size() && _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0 &&
                path[folder.size()] == L'\\') {
                // Reached only for a path strictly below the folder: with C:\t\a, the path
                // C:\t\ab\x fails the backslash check.
                return ::testing::AssertionFailure() << "pending at the restart: " << WideToUtf8(path);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

bool SampleHasUninstaller() {
    wchar_t value[8] = {};
    const DWORD n = GetEnvironmentVariableW(L"VARNU_SAMPLE_HAS_UNINST", value, 8);
    return n > 0 && n < 8 && std::wstring(value) == L"1";
}

std::vector<std::wstring> SampleProgramFiles() {
    std::vector<std::wstring> files;
    for (const auto& f : ListFiles(ProgramFromEnvironment(L"VARNU_SAMPLE_TREE"))) {
        // Names are relative, so this drops only the manifest at the top of the tree, not a file
        // of that name in a subfolder.
        if (f != L"Install.xml") files.push_back(f);
    }
    files.push_back(L"Varnu.exe");
    if (SampleHasUninstaller()) files.push_back(L"uninst.exe");
    // Sorted again after the additions, so the result compares directly with a ListFiles result.
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadRegistryString(HKEY root, const std::string& subKey, const std::string& name, std::string& value) {
    ScopedKey key;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = 0;
    // The first query asks only for type and size. Types other than REG_SZ, REG_EXPAND_SZ
    // included, are refused, and value stays untouched on every failure.
    if (RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    std::string data(size, '\0');
    if (RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    // The stored size usually counts the terminating null, but need not; trimming makes both forms
    // compare equal.
    data.resize(std::min<size_t>(size, data.size()));
    while (!data.empty() && data.back() == '\0') data.pop_back();
    value = data;
    return true;
}

bool RegistryKeyExists(HKEY root, const std::string& subKey) {
    ScopedKey key;
    // A key that exists but may not be read also gives false.
    return RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

void DeleteRegistryTree(HKEY root, const std::string& subKey) { RegDeleteTreeA(root, subKey.c_str()); }

std::wstring ReadIniString(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
    wchar_t value[4096] = {};
    // A missing file, section or key gives an empty string, the same as a key with an empty value.
    GetPrivateProfileStringW(section, key, L"", value, 4096, path.c_str());
    return value;
}

// Every value of the uninstall key: its type and bytes.
std::map<std::string, std::pair<DWORD, std::string>> UninstallKeyValues() {
    std::map<std::string, std::pair<DWORD, std::string>> values;
    ScopedKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return values;
    for (DWORD index = 0;; ++index) {
        char name[256] = {};
        // Both sizes are set anew on each turn, because the call overwrites them with the lengths
        // it found.
        DWORD nameSize = sizeof(name);
        BYTE data[2048] = {};
        DWORD dataSize = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueA(key.Get(), index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        // The bytes are kept raw, so a string value includes its terminating null if one was
        // stored.
        values[name] = {type, std::string(reinterpret_cast<const char*>(data), dataSize)};
    }
    return values;
}
