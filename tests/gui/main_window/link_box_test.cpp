// The link box commands on a real main window (offscreen).

#include "gui/main_window/Unit_main.h"

#include "browser/response_capture.h"
#include "download/batch_driver.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the commands that fill, tidy and empty the link box of the main window, mostly by calling
// their click handlers directly. Each test sets the box text, runs a command and reads back the
// text with CRLF line ends, the counter label or the last toast. The window is built on a
// temporary directory whose files are written first, and the box is emptied so that each test
// starts alike. CurrentLink lives outside the window, so a test that checks it sets it beforehand.
class LinkBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir.write("config/isfirst.txt", "1");
        testsupport::writeOfflineServiceIni(dir.dir());
        form = std::make_unique<TForm_main>(nullptr, dir.dir());
        form->setMemo1Text("");
    }

    // Reads the last toast from a property of the window. The text stays until the next toast, so
    // a test that expects none has to clear it first.
    QString lastToast() const { return form->property("vhLastToast").toString(); }

    testsupport::TempDir dir;
    std::unique_ptr<TForm_main> form;
};

// The clipboard has bare LF and no final line end; the box gives back CRLF after each line, the
// last included. Two of the three lines hold a link, so the count is 2.
TEST_F(LinkBox, PasteReplacesTheBoxAndCountsLfLines)
{
    form->setMemo1Text("old https://old.example/\r\n");
    QGuiApplication::clipboard()->setText(
        QStringLiteral("https://a.example/1\nshare https://b.example/2 x\nno link"));
    form->cn_preClick();
    EXPECT_EQ(form->Memo1Text(),
              "https://a.example/1\r\nshare https://b.example/2 x\r\nno link\r\n");
    EXPECT_EQ(form->getpronums(), 2);
    EXPECT_EQ(form->Static_shengyu->text(), QStringLiteral("当前共：2个链接"));
}

// An empty clipboard still replaces the old text, and the emptied box reads back as an empty
// string, not as a lone line end.
TEST_F(LinkBox, PasteOfAnEmptyClipboardEmptiesTheBox)
{
    form->setMemo1Text("https://a.example/\r\n");
    QGuiApplication::clipboard()->clear();
    form->cn_preClick();
    EXPECT_EQ(form->Memo1Text(), "");
    EXPECT_EQ(form->Static_shengyu->text(), QStringLiteral("当前共：0个链接"));
}

TEST_F(LinkBox, CleanupWithoutAnySchemeLeavesTheBoxAndSaysSo)
{
    form->setMemo1Text("复制打开抖音 v.douyin.com/abc 看看\r\n");
    form->CnButton6Click();
    EXPECT_EQ(lastToast(), QStringLiteral("无清理的网址"));
    EXPECT_EQ(form->Memo1Text(), "复制打开抖音 v.douyin.com/abc 看看\r\n");
}

// Only the link survives: the words around it, the blank line and the line without a link are all
// dropped.
TEST_F(LinkBox, CleanupRewritesTheBoxAndTheCounter)
{
    form->setMemo1Text("7.4 复制打开抖音 https://v.douyin.com/iR/ 看看\r\n\r\nnothing\r\n");
    form->CnButton6Click();
    EXPECT_EQ(form->Memo1Text(), "https://v.douyin.com/iR/\r\n");
    EXPECT_EQ(form->Static_shengyu->text(), QStringLiteral("当前共：1个链接"));
}

TEST_F(LinkBox, AddingTheBrowserAddress)
{
    form->setMemo1Text("x https://a.example/long/path y\r\n");
    // The address is trimmed and then looked for as plain text anywhere in the box. It is the
    // beginning of the longer link already there, so it counts as present and is not added.
    form->edit_url->setText(QStringLiteral("  https://a.example/long  "));
    form->CnButton9Click();
    EXPECT_EQ(lastToast(), QStringLiteral("链接地址已存在"));
    EXPECT_EQ(form->getpronums(), 1);

    form->edit_url->setText(QStringLiteral("https://b.example/"));
    form->CnButton9Click();
    EXPECT_EQ(form->Memo1Text(), "x https://a.example/long/path y\r\nhttps://b.example/\r\n");

    // An empty address box adds an empty line: the empty text is never "found".
    form->setProperty("vhLastToast", QString());
    form->edit_url->clear();
    form->CnButton9Click();
    EXPECT_EQ(lastToast(), QString());
    EXPECT_EQ(form->Memo1Text(), "x https://a.example/long/path y\r\nhttps://b.example/\r\n\r\n");
}

