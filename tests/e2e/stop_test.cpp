// Stopping a batch: during the second of five links, and during the pause between links.

#include "e2e_window.h"

#include "history/history_store.h"

#include <QTimer>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class StopBatch : public e2e::BatchWindow
{
protected:
    // Presses "停止运行" once `when` holds, checking every 20 ms while the batch runs.
    void stopWhen(std::function<bool()> when)
    {
        auto* timer = new QTimer(form.get());
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, when] {
            if (when()) {
                timer->stop();
                form->but_stopClick();
            }
        });
        timer->start(20);
    }
};

TEST_F(StopBatch, DuringLinkTwoOfFiveFinishesItAndKeepsTheRest)
{
    std::vector<DemoItem> items;
    std::string box;
    for (int i = 1; i <= 5; ++i) {
        items.push_back(XiaohongshuItem("65770a1b00000000000" + std::to_string(i)));
        box += items.back().link + "\r\n";
    }
    app.write("config/url.txt", "previous list\r\n");
    form->setMemo1Text(box);
    stopWhen([&] { return CurrentLink == items[1].link; });

    form->but_doClick();

    // The stop takes effect on the buttons at once; link 2 is still finished.
    EXPECT_EQ(logLines().mid(logLines().size() - 3),
              (QStringList{QStringLiteral("第2个下载完成"), QStringLiteral("已停止"),
                           QStringLiteral("下载结束：完成2个链接，失败0个链接，保存4个文件")}));
    EXPECT_EQ(logLines().count(QStringLiteral("视频下载完成")), 2);
    EXPECT_EQ(saved(items[1].fileBase, ".mp4"),
              sites->mediaBytes(XiaohongshuVideoName(items[1].id)));
    EXPECT_FALSE(exists(items[2].fileBase, ".mp4"));
    EXPECT_FALSE(pageAsked("explore/" + items[2].id));
    EXPECT_EQ(boxLines(), (QStringList{QString::fromStdString(items[2].link),
                                       QString::fromStdString(items[3].link),
                                       QString::fromStdString(items[4].link)}));
    // The list is saved after every link: a restart brings back the three left.
    EXPECT_EQ(readFile(app.path() / "config" / "url.txt"),
              items[2].link + "\r\n" + items[3].link + "\r\n" + items[4].link + "\r\n\r\n");
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(form->Label_pro3->text(), QStringLiteral("40.00%"));
    EXPECT_TRUE(form->but_do->isEnabled());
    EXPECT_FALSE(form->but_stop->isEnabled());
    EXPECT_TRUE(StopRequested);
}

TEST_F(StopBatch, PauseBetweenLinksCountsDownAndStopEndsIt)
{
    const DemoItem first = DouyinItem("7301000000000000001");
    const DemoItem second = DouyinItem("7301000000000000002");
    form->LabeledEdit2->setText(QStringLiteral("5"));
    form->setMemo1Text(first.link + "\r\n" + second.link + "\r\n");
    QStringList shown;
    auto* watch = new QTimer(form.get());
    QObject::connect(watch, &QTimer::timeout, watch, [&] {
        if (shown.isEmpty() || shown.last() != form->StaticText5->text())
            shown << form->StaticText5->text();
    });
    watch->start(20);
    stopWhen([&] { return form->StaticText5->text() == QStringLiteral("03"); });

    form->but_doClick();
    watch->stop();

    // 5 s interval: "05", then one second off per tick, until the stop at "03" clears it.
    EXPECT_EQ(shown.mid(shown.indexOf(QStringLiteral("05"))),
              (QStringList{QStringLiteral("05"), QStringLiteral("04"), QStringLiteral("03")}));
    EXPECT_EQ(form->StaticText5->text(), QStringLiteral("00"));
    EXPECT_EQ(logLines().mid(logLines().size() - 2),
              (QStringList{QStringLiteral("已停止"),
                           QStringLiteral("下载结束：完成1个链接，失败0个链接，保存3个文件")}));
    EXPECT_FALSE(pageAsked("video/" + second.id));
    EXPECT_FALSE(form->Timer2->isActive());
    EXPECT_TRUE(form->but_do->isEnabled());
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(second.link)});
}

