// The built program asked to close while it waits: during a batch of slow links and during
// the updater refresh from a server that trickles its bytes. Each time the process is gone
// within three seconds of the close request, with its browser, leaving no partial file and
// no other instance behind.

#include "support/demo_sites.h"
#include "support/installation.h"
#include "support/loopback_server.h"
#include "support/offline_appdir.h"
#include "support/processes.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

// Xlib's macros (None, Bool, Status, ...) clash with other headers: include it last.
#include "support/x11_window.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A server that sends one byte every 200 ms for as long as the client reads, so that no idle
// time-out ever ends the transfer.
std::unique_ptr<LoopbackServer> tricklingServer(const std::string& path)
{
    auto server = makeHttpServer();
    LoopbackServer* self = server.get();
    server->server().Get(path, [self](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(10000000, "application/octet-stream",
                                 [self](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     self->hold(std::chrono::milliseconds(200));
                                     return !self->released && sink.write("x", 1);
                                 });
    });
    return server;
}

// Files the program writes while a transfer runs: anything in the installation folder
// besides the program, its settings and its history.
std::vector<fs::path> partialFiles(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "vidharbor" && name != "service.ini" &&
            name != "history.db")
            found.push_back(entry.path());
    }
    return found;
}

class ClosingProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "needs an X display (tools/test starts one)";
        m_dpy = XOpenDisplay(nullptr);
        ASSERT_NE(m_dpy, nullptr);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_env.insert(QStringLiteral("VIDHARBOR_BROWSER_ARGS"),
                     QString::fromStdString(testsupport::offlineBrowserArgs()));
    }
    void TearDown() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        for (pid_t pid : testsupport::ProcessesMentioning(app.path().string()))
            ::kill(pid, SIGKILL);
        if (m_dpy != nullptr)
            XCloseDisplay(m_dpy);
    }

    fs::path program() const { return app.program(); }

    void start()
    {
        m_process.setProcessEnvironment(m_env);
        m_process.setWorkingDirectory(QString::fromStdString(app.path().string()));
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QString::fromStdString(program().string()), {});
        ASSERT_TRUE(m_process.waitForStarted(10000));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return (m_window = testsupport::FindProgramWindow(m_dpy, DefaultRootWindow(m_dpy),
                                                                  "Vidharbor",
                                                                  m_process.processId())) != 0;
            },
            std::chrono::seconds(30)))
            << "the program showed no window";
    }

    // A real click (XTEST, through xdotool) on "开始下载": 100 x 26 at (744, 388) of the
    // client area, which lies below the menu bar of the 633 pixels high client area.
    bool clickStart()
    {
        XRaiseWindow(m_dpy, m_window);
        XSync(m_dpy, False);
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(m_dpy, m_window, &attrs))
            return false;
        const int y = attrs.height - 633 + 388 + 13;
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                  QString::number(m_window), QStringLiteral("794"),
                                  QString::number(y), QStringLiteral("click"),
                                  QStringLiteral("1")}) == 0;
    }

    // Asks the window to close as a window manager does; how long the process took to end.
    std::chrono::milliseconds closeAndTimeTheEnd()
    {
        const auto asked = Clock::now();
        testsupport::AskToClose(m_dpy, m_window);
        m_process.waitForFinished(60000);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    }

    // Nothing of the installation runs any more: no browser, no second instance.
    bool nothingLeftRunning()
    {
        return testsupport::waitUntil(
            [&] { return testsupport::ProcessesMentioning(app.path().string()).empty(); },
            std::chrono::seconds(3));
    }

    // The program with the offline service.ini, which a test may replace.
    testsupport::Installation app{"vh-close-program"};
    QProcessEnvironment m_env;
    QProcess m_process;
    Display* m_dpy = nullptr;
    Window m_window = 0;
};

TEST_F(ClosingProgram, DuringABatchOfSlowLinks)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs xdotool for the click";
    testsupport::TempDir certs("vh-close-certs");
    testsupport::DemoSites sites(certs.path());
    m_env.insert(QStringLiteral("VIDHARBOR_BROWSER_ARGS"),
                 QString::fromStdString(sites.browserArgs()));
    m_env.insert(QStringLiteral("VIDHARBOR_CA_FILE"), QString::fromStdString(sites.caFile()));
    app.write("config/isfirst.txt", "1");
    // Pages that never ask for their data: each link waits for it to the end of its time.
    const std::string link = testsupport::DouyinItem(testsupport::kNoDetailId).link;
    app.write("config/url.txt", link + "\r\n" + link + "\r\n" + link + "\r\n");
    start();

    const auto loaded = [&] {
        for (const auto& e : sites.events())
            if (e.what.find(std::string("page www.douyin.com/video/") + testsupport::kNoDetailId) !=
                std::string::npos)
                return true;
        return false;
    };
    // The browser is created 1.5 s after the window shows; the click is repeated until the
    // batch loads its first page.
    // A busy two-core machine may take a while for the first page.
    for (int i = 0; i < 20 && !loaded(); ++i) {
        QThread::msleep(1000);
        if (clickStart())
            testsupport::waitUntil(loaded, std::chrono::seconds(5));
    }
    ASSERT_TRUE(loaded()) << "the batch did not start";
    QThread::msleep(1000);

    const auto took = closeAndTimeTheEnd();
    EXPECT_LT(took, std::chrono::seconds(3)) << took.count() << " ms";
    EXPECT_EQ(m_process.state(), QProcess::NotRunning);
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(nothingLeftRunning());
    // The closed program went no further: two links of the site run at once (the installation
    // keeps the default of three links at once), the third never started.
    int pages = 0;
    for (const auto& e : sites.events())
        pages += e.what.find("page www.douyin.com/video/") != std::string::npos;
    EXPECT_GE(pages, 1);
    EXPECT_LE(pages, 2);
}

TEST_F(ClosingProgram, DuringATricklingUpdaterRefresh)
{
    auto trickle = tricklingServer("/static/update");
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    app.write("service.ini", service.serviceIni(key.publicKeyBase64(), ""));
    service.setIndexJson(
        R"({"status":1,"isupupdate":1,"updateversion":"9.9.9.9","downupdateurl":")" +
        trickle->url("/static/update") + "\"}");
    app.write("config/isfirst.txt", "1");
    start();
    // Five seconds after the window shows, the refresh starts and the bytes trickle in.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !partialFiles(app.path()).empty(); },
                                       std::chrono::seconds(30)))
        << "the updater refresh did not start";
    QThread::msleep(1000);

    const auto took = closeAndTimeTheEnd();
    EXPECT_LT(took, std::chrono::seconds(3)) << took.count() << " ms";
    EXPECT_EQ(m_process.state(), QProcess::NotRunning);
    EXPECT_TRUE(nothingLeftRunning());
    const std::vector<fs::path> left = partialFiles(app.path());
    EXPECT_TRUE(left.empty()) << left.front();
    trickle->released = true;
}

} // namespace
