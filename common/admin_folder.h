// The administrators-only folder of this product for one user:
// %ProgramData%\Varnu\<user SID>. Elevated work that must not pass through a folder the
// user can write happens there: the verified copy of the installed uninstaller (the
// program started as administrator) and every deletion scheduled for the next restart.
//
// The rule: each level is used only when this product created it with its own protected
// DACL (SYSTEM and Administrators full control, nothing for anyone else), which it
// records under HKLM by the folder's identity (volume and file index) when it does; or,
// when it exists otherwise, when its owner is SYSTEM or Administrators and its DACL lets
// nobody else write, delete, or change its rights. Any user may create a folder in
// ProgramData first and own it, so a folder found there is trusted by that record or by
// its descriptor, never by its name. Links are never followed.
#pragma once
#include <windows.h>

#include <string>

// Whether an existing folder's security descriptor (owner and DACL) makes it an
// administrators-only folder by the rule above. A missing owner, a missing or null DACL,
// or an allowing entry of a kind not understood here is not ours.
bool IsAdministratorsOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor);

// The administrators-only folder of the user with this SID, as administrator (the caller
// steps back to its own token). With create, missing levels are made with the protected
// DACL; without it, a missing level gives 0 and nothing is made. 1 and the folder when
// every level is ours; 0 otherwise (with an error line when create was asked for).
int OpenAdministratorsFolder(const std::wstring& userSid, bool create, std::wstring* folder);

// The SID of the user the installation is for: the user token's when there is one
// (processUserToken), else the process's own.
std::wstring InstallationUserSid();

// Schedules path for deletion at the next restart, only when it lies below folder, an
// administrators-only folder: the system deletes it at boot by its path, and no user can
// have turned a folder on that path into a link meanwhile. 1 when scheduled.
int ScheduleDeletionInAdministratorsFolder(const std::wstring& folder, const std::wstring& path);

// After a complete removal the user's administrators-only folder goes, as administrator
// (the caller steps back to its own token). Each file in it is deleted; one that cannot
// be (the running copy) is renamed to a name of its own first, so that a copy an
// installer writes under the old name before the restart is not the one deleted, and is
// deleted at the next restart with the folders it keeps from going now (a folder goes at
// restart only when empty by then). The record of a level that went now goes with it.
// Nothing happens when the folder is missing or not ours.
void RetireAdministratorsFolder(const std::wstring& userSid);
