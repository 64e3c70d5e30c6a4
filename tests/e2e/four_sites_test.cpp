// A pasted batch of share texts for all four sites and a link of no supported site, through
// the real window and browser: files, log lines, progress, history, removal and url.txt.

#include "e2e_window.h"

#include "history/history_store.h"
#include "settings/app_globals.h"
#include "settings/settings.h"
#include "support/media_streams.h"

#include <QTimer>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class FourSites : public e2e::BatchWindow
{
};

TEST_F(FourSites, DownloadsEachSiteWithItsOwnValues)
{
    const DemoItem douyin = DouyinItem("7301000000000000001");
    const DemoItem kuaishou = KuaishouItem("3xdemo01");
    const DemoItem xhs = XiaohongshuItem("65770a1b000000003c01");
    const DemoItem bili = BilibiliItem("BV1demo4k001");
    const std::string shortLink = "https://v.douyin.com/" + douyin.id + "/";
    const std::string other = "https://www.example.com/watch/1";
    gaoji->CheckBox2->setChecked(true); // test mode: the dumps
    form->setMemo1Text("3.07 复制打开抖音，看看【演示账号的作品】雪山日出 # 旅行 " + shortLink +
                       " Zm:/ a@G.Ux 12/19\r\n" + kuaishou.link + "\r\n" + other + "\r\n" +
                       "看看这篇笔记 " + xhs.link + "?xsec_source=pc_share 复制后打开\r\n" +
                       bili.link + "\r\n");

    form->but_doClick();

    const std::string plain = "https://127.0.0.1:" + std::to_string(sites->mediaPort()) + "/media/";
    const std::string secure =
        "https://127.0.0.1:" + std::to_string(sites->secureMediaPort()) + "/media/";
    const std::string video = secure + DouyinVideoName(douyin.id);
    const std::string cover = secure + DouyinCoverName(douyin.id);
    const QStringList expected = {
        QStringLiteral("总数量：5"),
        QStringLiteral("下载地址中有不支持的网站地址！请确认"),
        q("视频地址: " + video + "?ratio=720p"),
        q("下载地址: " + video + "?watermark=1"),
        q("音乐地址: " + secure + DouyinMusicName(douyin.id)),
        q("封面地址: " + cover),
        q("动态封面: " + cover + "?dynamic=1"),
        q("原始封面: " + cover + "?origin=1"),
        QStringLiteral("视频下载完成"),
        QStringLiteral("音频下载完成"),
        QStringLiteral("封面图下载完成"),
        QStringLiteral("第1个下载完成"),
        // Kuaishou after Douyin: no music address carried over.
        QStringLiteral("视频下载完成"),
        QStringLiteral("无单独音频"),
        QStringLiteral("封面图下载完成"),
        QStringLiteral("第2个下载完成"),
        QStringLiteral("视频下载完成"),
        QStringLiteral("无单独音频"),
        QStringLiteral("封面图下载完成"),
        QStringLiteral("第4个下载完成"),
        QStringLiteral("视频下载完成"),
        QStringLiteral("音频下载完成"),
        QStringLiteral("音视频合并完成"),
        QStringLiteral("封面图下载完成"),
        QStringLiteral("第5个下载完成"),
        QStringLiteral("下载结束：完成4个链接，失败0个链接，不支持1个，保存10个文件"),
    };
    EXPECT_EQ(logLines(), expected);

    // The files, by name and bytes.
    EXPECT_EQ(saved(douyin.fileBase, ".mp4"), sites->mediaBytes(DouyinVideoName(douyin.id)));
    EXPECT_EQ(saved(douyin.fileBase, ".mp3"), sites->mediaBytes(DouyinMusicName(douyin.id)));
    EXPECT_EQ(saved(douyin.fileBase, ".jpg"), sites->mediaBytes(DouyinCoverName(douyin.id)));
    EXPECT_EQ(saved(kuaishou.fileBase, ".mp4"), sites->mediaBytes(KuaishouVideoName(kuaishou.id)));
    EXPECT_EQ(saved(kuaishou.fileBase, ".jpg"), sites->mediaBytes(KuaishouCoverName(kuaishou.id)));
    EXPECT_FALSE(exists(kuaishou.fileBase, ".mp3"));
    EXPECT_EQ(saved(xhs.fileBase, ".mp4"), sites->mediaBytes(XiaohongshuVideoName(xhs.id)));
    EXPECT_EQ(saved(xhs.fileBase, ".jpg"), sites->mediaBytes(XiaohongshuCoverName(xhs.id)));
    EXPECT_FALSE(exists(xhs.fileBase, ".mp3"));
    // Bilibili's two streams joined into one video; the sound also in its own container.
    const testsupport::StreamCount joined =
        testsupport::CountStreams((downloads() / fs::u8path(bili.fileBase + ".mp4")).string());
    EXPECT_EQ(joined.video, 1);
    EXPECT_EQ(joined.audio, 1);
    EXPECT_EQ(saved(bili.fileBase, ".m4a"), sites->mediaBytes(BilibiliAudioName(bili.id)));
    EXPECT_FALSE(exists(bili.fileBase, ".mp3"));
    EXPECT_EQ(saved(bili.fileBase, ".jpg"), sites->mediaBytes(BilibiliCoverName(bili.id)));
    std::size_t fileCount = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(downloads()))
        ++fileCount;
    EXPECT_EQ(fileCount, 10u);

    // The browser loaded each link with the time parameter; the rest used the link itself.
    EXPECT_TRUE(pageAsked("page v.douyin.com/" + douyin.id + "/?t="));
    EXPECT_TRUE(pageAsked("page www.kuaishou.com/short-video/" + kuaishou.id + "?t="));
    EXPECT_TRUE(
        pageAsked("page www.xiaohongshu.com/explore/" + xhs.id + "?xsec_source=pc_share&t="));
    EXPECT_FALSE(pageAsked("example.com"));

    // History: one row per processed link, newest first, under the link as it stood in the box.
    const auto rows = ListHistoryPage(HistoryDbFile, "", 0, 10);
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> urls;
    for (const auto& row : rows)
        urls.push_back(row.url);
    EXPECT_EQ(urls, (std::vector<std::string>{bili.link, xhs.link + "?xsec_source=pc_share",
                                              kuaishou.link, shortLink}));
    EXPECT_EQ(rows.back().title, douyin.fileBase);

    // Progress: the last processed position of five.
    EXPECT_EQ(form->ProgressBar2->maximum(), 5);
    EXPECT_EQ(form->ProgressBar2->value(), 5);
    EXPECT_EQ(form->Label_pro3->text(), QStringLiteral("100.00%"));
    EXPECT_EQ(form->Label_pro4->text(), QStringLiteral("100.00%"));

    // Removal leaves only the unsupported link, which is what url.txt keeps.
    EXPECT_EQ(boxLines(), QStringList{q(other)});
    EXPECT_EQ(readFile(app.path() / "config" / "url.txt"), other + "\r\n\r\n");
    // "下载完后自动打开文件夹" (on by default): the last item's folder.
    EXPECT_EQ(opened, std::vector<std::string>{downloads().string() + "/"});
    EXPECT_EQ(form->but_do->text(), QStringLiteral("开始下载"));
    EXPECT_TRUE(form->but_do->isEnabled());
    EXPECT_FALSE(form->but_stop->isEnabled());

    // Test-mode dumps: the last link's data of each site.
    // The video address keeps its secure scheme.
    EXPECT_EQ(logFile("cefcont_videourl.txt"), video + "?ratio=720p");
    // The data wait ended when the answer was there, before the points of its later rounds.
    EXPECT_FALSE(std::filesystem::exists(app.path() / "log" / "cefcont_ys_3.txt"));
    EXPECT_EQ(logFile("kuaishou_videourl.txt"), "http" + plain.substr(5) +
                                                    KuaishouVideoName(kuaishou.id) +
                                                    "?pkey=AAA&tag=1-1702300000");
    EXPECT_NE(logFile("kuaishou_sourcecont_last.txt").find("<video crossorigin=\"anonymous\""),
              std::string::npos);
    EXPECT_NE(logFile("xiaohongshu_title_last.txt").find("旅行日记"), std::string::npos);
    EXPECT_EQ(logFile("bilibili_videourl_last.txt"), secure + BilibiliVideoName(bili.id) + "\r\n");
}

} // namespace