TEST_F(StopBatch, FailedDownloadStaysInTheBox)
{
    const DemoItem gone = XiaohongshuItem("gone01");
    const DemoItem good = XiaohongshuItem("65770a1b000000003c02");
    form->setMemo1Text(gone.link + "\r\n" + good.link + "\r\n");
    stopWhen([&] {
        if (CurrentLink == good.link)
            gaoji->CheckBox8->setChecked(false);
        return false;
    });

    form->but_doClick();

    EXPECT_EQ(logLines().mid(1, 4),
              (QStringList{QStringLiteral("视频下载失败（HTTP 404）"), QStringLiteral("无单独音频"),
                           QStringLiteral("封面图下载失败（HTTP 404）"),
                           QStringLiteral("第1个下载完成")}));
    EXPECT_EQ(logLines().mid(logLines().size() - 3),
              (QStringList{QStringLiteral("下载结束：完成1个链接，失败1个链接，保存2个文件"),
                           QStringLiteral("失败的链接："), QString::fromStdString(gone.link)}));
    EXPECT_EQ(saved(good.fileBase, ".mp4"), sites->mediaBytes(XiaohongshuVideoName(good.id)));
    // Only the fetched link left the box; the other can be run again.
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(gone.link)});
    EXPECT_EQ(readFile(app.path() / "config" / "url.txt"), gone.link + "\r\n\r\n");
    // Switched off during the batch: read at the moment of use.
    EXPECT_TRUE(opened.empty());
}

TEST_F(StopBatch, StartInsideAStoppedBatchRunsOnceItHasEnded)
{
    const DemoItem first = XiaohongshuItem("65770a1b000000003c01");
    const DemoItem second = XiaohongshuItem("65770a1b000000003c02");
    form->setMemo1Text(first.link + "\r\n" + second.link + "\r\n");
    bool restarted = false;
    stopWhen([&] { return CurrentLink == first.link; });
    // Stop enables the start button at once; pressing it while the first batch still
    // finishes its link starts nothing inside it.
    auto* again = new QTimer(form.get());
    QObject::connect(again, &QTimer::timeout, again, [&, again] {
        if (form->but_do->isEnabled() && StopRequested && !restarted) {
            restarted = true;
            again->stop();
            form->but_doClick();
        }
    });
    again->start(20);

    form->but_doClick();

    ASSERT_TRUE(restarted);
    // The first batch finished its own link and ended with the stop.
    EXPECT_EQ(logLines().count(QStringLiteral("第1个下载完成")), 1);
    EXPECT_EQ(logLines().mid(logLines().size() - 2),
              (QStringList{QStringLiteral("已停止"),
                           QStringLiteral("下载结束：完成1个链接，失败0个链接，保存2个文件")}));
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(second.link)});
    // Then the start that was pressed meanwhile runs the link that is left.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return logLines().contains(
                       QStringLiteral("下载结束：完成1个链接，失败0个链接，保存2个文件")) &&
                   logLines().first() == QStringLiteral("总数量：1") && form->but_do->isEnabled();
        },
        60000));
    EXPECT_FALSE(StopRequested);
    EXPECT_FALSE(form->but_stop->isEnabled());
    EXPECT_TRUE(boxLines().isEmpty());
    EXPECT_TRUE(exists(second.fileBase, ".mp4"));
}

// "打开链接" in the pause between two links opens its link by hand; the batch's link stays the
// current one.
TEST_F(StopBatch, OpeningALinkInThePauseKeepsTheBatchsLink)
{
    const DemoItem first = XiaohongshuItem("65770a1b000000003c01");
    const DemoItem second = XiaohongshuItem("65770a1b000000003c02");
    const DemoItem other = XiaohongshuItem("65770a1b000000003c03");
    form->LabeledEdit2->setText(QStringLiteral("3"));
    form->setMemo1Text(first.link + "\r\n" + second.link + "\r\n");
    std::string current;
    stopWhen([&] {
        if (form->StaticText5->text() != QStringLiteral("02"))
            return false;
        form->setMemo1Text(other.link + "\r\n" + form->Memo1Text());
        form->CnButton2Click();
        current = CurrentLink;
        return true;
    });

    form->but_doClick();

    EXPECT_EQ(current, first.link);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pageAsked("explore/" + other.id); }, 10000));
    EXPECT_FALSE(pageAsked("explore/" + second.id));
}

