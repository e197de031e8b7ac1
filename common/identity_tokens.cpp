// The user the installation is for, that user's token, and impersonation.
#include "identity_tokens.h"

#include "log.h"
#include "process.h"
#include "system_dll.h"

#include <sddl.h>

#include <vector>

namespace {

// What the user's token is used for: impersonation and CreateProcessAsUserW.
constexpr DWORD kUserTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_ASSIGN_PRIMARY |
                                   TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

// A primary token of the same user from source, at impersonation level; null when it
// cannot be had.
HANDLE UsablePrimaryCopy(HANDLE source) {
    HANDLE copy = nullptr;
    if (!DuplicateTokenEx(source, kUserTokenAccess, nullptr, SecurityImpersonation, TokenPrimary, &copy)) {
        return nullptr;
    }
    return copy;
}

// Whether a linked token can serve as the system handed it: a primary token, or one at
// impersonation level. Windows hands an elevated caller without SeTcbPrivilege the linked
// token at identification level only and refuses to raise it; Wine raises it. It is not
// raised here either, so a run takes the path it takes on Windows.
bool UsableAsHanded(HANDLE token) {
    TOKEN_TYPE type = TokenPrimary;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenType, &type, sizeof(type), &size)) return false;
    if (type == TokenPrimary) return true;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    return GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof(level), &size) &&
           level >= SecurityImpersonation;
}

// The token of the user logged on at the console, for a run as LocalSystem (which holds
// the privilege WTSQueryUserToken asks for); null when nobody is. wtsapi32 is loaded
// from the system folder, as every DLL that is not always taken from there.
HANDLE OpenConsoleUserToken() {
    const DWORD session = WTSGetActiveConsoleSessionId();
    if (session == 0xFFFFFFFF) return nullptr;
    ScopedModule wtsapi(LoadSystemLibrary(L"wtsapi32.dll"));
    using QueryUserToken = BOOL(WINAPI*)(ULONG, PHANDLE);
    const auto query = GetSystemProc<QueryUserToken>(wtsapi, "WTSQueryUserToken");
    HANDLE token = nullptr;
    if (query == nullptr || !query(session, &token)) return nullptr;
    return token;
}

// The shell window's process token: the interactive session's user. The shell may be
// another user's (elevated with another administrator's credentials), whose process
// this one opens only with the debug privilege, held for that call alone.
HANDLE OpenShellToken() {
    const DWORD processId = ShellProcessId();
    if (processId == 0) return nullptr;
    ScopedHandle process;
    {
        ScopedDebugPrivilege debug;
        process.Reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    }
    if (!process.Valid()) return nullptr;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return nullptr;
    return token;
}

bool Tracing() {
    static const bool tracing = [] {
        wchar_t value[4] = {};
        return GetEnvironmentVariableW(L"VARNU_TRACE_IDENTITY", value, 4) == 1 && value[0] == L'1';
    }();
    return tracing;
}

}  // namespace

const wchar_t kLocalSystemSid[] = L"S-1-5-18";

DWORD ShellProcessId() {
    const HWND shell = GetShellWindow();
    DWORD processId = 0;
    if (shell != nullptr) GetWindowThreadProcessId(shell, &processId);
    return processId;
}

IdentityDecision DecideIdentity(const IdentityFacts& facts) {
    IdentityDecision decision;
    const bool haveSession = facts.hasSessionToken && !facts.sessionUser.empty();
    if (facts.ownUser == kLocalSystemSid) {
        if (haveSession && facts.sessionUser != kLocalSystemSid) {
            decision.source = UserTokenSource::kSession;
        } else {
            decision.refusal = IdentityRefusal::kLocalSystem;
        }
        return decision;
    }
    if (!facts.elevated) {
        decision.source = UserTokenSource::kOwn;
        return decision;
    }
    const bool otherUser = !facts.sessionUser.empty() && facts.sessionUser != facts.ownUser;
    if (haveSession) {
        decision.source = UserTokenSource::kSession;
    } else if (!otherUser && facts.hasLinkedToken) {
        decision.source = UserTokenSource::kLinked;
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
                if (UsableAsHanded(link.LinkedToken)) linked.Reset(UsablePrimaryCopy(link.LinkedToken));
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
        // A run as LocalSystem lives in a session without a desktop: the user is the
        // console's.
        ScopedHandle shellToken(facts.ownUser == kLocalSystemSid ? OpenConsoleUserToken() : OpenShellToken());
        if (shellToken.Valid()) {
            facts.sessionUser = TokenUserSid(shellToken.Get());
            session.Reset(UsablePrimaryCopy(shellToken.Get()));
            facts.hasSessionToken = session.Valid();
        }
    }

    identity->decision = DecideIdentity(facts);
    if (Tracing()) {
        static const wchar_t* const kSources[] = {L"[Identity] own", L"[Identity] linked", L"[Identity] session",
                                                  L"[Identity] refused"};
        LogText(kSources[static_cast<int>(identity->decision.source)]);
    }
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
        break;
    case UserTokenSource::kRefused:
        return 0;
    }
    return 1;
}

const wchar_t* IdentityRefusalLine(IdentityRefusal refusal) {
    switch (refusal) {
    case IdentityRefusal::kLocalSystem:
        return L"[err] 以系统账户运行,但控制台没有已登录的用户,未做任何改动";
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
    if (!Tracing()) return;
    std::wstring line = L"[Trace] ";
    line += place.name;
    line += ThreadIsImpersonating() ? L" user" : L" administrator";
    LogText(line.c_str());
}
