// Command-line checks.
#include "input_checks.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "common/uninstaller_copy.h"

namespace {

// Takes the command line apart in two ways. The folder at its end is unquoted and may hold spaces,
// so InstallDirSwitchAt finds it by scanning characters; the other switches go through
// CommandLineToArgvW, but only over what SwitchPart leaves, so that no word of the folder passes
// for a switch. Both ways keep the program's own path out of the search. IsUsableInstallDir then
// judges the folder by its text alone, without looking at the disk.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Where the program name ends: after its closing quote, or at the first blank.
size_t ProgramEnd(const std::wstring& line) {
    if (!line.empty() && line[0] == L'"') {
        const size_t quote = line.find(L'"', 1);
        // An unclosed quote makes the whole line the program name, so no argument is found after
        // it.
        return quote == std::wstring::npos ? line.size() : quote + 1;
    }
    size_t at = 0;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    return at;
}

// Where the "_?=" argument starts; npos when there is none.
size_t InstallDirSwitchAt(const std::wstring& line) {
    bool quoted = false;
    for (size_t at = ProgramEnd(line); at < line.size(); ++at) {
        if (line[at] == L'"') quoted = !quoted;
        // A line that begins with a blank has an empty program name and the scan starts at 0; at >
        // 0 keeps at - 1 from wrapping round.
        if (!quoted && at > 0 && IsBlank(line[at - 1]) && line.compare(at, wcslen(kInstallDirSwitch), kInstallDirSwitch) == 0) {
            return at;
        }
    }
    return std::wstring::npos;
}

// The line without its "_?=" argument: the part the other switches are looked for in.
std::wstring SwitchPart(const wchar_t* commandLine) {
    const std::wstring line = commandLine;
    // With no folder argument the position is npos, which substr takes as the whole line.
    return line.substr(0, InstallDirSwitchAt(line));
}

}  // namespace

bool HasSwitch(const wchar_t* commandLine, const wchar_t* name) {
    if (commandLine == nullptr || commandLine[0] == L'\0') return false;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(SwitchPart(commandLine).c_str(), &count);
    if (arguments == nullptr) return false;
    bool found = false;
    for (int i = 1; i < count; ++i) {
        if (wcscmp(arguments[i], name) == 0) found = true;
    }
    LocalFree(arguments);
    return found;
}

bool FindLogSwitch(const wchar_t* commandLine, std::wstring* path) {
    if (commandLine == nullptr || commandLine[0] == L'\0') return false;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(SwitchPart(commandLine).c_str(), &count);
    if (arguments == nullptr) return false;
    bool found = false;
    for (int i = 1; i + 1 < count && !found; ++i) {
        if (wcscmp(arguments[i], L"-log") != 0) continue;
        const wchar_t* value = arguments[i + 1];
        if (value[0] == L'\0' || wcscmp(value, L"/S") == 0) break;
        *path = value;
        found = true;
    }
    LocalFree(arguments);
    return found;
}

bool FindInstallDirSwitch(const wchar_t* commandLine, std::wstring* dir) {
    if (commandLine == nullptr) return false;
    const std::wstring line = commandLine;
    const size_t at = InstallDirSwitchAt(line);
    if (at == std::wstring::npos) return false;
    std::wstring folder = line.substr(at + wcslen(kInstallDirSwitch));
    while (!folder.empty() && IsBlank(folder.back())) folder.pop_back();
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    *dir = folder;
    return true;
}

bool IsUsableInstallDir(const std::wstring& dir) {
    // The record must fit beside it: <dir>\uninstall.xml in a path buffer.
    if (dir.size() > 245) return false;
    size_t parts = 0;  // where the folder's own parts start
    const bool drive = dir.size() >= 3 && ((dir[0] >= L'A' && dir[0] <= L'Z') || (dir[0] >= L'a' && dir[0] <= L'z')) &&
                       dir[1] == L':' && dir[2] == L'\\';
    if (drive) {
        parts = 3;
    } else if (dir.compare(0, 2, L"\\\\") == 0) {
        // \\server\share\ before the parts; "\\?\" and "\\.\" are no shares.
        const size_t server = dir.find(L'\\', 2);
        if (server == std::wstring::npos || server == 2) return false;
        const size_t share = dir.find(L'\\', server + 1);
        if (share == std::wstring::npos || share == server + 1) return false;
        parts = share + 1;
        // "\\?\C:\Varnu" gets this far, read as server "?" and share "C:", so the first character
        // has to tell.
        if (dir[2] == L'?' || dir[2] == L'.') return false;
    } else {
        return false;
    }
    if (parts == dir.size()) return drive;  // a drive's root; a share needs a folder in it
    size_t start = parts;
    for (;;) {
        // After the last separator find gives npos, which min turns into the end: "C:\a\b" yields
        // "a" from 3 to 4, then "b" from 5 to 6.
        const size_t end = std::min(dir.find(L'\\', start), dir.size());
        const std::wstring part = dir.substr(start, end - start);
        // A separator at the end leaves an empty last part and is refused, so it must be trimmed
        // beforehand, as FindInstallDirSwitch does.
        if (part.empty() || part == L"." || part == L".." || part.find_first_of(L"/:*?\"<>|") != std::wstring::npos) {
            return false;
        }
        for (wchar_t c : part) {
            if (c < 32) return false;
        }
        if (end == dir.size()) return true;
        start = end + 1;
    }
}

// Quotes and spacing are kept as they were, so HandOverToVerifiedCopy can put the text into the
// copy's command line unparsed.
std::wstring ArgumentsAfterProgram(const wchar_t* commandLine) {
    if (commandLine == nullptr) return std::wstring();
    const std::wstring line = commandLine;
    size_t at = ProgramEnd(line);
    while (at < line.size() && IsBlank(line[at])) ++at;
    return line.substr(at);
}
