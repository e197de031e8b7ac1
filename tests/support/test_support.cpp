// Test scratch folders, files and helper programs.
#include "tests/support/test_support.h"

#include <objbase.h>
#include <psapi.h>
#include <winioctl.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "common/files.h"
#include "common/handles.h"

// Maps an absolute Unix path onto drive Z:, where Wine shows the root of the Unix file system:
// "/home/a" becomes "Z:\home\a".
std::wstring UnixToWindowsPath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    // The step through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return path;
}

std::wstring TestHelper(const wchar_t* exeName) {
    wchar_t dir[1024] = {};
    GetEnvironmentVariableW(L"VARNU_TEST_HELPERS", dir, 1024);
    std::wstring path = dir;
    // A leading slash marks a folder given in Unix form, as a script outside Wine would set it;
    // any other value is used as it is.
    if (!path.empty() && path[0] == L'/') {
        path = UnixToWindowsPath(std::string(path.begin(), path.end()));
    }
    return path + L"\\" + exeName;
}

// Deletes depth first, because RemoveDirectoryW refuses a folder that still has entries. Failures
// are not reported, and a missing path is harmless.
void RemoveTestTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            // A folder that is a reparse point is not entered: recursing through a junction would
            // delete the contents of its target, which may lie outside the test tree.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                RemoveTestTree(child);
            } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Removes the link itself and leaves its target alone.
                RemoveDirectoryW(child.c_str());
            } else {
                // DeleteFileW fails on a read-only file, so the attributes are reset first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &entry));
        // The search handle must be closed before the folder is removed, since an open one keeps
        // the folder in use.
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// Gives the test an empty folder under the temp path, wiping what an earlier run left there. Tests
// that may run at the same time therefore need different names.
std::wstring MakeTestDir(const std::wstring& name) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash, so none is added here.
    std::wstring root = std::wstring(temp) + L"varnu-tests";
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring dir = root + L"\\" + name;
    RemoveTestTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    // A short write counts as a failure too.
    return ok && written == bytes.size();
}

std::string ReadFileBytes(const std::wstring& path) {
    // Sharing read, write and delete lets a file be read while another process still has it open
    // for writing or deletion.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    // An unreadable file and an empty one both give an empty string; a caller that must tell them
    // apart can ask FileExists.
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(file);
    return bytes;
}

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled
    // out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    // The last FALSE asks for the path without creating the folder.
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return std::wstring();
    return path;
}

std::wstring ImagePath(HANDLE process) {
    wchar_t image[1024] = {};
    DWORD size = 1024;
    // On input size is the buffer's capacity in characters, on success the length without the
    // terminator, which is why it can bound the string.
    return QueryFullProcessImageNameW(process, 0, image, &size) ? std::wstring(image, size) : std::wstring();
}

namespace {

HANDLE OpenForTest(DWORD id) {
    // These rights cover waiting for the process, ending it and asking for its image path, and no
    // more.
    return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
}

}  // namespace

std::vector<DWORD> ListedProcessIds() {
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return {};
    // EnumProcesses reports bytes, not entries: 400 bytes are 100 ids.
    ids.resize(bytes / sizeof(DWORD));
    return ids;
}

// Returns the first process whose full image path matches, ignoring case, or null. The caller must
// close the handle.
HANDLE OpenProcessByImage(const std::wstring& path) {
    for (DWORD id : ListedProcessIds()) {
        ScopedHandle process(OpenForTest(id));
        if (process.Valid() && lstrcmpiW(ImagePath(process.Get()).c_str(), path.c_str()) == 0) return process.Release();
    }
    return nullptr;
}

// Looks for processes missing from the earlier ListedProcessIds snapshot that run exeName,
// terminates those it can open and returns their ids.
std::vector<DWORD> NewProcessesRunning(const std::vector<DWORD>& before, const wchar_t* exeName) {
    std::vector<DWORD> found;
    for (DWORD id : ListedProcessIds()) {
        if (std::find(before.begin(), before.end(), id) != before.end()) continue;
        ScopedHandle process(OpenForTest(id));
        const std::wstring image = process.Valid() ? ImagePath(process.Get()) : std::wstring();
        // When the image path can't be read the name check is skipped, so such a new process is
        // reported rather than silently passed over.
        if (!image.empty()) {
            const size_t cut = image.rfind(L'\\');
            if (lstrcmpiW(image.c_str() + (cut == std::wstring::npos ? 0 : cut + 1), exeName) != 0) continue;
        }
        if (process.Valid()) TerminateProcess(process.Get(), 1);
        found.push_back(id);
    }
    return found;
}

HANDLE StartProcess(const std::wstring& commandLine, HANDLE asUser) {
    // CreateProcessW may write into its command line, so it gets a modifiable, terminated copy.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    const BOOL started =
        asUser != nullptr
            ? CreateProcessAsUserW(asUser, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &info)
            : CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    if (!started) return nullptr;
    CloseHandle(info.hThread);
    // The caller owns the process handle; the thread handle was closed above.
    return info.hProcess;
}

