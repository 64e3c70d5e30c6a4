// The main window with its real browser, under the X display: creation by Timer_chrome, the
// browser in and out of view, the address bar, capture of the fixture detail answer, the
// rendered page source, and the close handshake.

#include "browser/chromium_browser.h"
#include "browser/response_capture.h"
#include "gui/browser_view_ui.h"
#include "gui/flat_button_ui.h"
#include "gui/main_window/Unit_main.h"
#include "support/browser_rig.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QFrame>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

class MainWindowBrowser : public testing::Test
{
protected:
    void SetUp() override
    {
        if (testsupport::TestBrowser().empty())
            GTEST_SKIP() << "no Chromium-family browser installed";
        setenv("VIDHARBOR_BROWSER_ARGS", m_site.browserArgs().c_str(), 1);
        // The start-up check reads AppDir's service.ini: keep it on a closed loopback port.
        testsupport::writeOfflineServiceIni(m_dir.dir());
        m_dir.write("config/isfirst.txt", "1");
        m_form = std::make_unique<TForm_main>(nullptr, m_dir.dir());
    }
    void TearDown() override
    {
        m_form.reset();
        setenv("VIDHARBOR_BROWSER_ARGS", testsupport::offlineBrowserArgs().c_str(), 1);
    }

    bool waitForBrowser()
    {
        return QTest::qWaitFor([&] { return m_form->web1->BrowserId() != 0; }, 15000);
    }
    QString address() const { return m_form->edit_url->text(); }
    QString lastToast() const { return m_form->property("vhLastToast").toString(); }

    testsupport::FixtureSite m_site;
    testsupport::TempDir m_dir{"vh-browser-window"};
    std::unique_ptr<TForm_main> m_form;
};

TEST_F(MainWindowBrowser, ShowsCapturesReadsTheSourceAndClosesAfterTheBrowser)
{
    m_form->show();
    ASSERT_TRUE(waitForBrowser());
    EXPECT_TRUE(m_form->Memo2->toPlainText().contains(QStringLiteral("浏览器加载完成")));

    // Into view and out again; the browser keeps its place as a control all the while.
    EXPECT_EQ(m_form->WebBrowser1->geometry(), QRect(3, -800, 1183, 576));
    m_form->cnbtn_browserClick();
    EXPECT_EQ(m_form->WebBrowser1->y(), 60);
    EXPECT_EQ(m_form->cnbtn_browser->text(), QStringLiteral("隐藏浏览器"));
    EXPECT_TRUE(m_form->cnpan_url->isVisible());
    EXPECT_TRUE(m_form->cnpan_close->isVisible());
    m_form->cnbtn_browserClick();
    EXPECT_EQ(m_form->WebBrowser1->y(), -800);
    EXPECT_EQ(m_form->cnbtn_browser->text(), QStringLiteral("显示浏览器"));
    EXPECT_FALSE(m_form->cnpan_url->isVisible());

    // Enter in the address box: a rejected address only tells the user.
    m_form->showbrowser();
    m_form->edit_url->setText(QStringLiteral("   "));
    m_form->edit_urlKeyPress();
    EXPECT_EQ(lastToast(), QStringLiteral("请输入链接地址访问"));
    m_form->edit_url->setText(QStringLiteral("http://a.b"));
    m_form->edit_urlKeyPress();
    EXPECT_EQ(lastToast(), QStringLiteral("请输入链接地址访问"));

    // The batch driver's capture of the detail answer, the page loaded by the address bar.
    browser::CaptureTexts& texts = m_form->captureTexts();
    browser::GuardedText& CapturePattern = texts.CapturePattern;
    std::string& CaptureMarker = texts.CaptureMarker;
    std::string& CapturedText = texts.CapturedText;
    std::string& PageSourceText = texts.PageSourceText;
    CaptureMarker = testsupport::kDetailMarker;
    CapturePattern = testsupport::kDetailPattern;
    m_form->edit_url->setText(QStringLiteral(" https://www.douyin.com/share/xhr/gzip "));
    m_form->edit_urlKeyPress();
    const std::string expected = testsupport::DetailBody();
    EXPECT_TRUE(QTest::qWaitFor([&] { return CapturedText == expected; }, 15000))
        << CapturedText.size() << " bytes captured";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return address() == QStringLiteral("https://www.douyin.com/share/xhr/gzip"); }));

    // The page source arrives later than the request for it.
    PageSourceText = "earlier";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            m_form->GetSourceHTML();
            EXPECT_NE(PageSourceText, "");
            QTest::qWait(100);
            return PageSourceText.find(testsupport::kPageGotBody) != std::string::npos;
        },
        15000));
    EXPECT_NE(PageSourceText.find("<video crossorigin=\"anonymous\""), std::string::npos);

    // The view shows the page while in view.
    ASSERT_NE(m_form->WebBrowser1View, nullptr);
    EXPECT_TRUE(m_form->WebBrowser1View->inView());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !m_form->WebBrowser1View->lastFrame().isNull(); }, 10000));
    if (const char* dir = std::getenv("VH_SCREENSHOT_DIR")) {
        m_form->gotourl("https://www.douyin.com/page/Vidharbor");
        QTest::qWait(1500);
        m_form->grab().save(QString::fromStdString(std::string(dir) + "/main_window_browser.png"));
    }

    // Out of view the view asks for no frames; the page keeps running.
    m_form->hidebrowser();
    EXPECT_FALSE(m_form->WebBrowser1View->inView());
    m_form->showbrowser();
    EXPECT_TRUE(m_form->WebBrowser1View->inView());

    // Typing into a page's form: keys, then a composed (IME) text and its commit.
    m_form->gotourl("https://site.fixture.test/form");
    ASSERT_TRUE(QTest::qWaitFor([&] { return address().endsWith(QStringLiteral("/form")); }));
    QTest::qWait(300);
    gui::BrowserView* view = m_form->WebBrowser1View;
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 35));
    QTest::keyClicks(view, QStringLiteral("ab1"));
    QTest::keyClick(view, Qt::Key_Backspace);
    {
        QInputMethodEvent composing(QStringLiteral("zhong"), {});
        QCoreApplication::sendEvent(view, &composing);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("中文"));
        QCoreApplication::sendEvent(view, &commit);
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            m_form->GetSourceHTML();
            QTest::qWait(100);
            return PageSourceText.find("<span id=\"echo\">[ab中文]</span>") != std::string::npos;
        },
        10000))
        << PageSourceText.substr(0, 600);

    // History through the address bar's buttons.
    CapturePattern.clear();
    m_form->gotourl("https://site.fixture.test/page/first");
    EXPECT_TRUE(QTest::qWaitFor([&] { return address().endsWith(QStringLiteral("/page/first")); }));
    m_form->gotourl("https://site.fixture.test/page/second");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return address().endsWith(QStringLiteral("/page/second")); }));
    m_form->CnButton14Click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return address().endsWith(QStringLiteral("/page/first")); }));
    m_form->CnButton15Click();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return address().endsWith(QStringLiteral("/page/second")); }));
    // Sub-frames never reach the box.
    m_form->gotourl("https://site.fixture.test/frames");
    EXPECT_TRUE(QTest::qWaitFor([&] { return address().endsWith(QStringLiteral("/frames")); }));
    QTest::qWait(500);
    EXPECT_TRUE(address().endsWith(QStringLiteral("/frames")));

    // Closing while a page loads: refused first, the window closes once the browser has gone.
    m_form->gotourl("https://site.fixture.test/slow");
    QTest::qWait(200);
    QSignalSpy closed(m_form.get(), &TForm_main::closed);
    m_form->close();
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(m_form->FClosing);
    EXPECT_TRUE(m_form->isVisible());
    m_form->close(); // a second request in between changes nothing
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(closed.wait(10000));
    EXPECT_TRUE(m_form->FCanClose);
    EXPECT_EQ(m_form->web1->BrowserId(), 0);
    EXPECT_EQ(m_form->WebBrowser1, nullptr) << "the browser's panel is freed";
}

