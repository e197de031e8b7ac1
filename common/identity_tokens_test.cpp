// The identity decision as a table, and the Win32 side under Wine, where a program
// started from the command line runs elevated with a limited linked token.
#include "common/identity_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/log.h"
#include "common/process.h"
#include "common/text.h"
#include "common/user_launch.h"
#include "tests/support/test_support.h"

namespace {

// DecideIdentity compares users as text, so these two SIDs only have to differ from each other and
// from kLocalSystemSid; no such accounts need exist.
const wchar_t kAlice[] = L"S-1-5-21-1-2-3-1001";
const wchar_t kBob[] = L"S-1-5-21-1-2-3-1002";

// Runs the rule on hand-written facts, so it needs no elevation and no desktop. For example,
// {kBob, true, true, kAlice, false} is elevated without a session token; the differing SIDs rule
// out the linked token, and the known session user turns the refusal into kNoUserToken rather than
// kNoShell.
TEST(DecideIdentity, PicksTheUnelevatedTokenOfTheSessionsUserOrRefuses) {
    const struct {
        const char* name;
        // Filled by position: ownUser, elevated, hasLinkedToken, sessionUser, hasSessionToken.
        // Reordering the bool members of IdentityFacts would still compile but change what the
        // rows mean.
        IdentityFacts facts;
        UserTokenSource source;
        IdentityRefusal refusal;
    } cases[] = {
        // The shell first: on Windows the linked token is not usable at all.
        {"elevated by consent, same user as the session", {kAlice, true, true, kAlice, true},
         UserTokenSource::kSession, IdentityRefusal::kNone},
        {"elevated by consent, no shell to ask", {kAlice, true, true, L"", false},
         UserTokenSource::kLinked, IdentityRefusal::kNone},
        {"elevated by consent, the shell's token out of reach", {kAlice, true, true, kAlice, false},
         UserTokenSource::kLinked, IdentityRefusal::kNone},
        {"linked token only at identification level: the shell's token of the same user",
         {kAlice, true, false, kAlice, true}, UserTokenSource::kSession, IdentityRefusal::kNone},
        {"another administrator's credentials: the session's user", {kBob, true, true, kAlice, true},
         UserTokenSource::kSession, IdentityRefusal::kNone},
        {"another administrator's credentials, session token out of reach", {kBob, true, true, kAlice, false},
         UserTokenSource::kRefused, IdentityRefusal::kNoUserToken},
        // A deployment tool's run: the console's user, else nobody to install for.
        {"LocalSystem, nobody at the console", {kLocalSystemSid, true, false, L"", false},
         UserTokenSource::kRefused, IdentityRefusal::kLocalSystem},
        {"LocalSystem with a user logged on at the console", {kLocalSystemSid, true, false, kAlice, true},
         UserTokenSource::kSession, IdentityRefusal::kNone},
        {"LocalSystem, the console user's token out of reach", {kLocalSystemSid, true, false, kAlice, false},
         UserTokenSource::kRefused, IdentityRefusal::kLocalSystem},
        {"no linked token (UAC off), the session is the same user", {kAlice, true, false, kAlice, true},
         UserTokenSource::kSession, IdentityRefusal::kNone},
        {"no linked token and no shell", {kAlice, true, false, L"", false},
         UserTokenSource::kRefused, IdentityRefusal::kNoShell},
        {"no linked token, the shell's token out of reach", {kAlice, true, false, kAlice, false},
         UserTokenSource::kRefused, IdentityRefusal::kNoUserToken},
        {"not elevated", {kAlice, false, false, kAlice, true}, UserTokenSource::kOwn, IdentityRefusal::kNone},
        {"not elevated, no shell", {kAlice, false, false, L"", false}, UserTokenSource::kOwn,
         IdentityRefusal::kNone},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the checks below are EXPECTs, so one failing row
        // does not hide the rest.
        SCOPED_TRACE(c.name);
        const IdentityDecision decision = DecideIdentity(c.facts);
        EXPECT_EQ(static_cast<int>(c.source), static_cast<int>(decision.source));
        EXPECT_EQ(static_cast<int>(c.refusal), static_cast<int>(decision.refusal));
    }
}

// kNone is left out because its line is empty. The list is written by hand, so a new refusal has
// to be added here to be covered.
TEST(DecideIdentity, EveryRefusalHasAnErrorLine) {
    for (IdentityRefusal refusal :
         {IdentityRefusal::kLocalSystem, IdentityRefusal::kNoUserToken, IdentityRefusal::kNoShell}) {
        const std::wstring line = IdentityRefusalLine(refusal);
        // Position 0 requires the prefix at the very start; a prefix further in, or none at all,
        // fails.
        EXPECT_EQ(0u, line.find(L"[err] ")) << static_cast<int>(refusal);
        EXPECT_NE(std::wstring::npos, line.find(L"未做任何改动")) << static_cast<int>(refusal);
    }
}

// A failed query leaves TokenElevationTypeDefault, so an unreadable token cannot pass for a
// limited one.
TOKEN_ELEVATION_TYPE ElevationType(HANDLE token) {
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size);
    return type;
}

// Returns null while the thread is not impersonating; otherwise the caller owns the handle. TRUE
// has the access check made against the process's token instead of the impersonated user's.
HANDLE ThreadToken() {
    HANDLE token = nullptr;
    OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    return token;
}