TEST_F(LinkBox, OpenLinkNeedsALineStartingWithHttp)
{
    // Set to a known value to show that a failed open leaves the current link alone.
    CurrentLink = "https://before.example/";
    form->setMemo1Text("no link at all\r\n");
    form->CnButton2Click();
    EXPECT_EQ(lastToast(), QStringLiteral("请输入链接"));
    EXPECT_EQ(CurrentLink, "https://before.example/");

    // These are references into the window's own texts, so the checks after the click see what the
    // handler did to them. They are filled first so that clearing them is visible.
    browser::CaptureTexts& texts = form->captureTexts();
    browser::GuardedText& CapturePattern = texts.CapturePattern;
    std::string& CapturedText = texts.CapturedText;
    std::string& CaptureMarker = texts.CaptureMarker;
    CapturePattern = std::string("/aweme/detail");
    CapturedText = "old";
    CaptureMarker = "marker";
    // The first link is taken although words stand before and after it, and it is cut free of
    // both; the second line is ignored.
    form->setMemo1Text("看 https://v.douyin.com/ab/ 吧\r\nhttps://second.example/\r\n");
    form->CnButton2Click();
    EXPECT_EQ(lastToast(), QStringLiteral("正在打开链接"));
    EXPECT_EQ(form->getfirsturl(), "https://v.douyin.com/ab/");
    // Outside a batch the opened link is the current one.
    EXPECT_EQ(CurrentLink, "https://v.douyin.com/ab/");
    // Browsing by hand must not capture anything.
    EXPECT_TRUE(CapturePattern.empty());
    EXPECT_TRUE(CapturedText.empty());
    EXPECT_TRUE(CaptureMarker.empty());
}

TEST_F(LinkBox, TypingRefreshesTheCounter)
{
    // Set on the widget itself rather than through setMemo1Text, so the counter has to follow the
    // change of text. The scheme is matched by case, so the third line is not counted.
    form->Memo1->setPlainText(QStringLiteral("https://a\nhttps://b\nHTTPS://C"));
    EXPECT_EQ(form->Static_shengyu->text(), QStringLiteral("当前共：2个链接"));
}

} // namespace

namespace {

// The expected text is taken from download::removeLinkLines, so the edit of the widget and the
// removal on plain text have to agree in each case. The mark on the first line checks in addition
// that lines which stay are not rebuilt.
TEST_F(LinkBox, FinishedLinkLeavesTheBoxAsTheTextRemovalWould)
{
    const std::string link = "https://v.douyin.com/Ab1/";
    const struct
    {
        const char* box;
        bool lineByLine; // the other lines stay as they are
    } cases[] = {
        {"https://v.douyin.com/Ab1/\r\nhttps://b.example/\r\n", true},
        {"https://b.example/\r\nHTTPS://V.DOUYIN.COM/ab1/\r\n", true}, // last line, other case
        {"https://v.douyin.com/Ab1/\r\nx\r\nhttps://v.douyin.com/ab1/\r\n", true},
        {"https://v.douyin.com/Ab1/\r\n", true},
        {"https://b.example/\r\n", true},                               // not in the box
        {"https://v.douyin.com/Ab1/x\r\nhttps://b.example/\r\n", true}, // a longer link stays
        // The link ending a longer line: the text removal joins that line to the next.
        {"share https://v.douyin.com/Ab1/\r\nnext\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        form->setMemo1Text(c.box);
        QTextBlock first = form->Memo1->document()->firstBlock();
        // When the first line is the link itself it goes away, and another line without the mark
        // becomes the first, so the mark is not checked then. The comparison ignores case, as the
        // removal does.
        const bool firstStays =
            first.text().compare(QString::fromStdString(link), Qt::CaseInsensitive) != 0;
        // Set after the box was filled, because new text creates new blocks without the mark. A
        // block keeps its state of 7 only if the removal leaves it in place; replacing the whole
        // text would lose it.
        first.setUserState(7);
        form->removeLinkFromBox(link);
        EXPECT_EQ(form->Memo1Text(), download::removeLinkLines(c.box, link));
        if (c.lineByLine && firstStays) {
            EXPECT_EQ(form->Memo1->document()->firstBlock().userState(), 7);
        }
    }
    // A link written with Chinese characters in it.
    form->setMemo1Text("https://a.example/视频\r\nhttps://b.example/\r\n");
    form->removeLinkFromBox("https://a.example/视频");
    EXPECT_EQ(form->Memo1Text(), "https://b.example/\r\n");
}

} // namespace