namespace {

std::size_t pageLoads(const testsupport::DemoSites& sites, const std::string& what)
{
    std::size_t n = 0;
    for (const auto& e : sites.events())
        n += e.what.find(what) != std::string::npos ? 1 : 0;
    return n;
}

TEST_F(FourSites, SkipsALinkSavedBeforeWhenAsked)
{
    const DemoItem first = KuaishouItem("3xdemo01");
    const DemoItem second = KuaishouItem("3xdemo02");
    const std::string box = first.link + "\r\n" + second.link + "\r\n";
    form->setMemo1Text(box);
    form->but_doClick();
    ASSERT_TRUE(exists(first.fileBase, ".mp4"));
    ASSERT_TRUE(exists(second.fileBase, ".mp4"));
    const std::string page = "page www.kuaishou.com/short-video/" + first.id;
    ASSERT_EQ(pageLoads(*sites, page), 1u);

    // The second one's video is gone: only the first counts as saved.
    fs::remove(downloads() / fs::u8path(second.fileBase + ".mp4"));
    isskipdone = 1;
    struct Reset
    {
        ~Reset() { isskipdone = 0; }
    } reset;
    form->Memo2->clear();
    form->setMemo1Text(box);
    form->but_doClick();

    const QStringList log = logLines();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[1], QStringLiteral("已下载，跳过"));
    EXPECT_EQ(
        log.mid(log.size() - 2),
        (QStringList{QStringLiteral("第2个下载完成"),
                     QStringLiteral("下载结束：完成1个链接，失败0个链接，跳过1个，保存2个文件")}));
    EXPECT_EQ(pageLoads(*sites, page), 1u); // not loaded again
    EXPECT_FALSE(exists(first.fileBase + " (2)", ".mp4"));
    // Run again beside its cover: the new files share one suffix.
    EXPECT_TRUE(exists(second.fileBase + " (2)", ".mp4"));
    EXPECT_TRUE(boxLines().isEmpty()); // removed like a finished link
    EXPECT_EQ(form->ProgressBar2->value(), 2);
}

