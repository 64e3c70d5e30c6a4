#pragma once

// The real main window and advanced settings window in a temporary installation, with the
// real browser mapped onto the demo sites, for the batch's end-to-end tests.

#include "browser/chromium_browser.h"
#include "download/batch_driver.h"
#include "gui/Unit_gaoji.h"
#include "gui/flat_button_ui.h"
#include "gui/main_window/Unit_main.h"
#include "platform/shell.h"
#include "settings/settings.h"
#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/mixed_batch.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace e2e {

namespace fs = std::filesystem;

class BatchWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (testsupport::TestBrowser().empty())
            GTEST_SKIP() << "no Chromium-family browser installed";
        sites = std::make_unique<testsupport::DemoSites>(certs.path());
        setenv("VIDHARBOR_BROWSER_ARGS", sites->browserArgs(plainShortLinks).c_str(), 1);
        setenv("VIDHARBOR_CA_FILE", sites->caFile().c_str(), 1);
        // The start-up check reads AppDir's service.ini: keep it on a closed loopback port.
        testsupport::writeOfflineServiceIni(app.dir());
        app.write("config/isfirst.txt", "1");
        // One link after another unless a test asks for more: most tests read the log in the
        // links' order.
        app.write("config/config.ini",
                  "[Conf]\r\nparallel=" + std::to_string(linksAtOnce) + "\r\n");
        form = std::make_unique<TForm_main>(nullptr, app.dir());
        gaoji = std::make_unique<TForm_gaoji>();
        // Folders the program opens are noted instead of starting the desktop's file manager.
        platform::setShellLauncher([this](const std::string& target) {
            opened.push_back(target);
            return true;
        });
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->web1->BrowserId() != 0; }, 20000));
    }
    void TearDown() override
    {
        gaoji.reset();
        form.reset();
        platform::setShellLauncher({});
        setenv("VIDHARBOR_BROWSER_ARGS", testsupport::offlineBrowserArgs().c_str(), 1);
        unsetenv("VIDHARBOR_CA_FILE");
    }

    // A text of the program's own, as the window shows it.
    static QString q(const std::string& text) { return QString::fromStdString(text); }

    QStringList logLines() const
    {
        return form->Memo2->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList boxLines() const
    {
        return form->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The mixed batch after its first link was saved, with "跳过已下载的链接": the log ends
    // with the summary both front ends give; the log is returned.
    QStringList runTheMixedBatch(const testsupport::MixedBatch& batch)
    {
        form->setMemo1Text(batch.savedBefore.link + "\r\n");
        form->but_doClick();
        EXPECT_EQ(logLines().last(),
                  QStringLiteral("下载结束：完成1个链接，失败0个链接，保存2个文件"));
        isskipdone = 1;
        form->Memo2->clear();
        form->setMemo1Text(batch.lines("\r\n"));
        form->but_doClick();
        isskipdone = 0;
        QStringList summary;
        for (const std::string& line : batch.summary())
            summary << QString::fromStdString(line);
        const QStringList log = logLines();
        EXPECT_GE(log.size(), summary.size());
        EXPECT_EQ(log.mid(log.size() - summary.size()), summary)
            << log.join(QLatin1Char('\n')).toStdString();
        return log;
    }
    fs::path downloads() const { return app.path() / fs::u8path("下载"); }
    std::string saved(const std::string& base, const std::string& extension) const
    {
        return testsupport::readFile(downloads() / fs::u8path(base + extension));
    }
    bool exists(const std::string& base, const std::string& extension) const
    {
        return fs::exists(downloads() / fs::u8path(base + extension));
    }
    std::string logFile(const std::string& name) const
    {
        return testsupport::readFile(app.path() / "log" / name);
    }
    bool pageAsked(const std::string& what) const
    {
        for (const auto& e : sites->events())
            if (e.what.find(what) != std::string::npos)
                return true;
        return false;
    }
    // The secure address of a file of the media host.
    std::string mediaAddress(const std::string& name) const
    {
        return "https://127.0.0.1:" + std::to_string(sites->secureMediaPort()) + "/media/" + name;
    }
    // What the media host was asked for, in order: "media-begin <name>" for a file it began
    // to send, "media-refused <name>" for one it refused.
    std::vector<std::string> mediaAsked() const
    {
        std::vector<std::string> names;
        for (const auto& e : sites->events())
            if (e.what.rfind("media-begin ", 0) == 0 || e.what.rfind("media-refused ", 0) == 0)
                names.push_back(e.what);
        return names;
    }
    bool mediaAsked(const std::string& what) const
    {
        const std::vector<std::string> names = mediaAsked();
        return std::find(names.begin(), names.end(), what) != names.end();
    }

    bool plainShortLinks = false; // set before SetUp: see DemoSites::browserArgs
    int linksAtOnce = 1;          // "同时处理链接数" of the installation, set before SetUp
    testsupport::TempDir certs{"vh-e2e-certs"};
    testsupport::TempDir app{"vh-e2e-app"};
    std::unique_ptr<testsupport::DemoSites> sites;
    std::unique_ptr<TForm_main> form;
    std::unique_ptr<TForm_gaoji> gaoji;
    std::vector<std::string> opened;
};

} // namespace e2e