// The test prefix has a shell window (scripts/wine-start.sh), whose process is the same
// user's with a limited token, as Explorer's is; the test process is elevated.
TEST(ResolveUserIdentity, GivesTheShellsTokenOfAnElevatedRunAndImpersonatesIt) {
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
    ScopedHandle ownToken(own);
    // Without elevation the decision is kOwn, which carries no token, so the assertions below
    // would not apply.
    if (!TokenIsElevated(own)) GTEST_SKIP() << "this test process is not elevated";

    UserIdentity identity;
    ASSERT_EQ(1, ResolveUserIdentity(&identity));
    // Wine's linked token comes at identification level, as Windows', and is not raised.
    EXPECT_EQ(UserTokenSource::kSession, identity.decision.source);
    ASSERT_TRUE(identity.token.Valid());
    // Elevated and limited tokens of one account share the user SID; the two tokens differ in
    // rights, not in user.
    EXPECT_EQ(TokenUserSid(own), identity.userSid);
    EXPECT_FALSE(TokenIsElevated(identity.token.Get()));

    {
        ScopedImpersonation user(identity.token.Get());
        ASSERT_TRUE(user.Ok());
        ScopedHandle thread(ThreadToken());
        ASSERT_TRUE(thread.Valid());
        EXPECT_FALSE(TokenIsElevated(thread.Get()));
        // TokenIsElevated also answers false when it cannot read a token, so this second check is
        // what proves the thread holds a limited one.
        EXPECT_EQ(TokenElevationTypeLimited, ElevationType(thread.Get()));
    }
    // Reverted on the way out: the thread has its process's token again.
    EXPECT_FALSE(ScopedHandle(ThreadToken()).Valid());
    {
        // A null token leaves Ok() true, so callers can use the same code whether or not the run
        // is elevated.
        ScopedImpersonation nothing(nullptr);
        EXPECT_TRUE(nothing.Ok());
        EXPECT_FALSE(ScopedHandle(ThreadToken()).Valid());
    }
}

// A copy of the sleeper helper, started by LaunchProgram; the test ends what it finds.
struct LaunchedCopy {
    std::wstring path;
    // FALSE lets the copy replace one left in the same folder by an earlier block.
    explicit LaunchedCopy(const std::wstring& folder) : path(folder + L"\\Launched.exe") {
        CopyFileW(TestHelper(L"sleeper.exe").c_str(), path.c_str(), FALSE);
    }
    // Ends processes by path, so the cleanup also runs when a failed ASSERT leaves the block
    // early.
    ~LaunchedCopy() { TerminateProcessByPath(path.c_str()); }
    std::vector<DWORD> WaitForProcesses() const {
        std::vector<DWORD> found;
        // Looks before each sleep and stops at the first match; 250 rounds of 20 ms give about
        // five seconds before the empty list is returned.
        for (int i = 0; i < 250 && (found = FindProcessesByPath(path.c_str())).empty(); ++i) Sleep(20);
        return found;
    }
};

TEST(LaunchProgram, StartsWithTheUsersTokenAndNeverWithTheAdministrators) {
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
    ScopedHandle ownToken(own);
    if (!TokenIsElevated(own)) GTEST_SKIP() << "this test process is not elevated";
    const std::wstring folder = MakeTestDir(L"launch-as-user");

    {
        SCOPED_TRACE("with the user's token: a limited process of the same user");
        UserIdentity identity;
        ASSERT_EQ(1, ResolveUserIdentity(&identity));
        LaunchedCopy program(folder);
        ASSERT_EQ(1, LaunchProgram(program.path.c_str(), L"60000", identity.token.Get()));
        const std::vector<DWORD> found = program.WaitForProcesses();
        // Must stop the test on failure, since found[0] is read next.
        ASSERT_EQ(1u, found.size());
        // Limited query access is enough to open the process's token.
        ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, found[0]));
        ASSERT_TRUE(process.Valid());
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(process.Get(), TOKEN_QUERY, &token));
        ScopedHandle started(token);
        EXPECT_FALSE(TokenIsElevated(token));
        EXPECT_EQ(TokenElevationTypeLimited, ElevationType(token));
        // Together with the checks above: the same account as the installer, but without its
        // elevated rights.
        EXPECT_EQ(TokenUserSid(own), TokenUserSid(token));
    }
    {
        SCOPED_TRACE("without a token while elevated: nothing starts, one error line");
        std::vector<std::wstring> lines;
        // The log keeps a bare pointer to lines, so capture has to be switched off before the
        // vector goes out of scope. Until then only an EXPECT is used, because a failed ASSERT
        // would return with the pointer still set.
        SetLogCapture(&lines);
        LaunchedCopy program(folder);
        EXPECT_EQ(0, LaunchProgram(program.path.c_str(), L"60000", nullptr));
        SetLogCapture(nullptr);
        // Gives a process started by mistake time to appear; looking at once could miss it.
        Sleep(500);
        EXPECT_TRUE(FindProcessesByPath(program.path.c_str()).empty());
        // Guards lines[0] below, and also fails if the refusal is logged more than once.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(L"[err] 无法以当前用户身份启动" + program.path, lines[0]);
    }
    {
        SCOPED_TRACE("a program that is not there: nothing tried");
        UserIdentity identity;
        ASSERT_EQ(1, ResolveUserIdentity(&identity));
        // The token is a valid one here, so the 0 comes from the missing file and not from a
        // missing user token.
        EXPECT_EQ(0, LaunchProgram((folder + L"\\Missing.exe").c_str(), L"", identity.token.Get()));
    }
}

}  // namespace
