// The start button's refusals and a batch of no supported site, on the window without a
// browser (offscreen).

#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"

#include "browser/chromium_browser.h"
#include "download/batch_driver.h"
#include "gui/flat_button_ui.h"
#include "links/link_list.h"
#include "settings/settings.h"
#include "support/modal_answer_gui.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

class BatchWindowOffscreen : public testing::Test
{
protected:
    void SetUp() override
    {
        // The start-up check reads AppDir's service.ini: keep it on a closed loopback port.
        testsupport::writeOfflineServiceIni(dir.dir());
        dir.write("config/isfirst.txt", "1");
        form = std::make_unique<TForm_main>(nullptr, dir.dir());
        gaoji = std::make_unique<TForm_gaoji>();
        gaoji->CheckBox8->setChecked(false);
        form->Memo2->setPlainText(QStringLiteral("earlier line"));
    }
    QString lastToast() const { return form->property("vhLastToast").toString(); }
    QStringList logLines() const
    {
        return form->Memo2->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    testsupport::TempDir dir{"vh-batch-window"};
    std::unique_ptr<TForm_main> form;
    std::unique_ptr<TForm_gaoji> gaoji;
};

TEST_F(BatchWindowOffscreen, RefusesABoxWithoutLinks)
{
    struct Case
    {
        std::string box;
        QString toast;
    };
    const Case cases[] = {
        {"", QStringLiteral("请输入视频地址，再操作")},
        {"just words\r\n", QStringLiteral("请输入视频地址，再操作")},
        // Counted as a link, but no line begins with a scheme.
        {"httpfoo\r\n", QStringLiteral("请输入最少一个地址下载")},
    };
    for (const Case& c : cases) {
        form->setMemo1Text(c.box);
        form->but_doClick();
        EXPECT_EQ(lastToast(), c.toast) << c.box;
        EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
        EXPECT_TRUE(form->but_do->isEnabled());
        EXPECT_FALSE(form->but_stop->isEnabled());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "url.txt"));
}

TEST_F(BatchWindowOffscreen, PassesOverLinksOfNoSupportedSite)
{
    form->ProgressBar2->setRange(0, 100);
    form->ProgressBar2->setValue(7);
    form->Label_pro3->setText(QStringLiteral("7.00%"));
    form->setMemo1Text("https://www.example.com/a\r\nhttp://b.example/\r\n");

    form->but_doClick();

    EXPECT_EQ(
        logLines(),
        (QStringList{
            QStringLiteral("总数量：2"), QStringLiteral("下载地址中有不支持的网站地址！请确认"),
            QStringLiteral("下载结束：完成0个链接，失败0个链接，不支持2个，保存0个文件")}));
    // Nothing was loaded, yet both links count in the total: the progress reaches its end and
    // the links stay.
    EXPECT_EQ(form->ProgressBar2->maximum(), 2);
    EXPECT_EQ(form->ProgressBar2->value(), 2);
    EXPECT_EQ(form->Label_pro3->text(), QStringLiteral("100.00%"));
    EXPECT_EQ(testsupport::readFile(dir.path() / "config" / "url.txt"),
              "https://www.example.com/a\r\nhttp://b.example/\r\n\r\n");
    EXPECT_EQ(form->but_do->text(), QStringLiteral("开始下载"));
    EXPECT_TRUE(form->but_do->isEnabled());
    EXPECT_FALSE(StopRequested);
}

// A proxy value the browser would ignore, or one with a password, stops the batch before its
// first link with the reason in the log: no link is loaded and no browser started.
TEST_F(BatchWindowOffscreen, AnUnusableProxyStopsTheBatchBeforeItsFirstLink)
{
    struct Reset
    {
        ~Reset() { proxy.clear(); }
    } reset;
    struct Case
    {
        std::string proxy;
        QString fault; // empty: the batch runs
    };
    const Case cases[] = {
        {"127.0.0.1:3128", QStringLiteral("代理服务器设置无效：127.0.0.1:3128")},
        {"http://h:0", QStringLiteral("代理服务器设置无效：http://h:0")},
        {"gopher://127.0.0.1:70", QStringLiteral("代理服务器设置无效：gopher://127.0.0.1:70")},
        {"http://user:secret@127.0.0.1:3128", QStringLiteral("代理服务器不支持用户名和密码")},
        {"http://127.0.0.1:3128", {}},
        {"socks5://127.0.0.1:1080", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy);
        proxy = c.proxy; // as the settings file or the advanced settings window left it
        if (c.fault.isEmpty()) {
            // A link of no supported site runs without a browser.
            form->setMemo1Text("https://www.example.com/a\r\n");
            form->but_doClick();
            EXPECT_EQ(logLines().value(0), QStringLiteral("总数量：1"));
        } else {
            form->setMemo1Text("https://www.douyin.com/video/7301000000000000001\r\n");
            form->but_doClick();
            EXPECT_EQ(logLines(), QStringList{c.fault});
            EXPECT_FALSE(form->web1->HasBrowser());
            EXPECT_EQ(form->ProgressBar2->maximum(), 100); // no batch began (these come first)
        }
        EXPECT_TRUE(form->but_do->isEnabled());
        EXPECT_FALSE(form->but_stop->isEnabled());
    }
}

TEST_F(BatchWindowOffscreen, StopReturnsTheButtonsToIdle)
{
    form->mystart();
    EXPECT_EQ(form->but_do->text(), QStringLiteral("正在智能分析"));
    EXPECT_FALSE(form->but_do->isEnabled());
    EXPECT_TRUE(form->but_stop->isEnabled());
    form->but_stopClick();
    EXPECT_TRUE(StopRequested);
    EXPECT_EQ(form->but_do->text(), QStringLiteral("开始下载"));
    EXPECT_EQ(form->but_stop->text(), QStringLiteral("停止运行"));
    EXPECT_TRUE(form->but_do->isEnabled());
    EXPECT_FALSE(form->but_stop->isEnabled());
}

TEST_F(BatchWindowOffscreen, UnwritableSavePathIsRefusedAndNothingRuns)
{
    form->LabeledEdit1->setText(QStringLiteral("/proc/nope/"));
    form->setMemo1Text("https://www.douyin.com/video/7301000000000000001\r\n");
    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);

    form->but_doClick();

    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.text, QStringLiteral("保存路径无法写入：/proc/nope/"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("earlier line")}); // no batch began
    EXPECT_TRUE(form->but_do->isEnabled());
    EXPECT_FALSE(fs::exists(dir.path() / fs::u8path("下载")));
    EXPECT_EQ(testsupport::readFile(dir.path() / "config" / "config.ini").find("/proc/nope"),
              std::string::npos);
}

TEST_F(BatchWindowOffscreen, EditedBoxIsSavedOnceItSettles)
{
    const fs::path list = dir.path() / "config" / "url.txt";
    form->setMemo1Text("https://v.douyin.com/abc/\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(list); }, 3000));
    EXPECT_EQ(testsupport::readFile(list), "https://v.douyin.com/abc/\r\n\r\n");
    EXPECT_EQ(links::savedLinkBoxText(list.string()), "https://v.douyin.com/abc/");
}

} // namespace
