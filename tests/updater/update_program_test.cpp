// The built updater in a temporary installation, started as the downloader starts it (no
// arguments, the installation as working folder): it ends this installation's running
// downloader, asks the loopback service for its list and stays open with its window.

#include "platform/file_version.h"
#include "platform/process.h"
#include "support/installation.h"
#include "support/loopback_server.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/update_list_fixture.h"
#include "support/wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

// Xlib's macros (None, Bool, Status, ...) clash with other headers: include it last.
#include "support/x11_window.h"

namespace fs = std::filesystem;

namespace {

// Whether a process of this exact executable runs (read from /proc, as the updater does).
bool runs(const fs::path& executable)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == executable)
            return true;
    }
    return false;
}

TEST(UpdateProgram, CarriesItsFileVersion)
{
    const fs::path built = testsupport::builtProgramsDir() / "update";
    EXPECT_EQ(platform::fileVersionText(built.string()), "1.0.0.0");
}

TEST(UpdateProgram, StartedByTheDownloaderItEndsItAndAsksForTheList)
{
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    // The running downloader of this installation is a long sleep under its name.
    const testsupport::Installation app(
        "vh-update-program", {"update"},
        {.standIns = {"vidharbor"}, .serviceIni = service.serviceIni(key.publicKeyBase64(), "")});
    service.setIndexJson(testsupport::UpdateListAnswer({{"a.dll", "a.dll", "", 0, 0, "10"}}));
    QProcess downloader;
    downloader.start(QString::fromStdString(app.file("vidharbor").string()),
                     {QStringLiteral("60")});
    ASSERT_TRUE(downloader.waitForStarted(5000));

    ASSERT_TRUE(platform::startDetached(app.file("update").string(), {}, app.dir()));
    struct EndUpdater
    {
        std::string path;
        ~EndUpdater() { platform::endProcessesByPath(path); }
    } endUpdater{app.file("update").string()};
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !service.requestsTo("/api/index.php").empty(); }, std::chrono::seconds(30)));
    const auto asked = service.requestsTo("/api/index.php").front();
    EXPECT_EQ(asked.params.at("a"), "index_json");
    EXPECT_EQ(asked.params.at("diskid").size(), 32u);
    EXPECT_EQ(asked.params.count("timestamp"), 0u);
    EXPECT_TRUE(downloader.state() == QProcess::NotRunning || downloader.waitForFinished(5000));

    // The updater stays open until the user closes it.
    QThread::msleep(300);
    EXPECT_TRUE(runs(app.file("update")));
    EXPECT_EQ(platform::endProcessesByPath(app.file("update").string()), 1);
}

// Closing the window while the list is still coming (a service that sends a byte every 200 ms,
// so no idle time-out ends the request) ends the updater within three seconds.
TEST(UpdateProgram, ClosedDuringAStalledListFetchItEndsAtOnce)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    auto stalling = makeHttpServer();
    LoopbackServer* self = stalling.get();
    std::atomic<int> asked{0};
    stalling->server().Get(
        "/api/index.php", [&, self](const httplib::Request&, httplib::Response& res) {
            ++asked;
            res.set_chunked_content_provider("application/json",
                                             [self](std::size_t, httplib::DataSink& sink) {
                                                 self->hold(std::chrono::milliseconds(200));
                                                 return !self->released && sink.write(" ", 1);
                                             });
        });
    const testsupport::Installation app(
        "vh-update-stalled", {"update"},
        {.serviceIni = "[Service]\r\nServiceBaseUrl=" + stalling->url("") +
                       "\r\nUpdateFilesBaseUrl=" + stalling->url("") + "\r\n"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess updater;
    updater.setProcessEnvironment(env);
    updater.setWorkingDirectory(QString::fromStdString(app.path().string()));
    updater.start(QString::fromStdString(app.file("update").string()), {});
    ASSERT_TRUE(updater.waitForStarted(10000));
    struct Kill
    {
        QProcess& p;
        ~Kill()
        {
            p.kill();
            p.waitForFinished(5000);
        }
    } kill{updater};

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Window w = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return asked > 0 && (w = testsupport::FindProgramWindow(dpy, DefaultRootWindow(dpy),
                                                                    "Vidharbor在线升级程序",
                                                                    updater.processId())) != 0;
        },
        std::chrono::seconds(30)));
    QThread::msleep(1000);
    const auto closed = std::chrono::steady_clock::now();
    testsupport::AskToClose(dpy, w);
    XFlush(dpy);
    updater.waitForFinished(60000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - closed);
    XCloseDisplay(dpy);
    EXPECT_LT(took, std::chrono::seconds(3)) << took.count() << " ms";
    EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
    stalling->released = true;
}

} // namespace
