// The window runs the batch the command line's own test runs: the same counts and summary.

#include "e2e_window.h"

#include "settings/settings.h"
#include "support/mixed_batch.h"

namespace {

using namespace testsupport;

class MixedBatchWindow : public e2e::BatchWindow
{
};

TEST_F(MixedBatchWindow, GivesTheCommandLinesCountsAndSummary)
{
    const MixedBatch batch;
    form->setMemo1Text(batch.savedBefore.link + "\r\n");
    form->but_doClick();
    ASSERT_EQ(logLines().last(), QStringLiteral("下载结束：完成1个链接，失败0个链接，保存2个文件"));

    isskipdone = 1;
    struct Reset
    {
        ~Reset() { isskipdone = 0; }
    } reset;
    form->Memo2->clear();
    form->setMemo1Text(batch.lines("\r\n"));
    form->but_doClick();

    QStringList summary;
    for (const std::string& line : batch.summary())
        summary << QString::fromStdString(line);
    const QStringList log = logLines();
    ASSERT_GE(log.size(), summary.size());
    EXPECT_EQ(log.mid(log.size() - summary.size()), summary)
        << log.join(QLatin1Char('\n')).toStdString();
    // Every link counts in the total, the one of no supported site too.
    EXPECT_EQ(form->ProgressBar2->value(), form->ProgressBar2->maximum());
    EXPECT_EQ(form->Label_pro3->text(), QStringLiteral("100.00%"));
}

} // namespace
