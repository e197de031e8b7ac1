// The user the installation is for, that user's token, and impersonation.
#include "identity_tokens.h"

#include "log.h"

#include <sddl.h>

#include <vector>

namespace {

// What the user's token is used for: impersonation and CreateProcessAsUserW.
constexpr DWORD kUserTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_ASSIGN_PRIMARY |
                                   TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

// A primary token of the same user from source, at impersonation level. Windows hands an
// elevated caller without SeTcbPrivilege its linked token at identification level only,
// and such a token cannot be raised: then there is no usable token, and the result is null.
HANDLE UsablePrimaryCopy(HANDLE source) {
    HANDLE copy = nullptr;
    if (!DuplicateTokenEx(source, kUserTokenAccess, nullptr, SecurityImpersonation, TokenPrimary, &copy)) {
        return nullptr;
    }
    return copy;
}

// The shell window's process token: the interactive session's user.
HANDLE OpenShellToken() {
    const HWND shell = GetShellWindow();
    if (shell == nullptr) return nullptr;
    DWORD processId = 0;
    GetWindowThreadProcessId(shell, &processId);
    if (processId == 0) return nullptr;
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.Valid()) return nullptr;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return nullptr;
    return token;
}

}  // namespace

const wchar_t kLocalSystemSid[] = L"S-1-5-18";

IdentityDecision DecideIdentity(const IdentityFacts& facts) {
    IdentityDecision decision;
    if (facts.ownUser == kLocalSystemSid) {
        decision.refusal = IdentityRefusal::kLocalSystem;
        return decision;
    }
    if (!facts.elevated) {
        decision.source = UserTokenSource::kOwn;
        return decision;
    }
    const bool otherUser = !facts.sessionUser.empty() && facts.sessionUser != facts.ownUser;
    if (!otherUser && facts.hasLinkedToken) {
        decision.source = UserTokenSource::kLinked;
    } else if (facts.hasSessionToken && !facts.sessionUser.empty()) {
        decision.source = UserTokenSource::kSession;
    } else {
        decision.refusal = facts.sessionUser.empty() ? IdentityRefusal::kNoShell : IdentityRefusal::kNoUserToken;
    }
    return decision;
}

std::wstring TokenUserSid(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::wstring();
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::wstring();
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return std::wstring();
    }
    const std::wstring sid(text);
    LocalFree(text);
    return sid;
}

bool TokenIsElevated(HANDLE token) {
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
           elevation.TokenIsElevated != 0;
}

int ResolveUserIdentity(UserIdentity* identity) {
    IdentityFacts facts;
    ScopedHandle linked;
    ScopedHandle session;
    {
        HANDLE own = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) {
            ScopedHandle ownToken(own);
            facts.ownUser = TokenUserSid(own);
            facts.elevated = TokenIsElevated(own);
            TOKEN_LINKED_TOKEN link = {};
            DWORD size = 0;
            if (facts.elevated &&
                GetTokenInformation(own, TokenLinkedToken, &link, sizeof(link), &size)) {
                ScopedHandle linkedToken(link.LinkedToken);
                linked.Reset(UsablePrimaryCopy(link.LinkedToken));
                // Only a token with less than the installer's rights is the user's.
                if (linked.Valid() && TokenIsElevated(linked.Get())) linked.Reset();
                facts.hasLinkedToken = linked.Valid();
            }
        } else {
            // Nothing is known about this run's own user: it is treated as elevated, so
            // only a token found elsewhere is ever used for the user.
            facts.elevated = true;
        }
    }
    {
        ScopedHandle shellToken(OpenShellToken());
        if (shellToken.Valid()) {
            facts.sessionUser = TokenUserSid(shellToken.Get());
            session.Reset(UsablePrimaryCopy(shellToken.Get()));
            facts.hasSessionToken = session.Valid();
        }
    }

    identity->decision = DecideIdentity(facts);
    switch (identity->decision.source) {
    case UserTokenSource::kOwn:
        identity->userSid = facts.ownUser;
        break;
    case UserTokenSource::kLinked:
        identity->token.Reset(linked.Release());
        identity->userSid = facts.ownUser;
        break;
    case UserTokenSource::kSession:
        identity->token.Reset(session.Release());
        identity->userSid = facts.sessionUser;
        identity->otherUser = !facts.sessionUser.empty() && facts.sessionUser != facts.ownUser;
        break;
    case UserTokenSource::kRefused:
        return 0;
    }
    return 1;
}

const wchar_t* IdentityRefusalLine(IdentityRefusal refusal) {
    switch (refusal) {
    case IdentityRefusal::kLocalSystem:
        return L"[err] 不能以系统账户安装,未做任何改动";
    case IdentityRefusal::kNoUserToken:
        return L"[err] 无法取得当前用户的令牌,未做任何改动";
    case IdentityRefusal::kNoShell:
        return L"[err] 没有运行中的桌面外壳,无法确定当前用户,未做任何改动";
    case IdentityRefusal::kNone:
        break;
    }
    return L"";
}

ScopedImpersonation::ScopedImpersonation(HANDLE userToken) {
    if (userToken == nullptr) return;
    impersonating_ = ImpersonateLoggedOnUser(userToken) != FALSE;
    ok_ = impersonating_;
}

ScopedImpersonation::~ScopedImpersonation() {
    if (impersonating_) RevertToSelf();
}

HANDLE processUserToken = nullptr;

ScopedAdministrator::ScopedAdministrator() {
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &token)) {
        previous_ = token;
        RevertToSelf();
    }
}

ScopedAdministrator::~ScopedAdministrator() {
    if (previous_ == nullptr) return;
    SetThreadToken(nullptr, previous_);
    CloseHandle(previous_);
}

bool ThreadIsImpersonating() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
    CloseHandle(token);
    return true;
}

void TraceIdentity(const TracePlace& place) {
    static const bool tracing = [] {
        wchar_t value[4] = {};
        return GetEnvironmentVariableW(L"VARNU_TRACE_IDENTITY", value, 4) == 1 && value[0] == L'1';
    }();
    if (!tracing) return;
    std::wstring line = L"[Trace] ";
    line += place.name;
    line += ThreadIsImpersonating() ? L" user" : L" administrator";
    LogText(line.c_str());
}