bool HelperProcess::Start(const std::wstring& exePath, const std::wstring& arguments,
                          const std::wstring& eventName, HANDLE asUser) {
    Stop();
    // Both events exist before the helper starts, so its own CreateEventW calls open these same
    // objects and its ready signal can't be missed.
    quit_ = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (eventName + L".ready").c_str());
    std::wstring line = L"\"" + exePath + L"\" ";
    if (!arguments.empty()) line += arguments + L" ";
    // The event name goes last and unquoted, so it must not contain spaces.
    process_ = StartProcess(line + eventName, asUser);
    const bool started = process_ != nullptr && WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0;
    CloseHandle(ready);
    return started;
}

// Asks the helper to end through its event and gives it up to 10 s. The members are reset to null,
// so a repeated call does nothing.
void HelperProcess::Stop() {
    if (quit_ != nullptr) SetEvent(quit_);
    if (process_ != nullptr) {
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
        process_ = nullptr;
    }
    if (quit_ != nullptr) {
        CloseHandle(quit_);
        quit_ = nullptr;
    }
}

// info is filled and true returned only if the link file loads.
bool ReadShellLink(const std::wstring& path, ShellLinkInfo& info) {
    const HRESULT init = CoInitialize(nullptr);
    bool ok = false;
    {
        // The inner block releases both interfaces before CoUninitialize runs.
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       link.PutVoid())) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.PutVoid())) &&
            SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
            wchar_t text[1024] = {};
            link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
            info.target = text;
            // Clearing the buffer before each getter keeps a failed call from passing on the
            // previous field's text.
            text[0] = L'\0';
            link->GetArguments(text, 1024);
            info.arguments = text;
            text[0] = L'\0';
            link->GetWorkingDirectory(text, 1024);
            info.workingDirectory = text;
            text[0] = L'\0';
            link->GetDescription(text, 1024);
            info.description = text;
            text[0] = L'\0';
            link->GetIconLocation(text, 1024, &info.iconIndex);
            info.iconPath = text;
            ok = true;
        }
    }
    // Each successful CoInitialize, S_FALSE included, needs its own CoUninitialize; a failed one
    // must not be balanced.
    if (SUCCEEDED(init)) CoUninitialize();
    return ok;
}

// A junction at link pointing to target; false when the platform cannot make one.
static bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A junction stores its target as an NT path, hence the prefix; target must be absolute.
    const std::wstring substitute = L"\\??\\" + target;
    const size_t nameBytes = (substitute.size() + 1) * sizeof(wchar_t);
    // An 8-byte header, four 16-bit name fields, the terminated substitute name and the terminator
    // of an empty print name. For "C:\t" the substitute has 8 characters, so nameBytes is 18, the
    // buffer 36 bytes and the data length 28.
    std::vector<unsigned char> data(8 + 8 + nameBytes + sizeof(wchar_t));
    auto put16 = [&](size_t at, size_t value) {
        data[at] = static_cast<unsigned char>(value);
        data[at + 1] = static_cast<unsigned char>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(data.data(), &tag, 4);
    put16(4, data.size() - 8);                                      // data length
    put16(8, 0);                                                    // substitute name offset
    put16(10, substitute.size() * sizeof(wchar_t));                 // and length
    put16(12, nameBytes);                                           // print name offset
    put16(14, 0);                                                   // and length
    memcpy(data.data() + 16, substitute.c_str(), nameBytes);
    DWORD returned = 0;
    const BOOL set = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                     nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    // Without its reparse data the link would be an ordinary empty folder, so it is removed and
    // its name is free for the symbolic link MakeFolderLink tries next.
    if (!set) RemoveDirectoryW(link.c_str());
    return set && IsLink(link.c_str());
}

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    if (MakeJunction(link, target)) return true;
    CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */);
    // Success is judged by what is on disk, not by the call's return value.
    return IsLink(link.c_str());
}

std::vector<std::wstring> PendingDeletions() {
    std::vector<std::wstring> paths;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return paths;
    }
    DWORD type = 0;
    DWORD size = 0;
    std::vector<wchar_t> data;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        // The two extra zero characters guarantee that the parsing below meets a terminator even
        // if the stored value lacks one.
        data.assign(size / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size);
    }
    RegCloseKey(key);
    // Pairs of strings: the source, then the target (empty for a deletion).
    std::vector<std::wstring> strings;
    for (size_t at = 0; at < data.size() && data[at] != L'\0';) {
        strings.emplace_back(&data[at]);
        at += strings.back().size() + 1;
        if (at < data.size() && data[at] == L'\0' && strings.size() % 2 == 1) {
            strings.emplace_back();  // an empty target
            ++at;
        }
    }
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        // A pair with a target is a rename, not a deletion.
        if (!strings[i + 1].empty()) continue;
        std::wstring path = strings[i];
        if (path.compare(0, 4, L"\\??\\") == 0) path.erase(0, 4);
        paths.push_back(path);
    }
    return paths;
}