// Files being written below `folder` (any file whose name does not end in a media extension).
int partialFiles(const fs::path& folder)
{
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && ext != ".mp4" && ext != ".jpg" && ext != ".mp3")
            ++n;
    }
    return n;
}

// A media host that drips one byte every 5 s, the item's video and cover alike (fetched at
// once): "停止运行" ends both transfers within a second, their partial files removed, and
// "开始下载" pressed right after starts no second transfer inside the first.
TEST_F(StopBatch, DuringADrippingTransferEndsItAtOnce)
{
    const DemoItem item = XiaohongshuItem("drip0a1b000000000001");
    form->setMemo1Text(item.link + "\r\n");
    const std::string video = "media-begin " + XiaohongshuVideoName(item.id);
    const auto transfers = [&] {
        int n = 0;
        for (const auto& e : sites->events())
            n += e.what == video;
        return n;
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point stopped{};
    int mostPartial = 0;
    auto* timer = new QTimer(form.get());
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        mostPartial = std::max(mostPartial, partialFiles(downloads()));
        if (stopped == Clock::time_point{} && transfers() == 1 && partialFiles(downloads()) == 2) {
            stopped = Clock::now();
            form->but_stopClick();
            QTimer::singleShot(50, form.get(), [&] { form->but_doClick(); });
        }
    });
    timer->start(20);

    form->but_doClick();
    const auto took = Clock::now() - stopped;
    timer->stop();

    ASSERT_NE(stopped, Clock::time_point{}) << "the transfer never began";
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(transfers(), 1);
    EXPECT_EQ(mostPartial, 2);
    EXPECT_EQ(partialFiles(downloads()), 0);
    EXPECT_FALSE(exists(item.fileBase, ".mp4"));
    EXPECT_TRUE(logLines().contains(QStringLiteral("已停止")));
    // The start pressed meanwhile runs once the stopped batch has ended: the link again.
    form->setMemo1Text("");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return form->property("vhLastToast").toString() ==
                   QStringLiteral("请输入视频地址，再操作");
        },
        5000));
}

// "停止运行" during the cover of an item whose video and audio track were saved: the item keeps
// nothing, is not logged as done nor recorded, stays in the box, and its next run saves
// under the plain names.
TEST_F(StopBatch, DuringTheCoverRemovesWhatTheItemHadSaved)
{
    const DemoItem item = DouyinItem(kDrippingCoverId);
    form->setMemo1Text(item.link + "\r\n");
    stopWhen([&] {
        return pageAsked("media-begin " + DouyinCoverName(item.id)) &&
               partialFiles(downloads()) == 1;
    });

    form->but_doClick();

    EXPECT_TRUE(logLines().contains(QStringLiteral("视频下载完成")));
    EXPECT_TRUE(logLines().contains(QStringLiteral("音频下载完成")));
    EXPECT_EQ(
        logLines().mid(logLines().size() - 4),
        (QStringList{QStringLiteral("封面图下载失败（已停止）"),
                     QStringLiteral("已停止，本条已保存的文件已删除"), QStringLiteral("已停止"),
                     QStringLiteral("下载结束：完成0个链接，失败0个链接，保存0个文件")}));
    EXPECT_FALSE(logLines().contains(QStringLiteral("第1个下载完成")));
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(downloads(), ec),
                            fs::recursive_directory_iterator()),
              0);
    EXPECT_EQ(CountHistory(app.dir() + "history.db", ""), 0);
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(item.link)});
    EXPECT_EQ(readFile(app.path() / "config" / "url.txt"), item.link + "\r\n\r\n");

    // Run again without the cover: the same names as if the stopped run had never been.
    form->check_iscover->setChecked(false);
    form->but_doClick();
    EXPECT_TRUE(logLines().contains(QStringLiteral("第1个下载完成")));
    EXPECT_EQ(saved(item.fileBase, ".mp4"), sites->mediaBytes(DouyinVideoName(item.id)));
    EXPECT_EQ(saved(item.fileBase, ".mp3"), sites->mediaBytes(DouyinMusicName(item.id)));
    EXPECT_FALSE(exists(item.fileBase + " (2)", ".mp4"));
    EXPECT_EQ(CountHistory(app.dir() + "history.db", ""), 1);
}

} // namespace
