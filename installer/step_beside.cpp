// A step run on a thread of its own beside the steps that follow it.
#include "installer/step_beside.h"

#include <objbase.h>

#include <utility>

#include "common/identity_tokens.h"
#include "common/log.h"

namespace {

const wchar_t kModule[] = L".\\step_beside";

}  // namespace

StepBeside::StepBeside(std::function<void()> step) : step_(std::move(step)) {
    thread_.Reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
}

StepBeside::~StepBeside() {
    if (thread_.Valid()) WaitForSingleObject(thread_.Get(), INFINITE);
}

void StepBeside::Abandon() {
    if (thread_.Valid()) WaitForSingleObject(thread_.Get(), INFINITE);
    thread_.Reset();
    lines_.clear();
}

int StepBeside::Finish() {
    if (!thread_.Valid()) {
        step_();
        return 1;
    }
    WaitForSingleObject(thread_.Get(), INFINITE);
    thread_.Reset();
    for (const std::wstring& line : lines_) LogText(line.c_str());
    lines_.clear();
    if (impersonationError_ != ERROR_SUCCESS) {
        LogApiError(impersonationError_, L"ImpersonateLoggedOnUser", __LINE__, kModule);
        return 0;
    }
    return 1;
}

DWORD WINAPI StepBeside::Run(LPVOID argument) {
    StepBeside* beside = static_cast<StepBeside*>(argument);
    ScopedImpersonation asUser(processUserToken);
    if (!asUser.Ok()) {
        beside->impersonationError_ = GetLastError();
        if (beside->impersonationError_ == ERROR_SUCCESS) beside->impersonationError_ = ERROR_ACCESS_DENIED;
        return 0;
    }
    HoldThreadLines(&beside->lines_);
    beside->step_();
    HoldThreadLines(nullptr);
    return 0;
}

std::function<void()> InComApartment(std::function<void()> step) {
    return [step = std::move(step)] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        step();
        if (SUCCEEDED(com)) CoUninitialize();
    };
}
