// The window started with a proxy value the browser would ignore: no browser is started with
// it, the batch stops before its first link, and once the value is mended in the advanced
// settings window the next batch starts the browser and runs.

#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"

#include "browser/chromium_browser.h"
#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/offline_appdir.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

class ProxyWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (TestBrowser().empty())
            GTEST_SKIP() << "no Chromium-family browser installed";
        sites = std::make_unique<DemoSites>(certs.path());
        setenv("VIDHARBOR_BROWSER_ARGS", sites->browserArgs().c_str(), 1);
        setenv("VIDHARBOR_CA_FILE", sites->caFile().c_str(), 1);
        writeOfflineServiceIni(app.dir());
        app.write("config/isfirst.txt", "1");
        app.write("config/config.ini", "[Conf]\r\nproxy=gopher://127.0.0.1:70\r\n");
    }
    void TearDown() override
    {
        gaoji.reset();
        form.reset();
        setenv("VIDHARBOR_BROWSER_ARGS", offlineBrowserArgs().c_str(), 1);
        unsetenv("VIDHARBOR_CA_FILE");
    }

    QStringList logLines() const
    {
        return form->Memo2->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool pageAsked(const std::string& what) const
    {
        for (const auto& e : sites->events())
            if (e.what.find(what) != std::string::npos)
                return true;
        return false;
    }
    std::vector<pid_t> browsers() const { return ProcessesMentioning(app.dir() + "cef109"); }

    TempDir certs{"vh-proxy-certs"};
    TempDir app{"vh-proxy-app"};
    std::unique_ptr<DemoSites> sites;
    std::unique_ptr<TForm_main> form;
    std::unique_ptr<TForm_gaoji> gaoji;
};

TEST_F(ProxyWindow, NoBrowserNorLinkRunsUntilTheValueIsMended)
{
    const QString fault = QStringLiteral("代理服务器设置无效：gopher://127.0.0.1:70");
    form = std::make_unique<TForm_main>(nullptr, app.dir());
    gaoji = std::make_unique<TForm_gaoji>();
    form->show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logLines().contains(QStringLiteral("浏览器加载完成")); }, 20000));
    // The start-up service request is not made directly either: it tells the reason.
    EXPECT_TRUE(logLines().contains(fault)) << logLines().join(QLatin1Char('|')).toStdString();
    QTest::qWait(1000);
    EXPECT_FALSE(form->web1->HasBrowser());
    EXPECT_TRUE(browsers().empty());

    const DemoItem item = KuaishouItem("3xdemo01");
    form->setMemo1Text(item.link + "\r\n");
    form->but_doClick();
    EXPECT_EQ(logLines(), QStringList{fault});
    EXPECT_FALSE(pageAsked("www.kuaishou.com/short-video/" + item.id));
    EXPECT_TRUE(browsers().empty());

    gaoji->Edit3->clear();
    gaoji->but_doClick(); // no proxy: a direct connection is what the user asks for now
    form->but_doClick();
    EXPECT_EQ(logLines().value(logLines().size() - 1),
              QStringLiteral("下载结束：完成1个链接，失败0个链接，保存2个文件"))
        << logLines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(pageAsked("www.kuaishou.com/short-video/" + item.id));
}

} // namespace
