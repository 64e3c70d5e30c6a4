// A Douyin link whose page never asks the detail service, between two good links: the whole
// data wait with its seven dumps, the parser's message logged against that link, and the
// batch going on with the next one.

#include "e2e_window.h"

#include "support/modal_answer_gui.h"

#include <QTimer>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class DouyinNoDetail : public e2e::BatchWindow
{
};

TEST_F(DouyinNoDetail, FailsThatLinkAloneAndTheBatchGoesOn)
{
    const DemoItem first = DouyinItem("7301000000000000001");
    const DemoItem bad = DouyinItem(kNoDetailId);
    const DemoItem last = KuaishouItem("3xdemo01");
    gaoji->CheckBox2->setChecked(true);
    gaoji->CheckBox8->setChecked(true);
    form->setMemo1Text(first.link + "\r\n" + bad.link + "\r\n" + last.link + "\r\n");
    // No error box may open: one would be answered here and noted.
    SeenMessageBox seen;
    QTimer::singleShot(9000, form.get(), [&] { answerNextMessageBox(QMessageBox::Ok, &seen); });

    form->but_doClick();

    EXPECT_FALSE(seen.shown) << seen.text.toStdString();
    for (int i = 1; i <= 7; ++i)
        EXPECT_TRUE(fs::exists(app.path() / "log" / ("cefcont_ys_" + std::to_string(i) + ".txt")))
            << i;
    EXPECT_EQ(logFile("cefcont_ys_7.txt"), "\r\n");

    const QStringList lines = logLines();
    const qsizetype failedAt = lines.indexOf(QStringLiteral("JSON 解析失败"));
    ASSERT_GE(failedAt, 0) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines.at(failedAt - 1), QStringLiteral("第1个下载完成"));
    EXPECT_EQ(lines.at(failedAt + 1), QStringLiteral("第2个下载失败"));
    EXPECT_EQ(lines.mid(lines.size() - 4),
              (QStringList{QStringLiteral("第3个下载完成"),
                           QStringLiteral("下载结束：完成2个链接，失败1个链接，保存5个文件"),
                           QStringLiteral("失败的链接："), QString::fromStdString(bad.link)}));
    EXPECT_EQ(saved(first.fileBase, ".mp4"), sites->mediaBytes(DouyinVideoName(first.id)));
    EXPECT_EQ(saved(last.fileBase, ".mp4"), sites->mediaBytes(KuaishouVideoName(last.id)));

    // The good links left the box, the bad one stays, and so does the saved list.
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(bad.link)});
    EXPECT_EQ(readFile(app.path() / "config" / "url.txt"), bad.link + "\r\n\r\n");
    EXPECT_EQ(form->but_do->text(), QStringLiteral("开始下载"));
    EXPECT_TRUE(form->but_do->isEnabled());
    EXPECT_FALSE(form->but_stop->isEnabled());
}

TEST_F(DouyinNoDetail, SecondRunGivesAllFilesOfTheItemOneSuffix)
{
    const DemoItem item = DouyinItem("7301000000000000002");
    form->setMemo1Text(item.link + "\r\n");
    form->but_doClick();
    // Only the audio track is left of the first run.
    fs::remove(downloads() / fs::u8path(item.fileBase + ".mp4"));
    fs::remove(downloads() / fs::u8path(item.fileBase + ".jpg"));
    form->setMemo1Text(item.link + "\r\n");
    form->but_doClick();

    for (const char* extension : {".mp4", ".mp3", ".jpg"})
        EXPECT_TRUE(exists(item.fileBase + " (2)", extension)) << extension;
    EXPECT_FALSE(exists(item.fileBase, ".mp4"));
}

} // namespace