TEST_F(MainWindowBrowser, AKilledBrowserIsStartedAgainAndTheWindowStillCloses)
{
    QSignalSpy closed(m_form.get(), &TForm_main::closed);
    m_form->show();
    ASSERT_TRUE(waitForBrowser());

    // A killed browser is started again by itself; the window goes on with the new one.
    const long long first = m_form->web1->ProcessId();
    ::kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_form->web1->BrowserId() != 0 && m_form->web1->ProcessId() != first; },
        10000));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(m_form->Memo2->toPlainText().count(QStringLiteral("浏览器加载完成")), 1);

    // Killed again and closed at once: the window closes whether the new browser has come
    // up yet (it is asked to close) or not (nothing to wait for).
    ::kill(static_cast<pid_t>(m_form->web1->ProcessId()), SIGKILL);
    m_form->close();
    EXPECT_TRUE(closed.count() == 1 || closed.wait(10000));
    EXPECT_EQ(closed.count(), 1);
}

// The batch closes a browser that did not come up in time before it starts another one
// (under load a start can take that long): only the window's own close request ends the
// window, and the browser's panel stays for the next browser.
TEST_F(MainWindowBrowser, ABrowserClosedByTheBatchLeavesTheWindowOpen)
{
    QSignalSpy closed(m_form.get(), &TForm_main::closed);
    m_form->show();
    ASSERT_TRUE(waitForBrowser());
    QWidget* panel = m_form->WebBrowser1;
    m_form->web1->CloseBrowser(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_form->web1->HasBrowser(); }, 10000));
    QTest::qWait(500);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(m_form->isVisible());
    EXPECT_FALSE(m_form->FCanClose);
    EXPECT_EQ(m_form->WebBrowser1, panel);

    // The window's own close still waits for the browser and then ends the window.
    m_form->close();
    EXPECT_TRUE(closed.count() == 1 || closed.wait(10000));
}

// Under a window manager a window that is mapped again while Qt counts it hidden shows as an
// empty frame: going to the tray must leave the X window unmapped.
TEST(MainWindowOnX, GoingToTheTrayLeavesNoWindowOnTheScreen)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs the X display";
    testsupport::TempDir dir("vh-tray");
    testsupport::writeOfflineServiceIni(dir.dir());
    dir.write("config/isfirst.txt", "1");
    TForm_main form(nullptr, dir.dir());
    TForm_main::TrayAvailable = [] { return true; };
    form.show();
    form.Timer_chrome->stop();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.showMinimized();
    QTest::qWait(300);
    TForm_main::TrayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.TrayIcon->isVisible());

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(dpy, static_cast<Window>(form.winId()), &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    XCloseDisplay(dpy);

    form.RestoreWindow();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.windowState() & Qt::WindowMinimized);
    form.Timer_chrome->stop();
}

} // namespace
