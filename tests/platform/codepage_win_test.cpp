#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

TEST(CodePage, AsciiIsTheSameInEveryCodePage)
{
    EXPECT_EQ(platform::ansiFromUtf8("url.txt line\r\n"), "url.txt line\r\n");
    EXPECT_EQ(platform::utf8FromAnsi(""), "");
}

// Needs the Chinese code page. The cross build runs the tests with it and sets VH_EXPECT_ACP=936,
// so that a wrong set-up fails instead of skipping.
TEST(CodePage, GbkRoundTrip)
{
    if (GetACP() != 936) {
        const char* expected = std::getenv("VH_EXPECT_ACP");
        ASSERT_FALSE(expected && std::string(expected) == "936") << "code page " << GetACP();
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 936";
    }
    const std::string utf8 = "\xE4\xB8\x8B\xE8\xBD\xBD"; // 下载
    const std::string gbk = platform::ansiFromUtf8(utf8);
    EXPECT_EQ(gbk, "\xCF\xC2\xD4\xD8");
    EXPECT_EQ(platform::utf8FromAnsi(gbk), utf8);
}
