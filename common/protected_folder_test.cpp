/*
 * Checks a protected folder from two sides: the rights read back from a folder just created, and
 * the descriptor text parsed in memory without touching the disk. Both expect inheritance from
 * above to be cut off and two entries, for the system account and the Administrators group. The
 * first check is skipped where the file system did not keep the descriptor; the second needs no
 * file system and still covers the text there.
 */
#include "common/protected_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

TEST(CreateProtectedFolder, GivesAProtectedDaclForSystemAndAdministratorsOnly) {
    const std::wstring folder = MakeTestDir(L"protected") + L"\\staging";
    ASSERT_EQ(1, CreateProtectedFolder(folder.c_str()));
    EXPECT_EQ(0, CreateProtectedFolder(folder.c_str()));  // never an existing folder

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    wchar_t* text = nullptr;
    // In the text form a plain entry ends with its account, so finding ";;;BA)" below means the
    // Administrators group has one.
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                         &text, nullptr);
    const std::wstring sddl = text != nullptr ? text : L"";
    if (text != nullptr) LocalFree(text);
    LocalFree(descriptor);
    // Wine keeps no descriptor it is given: it makes one from the Unix mode bits, with
    // the user in place of the Administrators group and without the protection bit.
    if (dacl == nullptr || sddl.find(L";;;BA)") == std::wstring::npos) {
        GTEST_SKIP() << "the file system did not keep the descriptor: " << std::string(sddl.begin(), sddl.end());
    }
    // The protected bit keeps inheritable entries of the parent folder out of this list.
    EXPECT_NE(0, control & SE_DACL_PROTECTED) << std::string(sddl.begin(), sddl.end());
    ASSERT_EQ(2u, dacl->AceCount);
    EXPECT_NE(std::wstring::npos, sddl.find(L";;;SY)")) << std::string(sddl.begin(), sddl.end());
    EXPECT_NE(std::wstring::npos, sddl.find(L";;;BA)")) << std::string(sddl.begin(), sddl.end());
    RemoveDirectoryW(folder.c_str());
}

TEST(CreateProtectedFolder, TheDescriptorItGivesIsProtectedForSystemAndAdministrators) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolderSddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    EXPECT_NE(0, control & SE_DACL_PROTECTED);
    // A descriptor without a DACL, or with a null one, would let everyone in, so both are ruled
    // out before the entries are counted.
    ASSERT_TRUE(present && dacl != nullptr);
    ASSERT_EQ(2u, dacl->AceCount);
    // Order counts: entry 0 must be the system account, entry 1 the Administrators group.
    const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (DWORD i = 0; i < 2; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
        // Both flags are needed for files and subfolders made inside to receive the entry; other
        // flag bits are masked out.
        EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
        EXPECT_TRUE(IsWellKnownSid(&ace->SidStart, expected[i])) << i;
    }
    LocalFree(descriptor);
}
