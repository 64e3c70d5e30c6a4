#include "platform/codepage.h"

#include <gtest/gtest.h>

TEST(CodePage, SystemEncodingRoundTrip)
{
    for (const std::string text :
         {"", "plain ascii", "下载完成 第1个", "emoji \xF0\x9F\x8E\xAC", "line\r\nbreaks"}) {
        const std::string ansi = platform::ansiFromUtf8(text);
        EXPECT_EQ(platform::utf8FromAnsi(ansi), text);
        // The system encoding here is UTF-8: files hold the program's text unchanged.
        EXPECT_EQ(ansi, text);
    }
}
