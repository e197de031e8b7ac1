// The judgement of a folder found under ProgramData, on descriptors built from SDDL
// (Wine reads back a made-up DACL, so a real folder cannot show it), and the folder made
// under Wine's ProgramData.
#include "common/admin_folder.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TEST(IsAdministratorsOnlyDescriptor, TrustsOnlyAFolderNobodyElseCanChange) {
    const struct {
        const char* name;
        const wchar_t* sddl;
        bool ours;
    } cases[] = {
        {"as this product makes it", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
        {"owned by SYSTEM", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
        {"users may read and list", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
        {"a denial for users", L"O:BAD:P(D;OICI;FA;;;BU)(A;OICI;FA;;;BA)", true},
        {"its creator's rights passed down only", L"O:BAD:P(A;OICIIO;FA;;;CO)(A;OICI;FA;;;BA)", true},
        {"owned by a user", L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"owned by Users", L"O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"a user may write", L"O:BAD:P(A;OICI;FA;;;BA)(A;;FW;;;S-1-5-21-1-2-3-1001)", false},
        {"Users may add files", L"O:BAD:P(A;OICI;FA;;;BA)(A;CI;0x2;;;BU)", false},
        {"Everyone may delete", L"O:BAD:P(A;OICI;FA;;;BA)(A;;SD;;;WD)", false},
        {"Authenticated Users may change the rights", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;AU)", false},
        {"Users generic write", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GW;;;BU)", false},
        // What a folder made in ProgramData without rights of its own inherits.
        {"inherited only", L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;CIID;DCLCRPCR;;;BU)",
         false},
        // Not on the folder itself, but on everything made in it, the copy among them.
        {"users write what is made inside", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", false},
        {"the creator's rights on the folder itself", L"O:BAD:P(A;OICI;FA;;;BA)(A;;FA;;;CO)", false},
        {"no DACL", L"O:BA", false},
        {"no owner", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr));
        EXPECT_EQ(IsAdministratorsOnlyDescriptor(descriptor), c.ours);
        LocalFree(descriptor);
    }
    EXPECT_FALSE(IsAdministratorsOnlyDescriptor(nullptr));

    // A null DACL grants everyone everything.
    SECURITY_DESCRIPTOR nullDacl;
    ASSERT_TRUE(InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION));
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(administrators);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&nullDacl, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE));
    EXPECT_FALSE(IsAdministratorsOnlyDescriptor(&nullDacl));
}

// Under Wine the process runs as an administrator: the folder is made, found again as
// the one this product made, and only names below it are ever scheduled for the
// restart. A folder somebody else made first is not used, whatever Wine says of its
// rights.
TEST(OpenAdministratorsFolder, MakesTheFolderPerUserAndSchedulesOnlyInside) {
    // As on a machine where the product never ran.
    wchar_t programData[MAX_PATH] = {};
    ASSERT_NE(0u, GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH));
    RemoveTestTree(std::wstring(programData) + L"\\Varnu");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Varnu\\AdministratorsFolders");

    const std::wstring sid = L"S-1-5-21-7-7-7-4242";
    std::wstring folder;
    ASSERT_EQ(OpenAdministratorsFolder(sid, true, &folder), 1);
    std::wstring planted;
    ASSERT_EQ(OpenAdministratorsFolder(L"S-1-5-21-7-7-7-4244", false, &planted), 0);
    const std::wstring plantedPath = folder.substr(0, folder.size() - sid.size()) + L"S-1-5-21-7-7-7-4244";
    ASSERT_TRUE(CreateDirectoryW(plantedPath.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    EXPECT_EQ(OpenAdministratorsFolder(L"S-1-5-21-7-7-7-4244", true, &planted), 0);
    EXPECT_EQ(OpenAdministratorsFolder(L"S-1-5-21-7-7-7-4244", false, &planted), 0);
    EXPECT_TRUE(planted.empty());
    RemoveDirectoryW(plantedPath.c_str());
    EXPECT_EQ(folder.substr(folder.size() - sid.size() - 7), L"\\Varnu\\" + sid);
    EXPECT_TRUE(IsDirectory(folder));
    std::wstring again;
    EXPECT_EQ(OpenAdministratorsFolder(sid, false, &again), 1);
    EXPECT_EQ(again, folder);
    EXPECT_EQ(OpenAdministratorsFolder(L"S-1-5-21-7-7-7-4243", false, &again), 0);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(OpenAdministratorsFolder(L"..", true, &again), 0);

    const std::wstring inside = folder + L"\\left.old";
    ASSERT_TRUE(WriteFileBytes(inside, "x"));
    const std::wstring outside = MakeTestDir(L"admin_folder") + L"\\user.old";
    ASSERT_TRUE(WriteFileBytes(outside, "x"));
    EXPECT_EQ(ScheduleDeletionInAdministratorsFolder(folder, inside), 1);
    EXPECT_EQ(ScheduleDeletionInAdministratorsFolder(folder, outside), 0);
    EXPECT_EQ(ScheduleDeletionInAdministratorsFolder(folder, folder + L"\\..\\..\\x.old"), 0);
    bool insidePending = false;
    for (const std::wstring& path : PendingDeletions()) {
        EXPECT_NE(path, outside);
        insidePending = insidePending || path == inside;
    }
    EXPECT_TRUE(insidePending);
    DeleteFileW(inside.c_str());
    RemoveDirectoryW(folder.c_str());
}

// A removal for good takes the user's folder: what can go goes now, a program still
// running from it is renamed and waits for the restart with the folder, which keeps its
// record until then. With nothing running, the folder and its record go at once.
TEST(RetireAdministratorsFolder, TakesTheFolderNowOrAtTheRestart) {
    const std::wstring sid = L"S-1-5-21-7-7-7-4245";
    std::wstring folder;
    ASSERT_EQ(OpenAdministratorsFolder(sid, true, &folder), 1);
    ASSERT_TRUE(WriteFileBytes(folder + L"\\uninst.exe.old", "left by an earlier run"));
    const std::wstring running = folder + L"\\uninst.exe";
    ASSERT_TRUE(CopyFileW(TestHelper(L"idle.exe").c_str(), running.c_str(), FALSE));
    HelperProcess copy;
    ASSERT_TRUE(copy.Start(running, L"", L"varnu-retire-running"));

    RetireAdministratorsFolder(sid);
    EXPECT_FALSE(FileExists(running));
    EXPECT_TRUE(FileExists(running + L".old"));
    const std::vector<std::wstring> pending = PendingDeletions();
    const auto waits = [&](const std::wstring& path) {
        return std::find(pending.begin(), pending.end(), path) != pending.end();
    };
    EXPECT_TRUE(waits(running + L".old"));
    EXPECT_TRUE(waits(folder));
    EXPECT_FALSE(waits(running));
    std::wstring again;
    EXPECT_EQ(OpenAdministratorsFolder(sid, false, &again), 1) << "its record went before the folder";
    copy.Stop();

    // Nothing running: gone at once, with its record.
    DeleteFileW((running + L".old").c_str());
    RetireAdministratorsFolder(sid);
    EXPECT_FALSE(IsDirectory(folder));
    HKEY made = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Varnu\\AdministratorsFolders", 0, KEY_QUERY_VALUE, &made) ==
        ERROR_SUCCESS) {
        EXPECT_EQ(RegQueryValueExW(made, (L"Varnu\\" + sid).c_str(), nullptr, nullptr, nullptr, nullptr),
                  ERROR_FILE_NOT_FOUND);
        RegCloseKey(made);
    }
}

}  // namespace
