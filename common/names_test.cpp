#include "common/names.h"

#include <gtest/gtest.h>

TEST(IsPlainName, RefusesNamesThatLeaveTheShellFolder) {
    const struct {
        const wchar_t* name;
        bool plain;
    } cases[] = {
        {L"Varnu", true},          {L"瓦努 安全", true},     {L"Varnu 1.0", true},
        {L".hidden", true},        {L"", false},             {L"a\\b", false},
        {L"a/b", false},           {L"..", false},           {L"..\\..", false},
        {L"a..b", false},          {L".", false},            {L"Varnu.", false},
        {L" ", false},             {L". .", false},          {L"Varnu ", false},
        {L"x:y", false},           {L"C:", false},           {L"a*", false},
        {L"a?", false},            {L"a\nb", false},         {L"<a>", false},
        {L"a|b", false},           {L"\"a\"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.plain, IsPlainName(c.name)) << testing::PrintToString(std::wstring(c.name));
    }
}
