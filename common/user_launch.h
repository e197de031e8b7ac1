// Starting the installed application as the user: with the user's unelevated token,
// never with the administrator token the installer runs with (identity_tokens.h).
#pragma once
#include <windows.h>

// Starts path with parameters without waiting for it; 0 without trying when the path
// does not exist. userToken is the user's primary token (UserIdentity::token); null when
// the installer's own token is the user's, which is then started through the shell from
// a single-threaded apartment, and refused (0, an error line) should that token be
// elevated after all. With a token the attempts are, in order, a start from the shell's
// own process (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, so the new process takes the
// shell's token), only when the shell runs as the same user, and CreateProcessAsUserW
// on the user's desktop (needs SeAssignPrimaryTokenPrivilege, which an elevated
// administrator lacks and LocalSystem holds). Each process is created suspended and resumed only once its token is seen to
// be the user's and not elevated beyond userToken; otherwise it is ended unrun. When no
// attempt works an error line is logged and nothing is started.
int LaunchProgram(const wchar_t* path, const wchar_t* parameters, HANDLE userToken);
