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
    runTheMixedBatch(MixedBatch());
    // Every link counts in the total, the one of no supported site too.
    EXPECT_EQ(form->ProgressBar2->value(), form->ProgressBar2->maximum());
    EXPECT_EQ(form->Label_pro3->text(), QStringLiteral("100.00%"));
}

} // namespace
