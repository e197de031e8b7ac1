// The places the identity seam traces ("[Trace] <place> <token>", TraceIdentity) and the
// token the rule of trust (identity_tokens.h) gives each: one list, read by the code
// that traces and by the test that holds every traced line to it.
#pragma once

enum class TraceToken { kUser, kAdministrator };

struct TracePlace {
    const wchar_t* name;
    TraceToken token;
};

namespace trace {
// The user's folders and files, with the user's token.
inline constexpr TracePlace kCheckFolder{L"check folder", TraceToken::kUser};
inline constexpr TracePlace kUnpack{L"unpack", TraceToken::kUser};
inline constexpr TracePlace kInstallerFile{L"installer file", TraceToken::kUser};
inline constexpr TracePlace kSetAsideFolder{L"set-aside folder", TraceToken::kUser};
inline constexpr TracePlace kSetAside{L"set aside", TraceToken::kUser};
inline constexpr TracePlace kPlace{L"place", TraceToken::kUser};
inline constexpr TracePlace kRemovePlaced{L"remove placed", TraceToken::kUser};
inline constexpr TracePlace kPutBack{L"put back", TraceToken::kUser};
inline constexpr TracePlace kLinks{L"links", TraceToken::kUser};
inline constexpr TracePlace kIdentity{L"identity", TraceToken::kUser};
inline constexpr TracePlace kLaunchCheck{L"launch check", TraceToken::kUser};
inline constexpr TracePlace kReadStagedUninstaller{L"read staged uninstaller", TraceToken::kUser};
inline constexpr TracePlace kRemoveOldCopies{L"remove old copies", TraceToken::kUser};
inline constexpr TracePlace kRemoveFiles{L"remove files", TraceToken::kUser};
inline constexpr TracePlace kRemoveLinks{L"remove links", TraceToken::kUser};
// HKLM, other users' processes, and folders only administrators can write.
inline constexpr TracePlace kSetAsideDigest{L"set-aside digest", TraceToken::kAdministrator};
inline constexpr TracePlace kStopApplication{L"stop application", TraceToken::kAdministrator};
inline constexpr TracePlace kStartUninstaller{L"start uninstaller", TraceToken::kAdministrator};
inline constexpr TracePlace kStartUninstallerCopy{L"start uninstaller copy", TraceToken::kAdministrator};
inline constexpr TracePlace kUninstallerCopy{L"uninstaller copy", TraceToken::kAdministrator};
inline constexpr TracePlace kRestoreUninstallKey{L"restore uninstall key", TraceToken::kAdministrator};
inline constexpr TracePlace kRegister{L"register", TraceToken::kAdministrator};
inline constexpr TracePlace kRegistryValues{L"registry values", TraceToken::kAdministrator};
inline constexpr TracePlace kRemoveRegistryValue{L"remove registry value", TraceToken::kAdministrator};
inline constexpr TracePlace kRemoveUninstallKey{L"remove uninstall key", TraceToken::kAdministrator};
inline constexpr TracePlace kScheduleAtRestart{L"schedule at restart", TraceToken::kAdministrator};
inline constexpr TracePlace kRetireCopyFolder{L"retire copy folder", TraceToken::kAdministrator};
}  // namespace trace

// Every place above, for the test.
inline constexpr const TracePlace* kTracePlaces[] = {
    &trace::kCheckFolder,
    &trace::kUnpack,
    &trace::kInstallerFile,
    &trace::kSetAsideFolder,
    &trace::kSetAside,
    &trace::kPlace,
    &trace::kRemovePlaced,
    &trace::kPutBack,
    &trace::kLinks,
    &trace::kIdentity,
    &trace::kLaunchCheck,
    &trace::kReadStagedUninstaller,
    &trace::kRemoveOldCopies,
    &trace::kRemoveFiles,
    &trace::kRemoveLinks,
    &trace::kSetAsideDigest,
    &trace::kStopApplication,
    &trace::kStartUninstaller,
    &trace::kStartUninstallerCopy,
    &trace::kUninstallerCopy,
    &trace::kRestoreUninstallKey,
    &trace::kRegister,
    &trace::kRegistryValues,
    &trace::kRemoveRegistryValue,
    &trace::kRemoveUninstallKey,
    &trace::kScheduleAtRestart,
    &trace::kRetireCopyFolder,
};
