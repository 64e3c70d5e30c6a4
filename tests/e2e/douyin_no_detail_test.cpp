// A Douyin link whose page never asks the detail service: the whole data wait with its seven
// dumps, then the error box, and the buttons left running until "停止运行".

#include "e2e_window.h"

#include "support/modal_answer_gui.h"

#include <QTimer>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class DouyinNoDetail : public e2e::BatchWindow
{
};

TEST_F(DouyinNoDetail, WaitsSevenRoundsThenShowsTheParseError)
{
    const DemoItem item = DouyinItem(kNoDetailId);
    gaoji->CheckBox2->setChecked(true);
    form->setMemo1Text(item.link + "\r\n" + KuaishouItem("3xdemo01").link + "\r\n");
    SeenMessageBox seen;
    // The box opens after the 14 s wait: arm the answer shortly before.
    QTimer::singleShot(12000, form.get(), [&] { answerNextMessageBox(QMessageBox::Ok, &seen); });

    form->but_doClick();

    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.text, QStringLiteral("JSON 解析失败"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    for (int i = 1; i <= 7; ++i)
        EXPECT_TRUE(fs::exists(app.path() / "log" / ("cefcont_ys_" + std::to_string(i) + ".txt")))
            << i;
    EXPECT_FALSE(fs::exists(app.path() / "log" / "cefcont_ys_8.txt"));
    EXPECT_EQ(logFile("cefcont_ys_7.txt"), "\r\n");
    EXPECT_FALSE(fs::exists(app.path() / "log" / "cefcont_videourl.txt"));

    // The batch ended at the error: no output step, no second link, nothing removed.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("总数量：2")});
    EXPECT_FALSE(pageAsked("kuaishou"));
    EXPECT_EQ(boxLines().size(), 2);
    EXPECT_FALSE(fs::exists(app.path() / "config" / "url.txt"));
    EXPECT_EQ(form->but_do->text(), QStringLiteral("正在智能分析"));
    EXPECT_FALSE(form->but_do->isEnabled());
    EXPECT_TRUE(form->but_stop->isEnabled());

    form->but_stopClick();
    EXPECT_EQ(form->but_do->text(), QStringLiteral("开始下载"));
    EXPECT_TRUE(form->but_do->isEnabled());
    EXPECT_FALSE(form->but_stop->isEnabled());
}

} // namespace
