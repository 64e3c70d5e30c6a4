/*
 * Checks the text functions behind the link box: reducing share texts to addresses, counting and
 * finding links, and converting between LF text and the CRLF lines the box holds. The conversions
 * come first in use, since counting, cleanup and lookup work on box lines. Two notions of a link
 * run through the cases: some functions need a full scheme with "://", others settle for the
 * lower-case letters http. The tests share no state, and only the saved list test touches the
 * disk.
 */
#include "links/link_list.h"

#include "base/myfuns.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace links;

namespace {

struct CleanupCase
{
    // Printed when the case fails, since the compared texts alone do not tell which rule broke.
    const char* name;
    std::string box;
    std::string expected;
};

TEST(LinkList, CleanupReducesShareTextsToTheirAddresses)
{
    const CleanupCase cases[] = {
        {"short link in the middle of a share text",
         "7.43 复制打开抖音，看看 https://v.douyin.com/iRNBho5/ a@b.cn 01/02 :0pm\r\n",
         "https://v.douyin.com/iRNBho5/\r\n"},
        {"two addresses of a share text become two lines, in order",
         "看 https://a.example/x 和 http://b.example/y 吧\r\n",
         "https://a.example/x\r\nhttp://b.example/y\r\n"},
        {"a line beginning with an address, text, then a second address",
         "https://v.douyin.com/iR1/ 作品一 https://v.douyin.com/iR2/\r\n",
         "https://v.douyin.com/iR1/\r\nhttps://v.douyin.com/iR2/\r\n"},
        {"addresses with only Chinese text or full-width punctuation between them",
         "链接一https://a.example/1，链接二https://b.example/2。\r\n",
         "https://a.example/1\r\nhttps://b.example/2\r\n"},
        {"an address named in another's query stays part of it",
         "看 https://a.example/?u=https://b23.tv/x 吧\r\n",
         "https://a.example/?u=https://b23.tv/x\r\n"},
        {"capitals in the host are kept as written",
         "看 https://WWW.BILIBILI.COM/video/BV1xx411c7mD 吧\r\n",
         "https://WWW.BILIBILI.COM/video/BV1xx411c7mD\r\n"},
        {"a share text beginning with its address is reduced to it",
         "https://v.kuaishou.com/Xy12Ab 作品标题 该作品在快手被播放过1次，点击链接\r\n",
         "https://v.kuaishou.com/Xy12Ab\r\n"},
        {"the same with http:// and Chinese text right after the address",
         "http://xhslink.com/a/Bc9d【小红书】\r\n", "http://xhslink.com/a/Bc9d\r\n"},
        {"a line beginning with http but no scheme is kept whole",
         "httpfoo https://x.example/ a\r\n", "httpfoo https://x.example/ a\r\n"},
        {"lines without address, blank lines and a trailing empty line go",
         "nothing here\r\n\r\n  https://x.example/1  \r\nstill nothing\r\n\r\n",
         "https://x.example/1\r\n"},
        {"an address at the end of the line is kept whole",
         "分享一个视频 https://v.kuaishou.com/abcDEF\r\n", "https://v.kuaishou.com/abcDEF\r\n"},
        {"Chinese text right after the address ends it",
         "【小红书】好看 http://xhslink.com/a/Bc9d，复制本条信息\r\n",
         "http://xhslink.com/a/Bc9d\r\n"},
        {"full-width punctuation ends the address", "看看https://v.douyin.com/Zz9/。好的\r\n",
         "https://v.douyin.com/Zz9/\r\n"},
        {"query strings survive", "快来 https://b.example/p?a=1&b=%20#f 哈\r\n",
         "https://b.example/p?a=1&b=%20#f\r\n"},
        {"a line with only the scheme keeps the scheme", "see https:// 这里\r\n", "https://\r\n"},
        {"several lines in order", "a https://one.example/1 b\r\nhttps://two.example/2\r\n\r\n",
         "https://one.example/1\r\nhttps://two.example/2\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanupAddresses(c.box), c.expected) << c.name;
}

TEST(LinkList, SchemeTestIsCaseSensitive)
{
    EXPECT_TRUE(hasWebScheme("x http://a"));
    EXPECT_TRUE(hasWebScheme("https://a"));
    EXPECT_FALSE(hasWebScheme("HTTPS://A.EXAMPLE/"));
    EXPECT_FALSE(hasWebScheme("复制打开抖音 v.douyin.com/abc"));
    // A text with no scheme at all is dropped entirely by the cleanup.
    EXPECT_EQ(cleanupAddresses("HTTPS://A.EXAMPLE/\r\n"), "");
}

TEST(LinkList, CountsLinesHoldingHttp)
{
    struct Case
    {
        std::string box;
        int count;
    };
    // The letters http anywhere in a line make it count once, so "httpfoo" counts and an
    // upper-case HTTPS does not. The doubled carriage return in the last case is what pasting CRLF
    // text leaves behind, and it must not add or hide a line.
    const Case cases[] = {
        {"", 0},
        {"share text https://v.douyin.com/x/ more\r\nhttps://a.example/\r\n\r\n", 2},
        {"HTTPS://UPPER.EXAMPLE/\r\nhttps://a.example/\r\n", 1},
        {"httpfoo\r\nno\r\n", 1},
        {"https://a\r\r\nhttps://b\r\n", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(countLinks(c.box), c.count) << c.box;
}

TEST(LinkList, FirstUrlTakesTheFirstTrimmedLineStartingWithHttp)
{
    // Blanks go from both ends of the line only: the inner " x" stays, so the result may hold more
    // than an address.
    EXPECT_EQ(firstUrl("no\r\n  https://a.example/1 x \r\nhttps://b\r\n"), "https://a.example/1 x");
    EXPECT_EQ(firstUrl("httpnothing\r\n"), "httpnothing");
    // An address in the middle of a line is not found here, although countLinks would count that
    // line.
    EXPECT_EQ(firstUrl("see https://a\r\n"), "");
    EXPECT_EQ(firstUrl(""), "");
}

TEST(LinkList, BoxContainsIsASubstringTest)
{
    // A shorter address counts as present when a longer one begins with it, as no end of address
    // is looked for.
    EXPECT_TRUE(boxContains("x https://a.example/long/path y\r\n", "https://a.example/long"));
    EXPECT_FALSE(boxContains("https://a.example/\r\n", "https://A.example/"));
    // The empty address is never reported as present.
    EXPECT_FALSE(boxContains("abc\r\n", ""));
}

TEST(LinkList, PasteTurnsEveryLfIntoCrLf)
{
    EXPECT_EQ(pastedText("a\nb\n"), "a\r\nb\r\n");
    // The LF is replaced without a look at what precedes it, so an existing carriage return is
    // doubled.
    EXPECT_EQ(pastedText("a\r\nb"), "a\r\r\nb");
    EXPECT_EQ(countLinks(pastedText("https://a\nhttps://b\nno")), 2);
}

TEST(LinkList, BoxTextAndEditTextConvert)
{
    EXPECT_EQ(linesToBoxText(""), "");
    // A last line without a break gains one, and the next case shows that an existing break is not
    // doubled.
    EXPECT_EQ(linesToBoxText("a\nb"), "a\r\nb\r\n");
    EXPECT_EQ(linesToBoxText("a\nb\n"), "a\r\nb\r\n");
    // One LF is one blank line, unlike the empty text, which gives no line at all.
    EXPECT_EQ(linesToBoxText("\n"), "\r\n");
    EXPECT_EQ(boxTextToLines("a\r\nb\r\n"), "a\nb\n");
    // Any run of carriage returns before the LF folds into one break, which undoes the doubling
    // done by pasting. A carriage return on its own is a break too.
    EXPECT_EQ(boxTextToLines("a\r\r\nb"), "a\nb");
    EXPECT_EQ(boxTextToLines("a\rb"), "a\nb");
    // The round trip is exact because the text ends in a line break; without one it would come
    // back with CRLF added.
    EXPECT_EQ(linesToBoxText(boxTextToLines("x\r\ny\r\n")), "x\r\ny\r\n");
}

TEST(LinkList, SavedListIsRestoredOnlyWhenLongerThanTenCharacters)
{
    testsupport::TempDir dir;
    EXPECT_EQ(savedLinkBoxText(dir.dir() + "url.txt"), "") << "missing file";
    // Ten characters in total over two lines: not restored.
    dir.write("url.txt", "https\r\n://ab\r\n\r\n");
    EXPECT_EQ(savedLinkBoxText(dir.dir() + "url.txt"), "");
    // Eleven: restored, trimmed of the trailing line breaks.
    dir.write("url.txt", "https\r\n://abc\r\n\r\n");
    EXPECT_EQ(savedLinkBoxText(dir.dir() + "url.txt"), "https\r\n://abc");
    // Chinese characters count once each, not per byte (written as the program writes it,
    // in the system's code page).
    WriteTextFile("链接链接链接链接链接", dir.dir() + "url.txt");
    // Ten characters again, so nothing is restored. Counted as UTF-8 bytes they would be 30 and
    // pass the limit.
    EXPECT_EQ(savedLinkBoxText(dir.dir() + "url.txt"), "");
}

} // namespace
