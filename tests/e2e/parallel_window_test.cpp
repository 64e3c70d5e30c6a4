// The window with several links at once: the batch's counts, summary, box and history are
// those of one link after another, and the stop ends every link that runs.

#include "e2e_window.h"

#include "history/history_store.h"
#include "settings/settings.h"
#include "support/mixed_batch.h"

#include <QElapsedTimer>
#include <QTimer>

#include <set>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class ParallelWindow : public e2e::BatchWindow
{
protected:
    ParallelWindow() { linksAtOnce = 3; }

    int pagesAsked(const std::vector<DemoItem>& items) const
    {
        int asked = 0;
        for (const DemoItem& item : items)
            asked += pageAsked(DemoPagePath(item));
        return asked;
    }
};

TEST_F(ParallelWindow, TheMixedBatchGivesTheSameCountsSummaryAndBox)
{
    const MixedBatch batch;
    const QStringList log = runTheMixedBatch(batch);
    // Each link that ran is told by its own position, whatever order they finished in.
    for (int r : {1, 4, 6})
        EXPECT_EQ(log.count(QStringLiteral("第%1个下载完成").arg(r)), 1) << r;
    EXPECT_EQ(
        log.count(QStringLiteral("第5个下载失败")) + log.count(QStringLiteral("第5个下载完成")), 1);
    EXPECT_EQ(form->ProgressBar2->value(), form->ProgressBar2->maximum());
    EXPECT_EQ(form->Label_pro3->text(), QStringLiteral("100.00%"));
    // The links saved or skipped left the box; the refused one and the other site's stay.
    EXPECT_EQ(boxLines(), (QStringList{QString::fromStdString(batch.other),
                                       QString::fromStdString(batch.refused.link)}));
    // The refused one has its row too, as one link after another gives.
    EXPECT_EQ(CountHistory(app.dir() + "history.db", ""), 5);
    EXPECT_FALSE(LinkInProgress);
    EXPECT_TRUE(form->but_do->isEnabled());
}

TEST_F(ParallelWindow, TheStopEndsEveryRunningLinkAndKeepsThemAll)
{
    // Pages whose server takes long: the stop comes while three links wait for them.
    const std::vector<DemoItem> items = {
        DouyinItem("7350000000000000001"), KuaishouItem("3xpwin01"),
        XiaohongshuItem("6600a1b2000000003c51"), DouyinItem("7350000000000000002")};
    std::string box;
    for (const DemoItem& item : items) {
        sites->setPageDelay(DemoPagePath(item), std::chrono::seconds(20));
        box += item.link + "\r\n";
    }
    form->setMemo1Text(box);
    QElapsedTimer stopped;
    auto* timer = new QTimer(form.get());
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        if (pagesAsked({items[0], items[1], items[2]}) == 3) {
            timer->stop();
            stopped.start();
            form->but_stopClick();
        }
    });
    timer->start(20);

    form->but_doClick();

    ASSERT_TRUE(stopped.isValid()) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(stopped.elapsed(), 5000);
    const QStringList log = logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("已停止")))
        << log.join(QLatin1Char('\n')).toStdString();
    for (int r = 1; r <= 4; ++r)
        EXPECT_FALSE(log.contains(QStringLiteral("第%1个下载完成").arg(r))) << r;
    // Nothing of the links cut short is kept, and each can be run again.
    EXPECT_EQ(boxLines().size(), 4);
    EXPECT_FALSE(fs::exists(downloads()) && !fs::is_empty(downloads()));
    EXPECT_EQ(CountHistory(app.dir() + "history.db", ""), 0);
    EXPECT_FALSE(pageAsked(DemoPagePath(items[3])));
    EXPECT_FALSE(LinkInProgress);
    EXPECT_TRUE(form->but_do->isEnabled());
}

} // namespace
