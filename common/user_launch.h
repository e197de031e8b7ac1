// Starting the installed application as the user: with the user's unelevated token,
// never with the administrator token the installer runs with (identity_tokens.h).
#pragma once
#include <windows.h>

#include "handles.h"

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

// A start made ready ahead of its time (PrepareProgram): the program's process exists,
// created suspended and checked as LaunchProgram does, and nothing of it has run. Until
// Resume it lies in a job that ends it with this process, so a killed run leaves no
// suspended program behind. One that is not resumed is ended unrun, and waited for so
// that its program's file is free again.
class PreparedStart {
public:
    PreparedStart() = default;
    ~PreparedStart() { Cancel(); }
    PreparedStart(const PreparedStart&) = delete;
    PreparedStart& operator=(const PreparedStart&) = delete;

    bool Ready() const { return process_.Valid(); }
    // 1 when the program now runs, let go by its job (it outlives this process, and
    // what it starts breaks away); 0 when it could not (it is ended).
    int Resume();
    void Cancel();

private:
    friend int PrepareProgram(const wchar_t*, const wchar_t*, HANDLE, PreparedStart*);
    static const DWORD kCancelWaitMs = 10000;
    ScopedHandle process_;
    ScopedHandle thread_;
    ScopedHandle job_;
};

// LaunchProgram up to the point where the program would run, with a user's token only:
// 1 when *start is ready to Resume. 0, with no line, when it is not (no token, no file,
// no job, no way to create it): LaunchProgram at the start's own time then says why.
int PrepareProgram(const wchar_t* path, const wchar_t* parameters, HANDLE userToken, PreparedStart* start);
