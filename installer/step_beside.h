// A step run on a thread of its own beside the steps that follow it, as the user, with
// its lines logged where the step used to be.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/handles.h"

// A step run on a thread of its own, as the user, beside the caller's next steps; its
// lines are held and logged by Finish, where the step used to be. Without a thread the
// step runs in Finish. A thread that cannot take the user's token runs nothing: the
// step's work is the user's and never falls back to the administrator token. A run that
// returns early waits for it and drops its lines.
class StepBeside {
public:
    explicit StepBeside(std::function<void()> step);
    ~StepBeside();
    StepBeside(const StepBeside&) = delete;
    StepBeside& operator=(const StepBeside&) = delete;

    // Waits for the step and drops its lines: for a run that goes back before the step's
    // place (a rollback must not race the step's writes).
    void Abandon();

    // 1 when the step ran; 0 after an error line when its thread could not be the user.
    int Finish();

private:
    static DWORD WINAPI Run(LPVOID argument);

    std::function<void()> step_;
    std::vector<std::wstring> lines_;
    DWORD impersonationError_ = ERROR_SUCCESS;
    ScopedHandle thread_;
};

// step, run in the multithreaded apartment of the thread it runs on (a step that saves
// shell links, whose object runs in either apartment).
std::function<void()> InComApartment(std::function<void()> step);
