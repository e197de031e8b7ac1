// The application's entry in the system's list of installed programs: one key under
// HKEY_LOCAL_MACHINE with six string values.
#include "uninstall_entry.h"

#include <windows.h>

#include <string>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/text.h"
#include "common/version.h"

// Build-time settings of the product (see the top CMakeLists.txt).
#ifndef VARNU_PUBLISHER
#error VARNU_PUBLISHER must be defined by the build
#endif
#ifndef VARNU_URL
#error VARNU_URL must be defined by the build
#endif

namespace {

const wchar_t kModule[] = L".\\uninstall_entry";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnu";

// Values are written whole in the ANSI code page, however long.
void SetValue(HKEY key, const char* name, const std::string& text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

}  // namespace

int RegisterUninstallEntry() {
    // The two paths are formed first: a directory too long for them writes nothing.
    wchar_t appPath[kPathChars];
    wchar_t uninstallerPath[kPathChars];
    if (!FormatText(appPath, L"%s\\%s", installContext.installDir, L"Varnu.exe") ||
        !FormatText(uninstallerPath, L"%s\\%s", installContext.installDir, L"uninst.exe")) {
        LogPathTooLong(installContext.installDir.c_str(), __LINE__, kModule);
        LogText(L"[err] 写入注册表及控制面板卸载不成功");
        return 0;
    }

    ScopedKey key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kUninstallKey, key.Put()) != ERROR_SUCCESS) {
        LOG_API_ERROR(L"RegCreateKeyA");
        LogText(L"[err] 写入注册表及控制面板卸载不成功");
        return 0;
    }

    const std::string appPathAnsi = WideToAnsi(appPath);
    char versionText[260] = {};
    GetFileVersionText(appPathAnsi.c_str(), versionText);

    SetValue(key.Get(), "DisplayIcon", appPathAnsi);
    SetValue(key.Get(), "DisplayName", WideToAnsi(ShortcutNames.ProgramGroupName));
    SetValue(key.Get(), "DisplayVersion", versionText);
    SetValue(key.Get(), "Publisher", WideToAnsi(VARNU_PUBLISHER));
    SetValue(key.Get(), "UninstallString", WideToAnsi(uninstallerPath));
    SetValue(key.Get(), "UrlInfoAbout", WideToAnsi(VARNU_URL));
    return 1;
}
