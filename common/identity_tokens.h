// Whose token does what: the user the installation is for, and that user's unelevated
// token beside the administrator token the installer runs with.
//
// Two identities. The installer and uninst.exe run elevated, but the installation and
// user-data folders, the temporary and staging folders, the set-aside folder, the
// desktop, Start-menu and Quick Launch folders and config.ini can all be written by the
// unelevated user, before and during a run. Work there is done with the user's own token
// (ScopedImpersonation below), so a junction or a swapped file can reach only what the
// user could reach anyway, and the application is started with that token
// (LaunchProgram, user_launch.h); nothing falls back to the administrator token.
//
// The administrator token is kept only where it is needed:
//   - HKLM writes: the uninstall key, the digests kept under it, HKLM registry items;
//   - stopping the application's processes (TerminateProcessByPathAndWait);
//   - work in the administrators-only folder (admin_folder.h): making it, writing the
//     verified copy of the uninstaller, and checking and starting that copy (the
//     predecessor, or the handover of an uninst.exe started from the installation);
//   - scheduling deletion at restart (MOVEFILE_DELAY_UNTIL_REBOOT), for names in that
//     folder only: nothing in a user folder is ever scheduled.
//
// One rule of trust decides what the administrator token may act on. Trusted are the
// bytes of the running image (its payload resource, read from the mapped image), the
// values this program wrote under HKLM as administrator, and what is derived from them
// in memory. Everything else (the installation folder, uninstall.xml, journals,
// config.ini, TEMP, the installer's file on disk, anything this run wrote into a user
// folder) is the user's input: it may decide what the user's token does, never what the
// administrator token does. So the archive's items that the user's token alone writes
// into the user's folders may be read from the installer's file (ArchiveFile), while
// the directory and the items the administrator acts on (the uninstaller, the
// manifest, the application's version) are read from the image.
#pragma once
#include <windows.h>

#include <string>

#include "handles.h"
#include "trace_places.h"

// Which token is the user's.
enum class UserTokenSource {
    kOwn,       // the installer is not elevated: its own token is the user's
    kLinked,    // elevated by consent: the limited linked token of its own token
    kSession,   // the token of the interactive session's user: its shell's, or, for a
                // run as LocalSystem, the console session's (WTSQueryUserToken)
    kRefused,   // no token of the right user can be had: the run must not go on
};

// What the decision needs to know, gathered from the system (GatherIdentityFacts) or
// written by a test.
struct IdentityFacts {
    std::wstring ownUser;       // SID of the installer's token user ("S-1-5-...")
    bool elevated = false;      // the installer's token is elevated (TokenElevation)
    bool hasLinkedToken = false;  // an unelevated linked token of the installer's, usable
                                  // as the system handed it (never raised)
    std::wstring sessionUser;   // SID of the interactive session's user; empty: unknown.
                                // For LocalSystem, the user of the console session.
    bool hasSessionToken = false;  // that user's token could be opened and duplicated
};

enum class IdentityRefusal {
    kNone,
    kLocalSystem,     // a device-wide run with nobody at the console: there is no user to
                      // install for, and never into the system profile
    kNoUserToken,     // the right user is known, but no unelevated token of theirs
    kNoShell,         // no usable linked token, and no desktop shell (Explorer restarting,
                      // another shell) whose process names the session's user
};

struct IdentityDecision {
    UserTokenSource source = UserTokenSource::kRefused;
    IdentityRefusal refusal = IdentityRefusal::kNone;
};

// The rule, from the facts alone:
//   - LocalSystem (a deployment tool's device-wide run): the console session's user,
//     with their token, folders and hive; refused when nobody is logged on there;
//   - not elevated: the installer's own token;
//   - elevated by another user than the session's (another administrator's credentials):
//     the session's token, refused without it;
//   - otherwise the session shell's token, the same user's: Windows hands an elevated
//     caller its linked token at identification level only, which cannot be used, so
//     the shell is where the unelevated token comes from. The linked token serves only
//     where the system hands one that can be duplicated and no shell names the user;
//     else refused: for want of a shell when none named the session's user.
IdentityDecision DecideIdentity(const IdentityFacts& facts);

// The SID of LocalSystem.
extern const wchar_t kLocalSystemSid[];

// The process of the desktop's shell window (Explorer's); 0 when there is none.
DWORD ShellProcessId();

// The decision with the token it names.
struct UserIdentity {
    IdentityDecision decision;
    // A primary token of the user, usable for impersonation and for starting a process;
    // none for kOwn (the installer's own token is the user's) and for kRefused.
    ScopedHandle token;
    std::wstring userSid;
};

// Reads the facts from the system and decides; identity receives the token. The
// session's user is the owner of the shell window's process (the desktop the user
// sees). 1 unless refused.
int ResolveUserIdentity(UserIdentity* identity);

// The error line of a refusal, ready to be logged.
const wchar_t* IdentityRefusalLine(IdentityRefusal refusal);

// The SID of a token's user as text; empty when it cannot be read.
std::wstring TokenUserSid(HANDLE token);
// True when the token is elevated (TokenElevation); false when it cannot be read.
bool TokenIsElevated(HANDLE token);

// Impersonates the user's token on the current thread for the lifetime of the object;
// reverts on exit. A null token (the installer's own token is the user's) does nothing.
class ScopedImpersonation {
public:
    explicit ScopedImpersonation(HANDLE userToken);
    ~ScopedImpersonation();
    ScopedImpersonation(const ScopedImpersonation&) = delete;
    ScopedImpersonation& operator=(const ScopedImpersonation&) = delete;
    // False when the token was given but impersonation failed: the caller must not do
    // the user's work with its own token instead.
    bool Ok() const { return ok_; }

private:
    bool impersonating_ = false;
    bool ok_ = true;
};

// The user's token for this process's work in the user's folders: set once by the
// entry, before any other thread starts; null when the process's own token is the
// user's (not elevated), and then impersonation does nothing.
extern HANDLE processUserToken;

// Steps back to the process's own (administrator) token on the current thread for the
// lifetime of the object, for the few operations that need it (see the list at the
// top); the thread's previous token, impersonated or not, is put back on exit.
class ScopedAdministrator {
public:
    ScopedAdministrator();
    ~ScopedAdministrator();
    ScopedAdministrator(const ScopedAdministrator&) = delete;
    ScopedAdministrator& operator=(const ScopedAdministrator&) = delete;

private:
    HANDLE previous_ = nullptr;
};

// Whether the current thread works with an impersonation token.
bool ThreadIsImpersonating();

// With VARNU_TRACE_IDENTITY=1 in the environment, one debug line per call naming the
// place and the token it runs with ("[Trace] <place> user" or "... administrator"): the
// test seam that shows every file operation in the user's folders runs as the user.
// ResolveUserIdentity then also says where the user's token came from:
// "[Identity] own", "linked", "session" or "refused".
void TraceIdentity(const TracePlace& place);