TEST_F(FourSites, FixedWaitSettingRunsTheFixedRounds)
{
    // "兼容等待（每轮固定2秒）": a page-source link waits at least its two rounds of 2 s
    // whatever the page does, and dumps at both; without it the same link normally ends
    // before the first point.
    const DemoItem item = KuaishouItem("3xdemo01");
    gaoji->CheckBox2->setChecked(true);
    isfixedwait = 1;
    struct Reset
    {
        ~Reset() { isfixedwait = 0; }
    } reset;
    form->setMemo1Text(item.link + "\r\n");
    form->but_doClick();
    EXPECT_TRUE(exists(item.fileBase, ".mp4"));
    EXPECT_FALSE(logFile("kuaishou_sourcecont_1.txt").empty());
    EXPECT_FALSE(logFile("kuaishou_sourcecont_2.txt").empty());
}

void clickPage(browser::ChromiumBrowser& browser)
{
    for (const char* type : {"mousePressed", "mouseReleased"})
        browser.SendPageCommand("Input.dispatchMouseEvent", {{"type", type},
                                                             {"x", 100},
                                                             {"y", 100},
                                                             {"button", "left"},
                                                             {"buttons", 1},
                                                             {"clickCount", 1}});
}

TEST_F(FourSites, PopupsAreNotFollowedWhileALinkIsProcessed)
{
    const DemoItem item = KuaishouItem("popup01");
    const DemoItem other = KuaishouItem("3xdemo02");
    form->setMemo1Text(item.link + "\r\n");
    // The page opens a popup while its data wait runs.
    QTimer clicker;
    bool clicked = false;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (!clicked && pageAsked("page www.kuaishou.com/short-video/" + item.id)) {
            clicked = true;
            QTimer::singleShot(200, [&] { clickPage(*form->web1); });
        }
    });
    clicker.start(20);
    form->but_doClick();
    clicker.stop();

    ASSERT_TRUE(clicked);
    EXPECT_FALSE(pageAsked("short-video/" + other.id));
    EXPECT_EQ(saved(item.fileBase, ".mp4"), sites->mediaBytes(KuaishouVideoName(item.id)));
    EXPECT_FALSE(exists(other.fileBase, ".mp4"));

    // Outside a batch the popup opens in the same page.
    clickPage(*form->web1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pageAsked("short-video/" + other.id); }, 10000));
}

} // namespace
