// The batch rules that need no window: intake, load address, removal, progress and
// countdown texts.

#include "download/batch_driver.h"

#include <gtest/gtest.h>

namespace {

TEST(BatchList, KeepsTrimmedWebLinesInOrderAtAnyLineEnd)
{
    const download::BatchList list = download::collectBatchList(
        "  https://www.douyin.com/video/1 \r\nhttp://www.kuaishou.com/a\rhttps://x.example/b\n"
        "HTTPS://www.douyin.com/video/2\r\nhttpx://www.douyin.com/3\r\n\r\nsee "
        "https://www.douyin.com/4\r\n"
        "\thttps://www.bilibili.com/video/BV1");
    EXPECT_EQ(list.links, (std::vector<std::string>{
                              "https://www.douyin.com/video/1", "http://www.kuaishou.com/a",
                              "https://x.example/b", "https://www.bilibili.com/video/BV1"}));
    EXPECT_TRUE(list.hasUnsupported);
    EXPECT_FALSE(download::collectBatchList("https://www.douyin.com/video/1\r\n").hasUnsupported);
    EXPECT_TRUE(download::collectBatchList("http\r\nhttp:/x\r\n").links.empty());
}

TEST(LoadAddress, AppendsTheTimeParameter)
{
    EXPECT_EQ(LoadAddress("https://www.douyin.com/video/1", "1700000000"),
              "https://www.douyin.com/video/1?t=1700000000");
    EXPECT_EQ(LoadAddress("https://www.xiaohongshu.com/explore/1?xsec=a", "5"),
              "https://www.xiaohongshu.com/explore/1?xsec=a&t=5");
    // The clock's own reading: local wall-clock seconds, digits only.
    const std::string now = LoadAddress("https://a.example/");
    ASSERT_EQ(now.rfind("https://a.example/?t=", 0), 0u);
    EXPECT_EQ(now.find_first_not_of("0123456789", 21), std::string::npos);
    EXPECT_GT(now.size(), 21u + 9u);
}

TEST(RemoveLinkLines, RemovesEveryLineOfTheLinkInAnyLetterCase)
{
    const std::string link = "https://www.douyin.com/video/7A";
    EXPECT_EQ(
        download::removeLinkLines(
            link + "\r\nhttps://b.example/\r\nHTTPS://WWW.DOUYIN.COM/video/7a\r\n" + link + "\r\n",
            link),
        "https://b.example/\r\n");
    // A longer link that starts with this one stays.
    EXPECT_EQ(download::removeLinkLines(link + "?x=1\r\n", link), link + "?x=1\r\n");
}

TEST(BatchTexts, PercentAndCountdown)
{
    EXPECT_EQ(download::batchPercentText(1, 3), "33.33%");
    EXPECT_EQ(download::batchPercentText(3, 3), "100.00%");
    EXPECT_EQ(download::batchPercentText(4, 5), "80.00%");
    EXPECT_EQ(download::countdownText(0), "00");
    EXPECT_EQ(download::countdownText(9), "09");
    EXPECT_EQ(download::countdownText(10), "10");
    EXPECT_EQ(download::countdownText(125), "125");
}

} // namespace
