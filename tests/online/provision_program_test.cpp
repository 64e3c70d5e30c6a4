// The built program on a machine without a browser: started in a private mount namespace in
// which every system browser the program could find is covered, it provisions the runtime
// when "开始下载" is pressed (fetch, digest check, unpack), starts its successor by itself and
// ends; the successor starts the unpacked runtime and closes cleanly when asked.

#include "support/installation.h"
#include "support/loopback_server.h"
#include "support/offline_appdir.h"
#include "support/processes.h"
#include "support/service_fixture.h"
#include "support/seven_zip_writer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include "crypto/digest.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros (None, Bool, Status, ...) clash with other headers: include it last.
#include "support/x11_window.h"

namespace fs = std::filesystem;

namespace {

// Every place outside the installation where the program looks for a browser. The folder of
// Debian's binary is replaced by an empty one; the other files are covered by /dev/null,
// which is no regular file and so is passed over.
const char* const kHiddenFolder = "/usr/lib/chromium";
const char* const kCoveredFiles =
    "/usr/lib/chromium-browser/chromium-browser /opt/google/chrome/chrome "
    "/opt/microsoft/msedge/msedge /usr/bin/chromium /usr/bin/google-chrome";

// Run by unshare inside the new mount namespace: keeps the real browser reachable at $1 for
// the runtime's launcher, hides the system's browsers, then becomes the program ($2...).
std::string hidingWrapper()
{
    return std::string("#!/bin/sh\nset -e\nreal=\"$1\"\nshift\n") + "mount --bind " +
           kHiddenFolder + " \"$real\"\nmount -t tmpfs -o size=64k,mode=755 vh-hidden " +
           kHiddenFolder + "\nfor f in " + kCoveredFiles +
           "; do\n  if [ -e \"$f\" ]; then mount --bind /dev/null \"$f\"; fi\ndone\n"
           "exec \"$@\"\n";
}

QStringList qargs(const std::vector<std::string>& words)
{
    QStringList list;
    for (const std::string& word : words)
        list << QString::fromStdString(word);
    return list;
}

// Runs a command to its end; true when it exits with 0.
bool run(const std::vector<std::string>& argv)
{
    const QStringList list = qargs(argv);
    return QProcess::execute(list.front(), list.mid(1)) == 0;
}

// The running instance of `program` other than `other`, or 0.
pid_t instanceOf(const fs::path& program, pid_t other)
{
    const std::string argv0 = program.string() + '\0';
    for (pid_t pid : testsupport::ProcessesMentioning(program.string())) {
        if (pid != other && testsupport::CommandLineOf(pid).rfind(argv0, 0) == 0)
            return pid;
    }
    return 0;
}

Window waitForWindow(Display* dpy, long pid)
{
    Window w = 0;
    testsupport::waitUntil(
        [&] {
            return (w = testsupport::FindProgramWindow(dpy, DefaultRootWindow(dpy), "Vidharbor",
                                                       pid)) != 0;
        },
        std::chrono::seconds(30));
    return w;
}

// A real click (XTEST, through xdotool) on "开始下载": 100 x 26 at (744, 388) of the client
// area, which lies below the menu bar of the 633 pixels high client area. Other tests' windows
// share the display, so the window is raised first and the click is given only when the
// pointer is over it.
bool clickStartButton(Display* dpy, Window w)
{
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs))
        return false;
    const int menuHeight = attrs.height - 633;
    if (!run({"xdotool", "mousemove", "--window", std::to_string(w), "794",
              std::to_string(menuHeight + 388 + 13)}))
        return false;
    Window root = 0;
    Window under = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &under, &rootX, &rootY, &x, &y,
                       &buttons) ||
        under != w)
        return false;
    return run({"xdotool", "click", "1"});
}

// True once `pid` has ended; `status` is its wait status when it was this process's child.
bool exited(pid_t pid, int& status)
{
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == ECHILD)
        return !fs::exists(fs::path("/proc") / std::to_string(pid));
    return r == pid;
}

// Ends whatever the test started that is still running and reaps what was re-parented to it.
struct ProcessSweep
{
    std::vector<std::string> marks;
    ~ProcessSweep()
    {
        for (const std::string& mark : marks) {
            for (pid_t pid : testsupport::ProcessesMentioning(mark))
                ::kill(pid, SIGKILL);
        }
        for (int i = 0; i < 20; ++i) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            QThread::msleep(50);
        }
    }
};

bool canUseMountNamespace(const testsupport::TempDir& rig)
{
    fs::create_directories(rig.file("probe"));
    const std::string probe =
        "mount -t tmpfs -o size=4k vh-probe '" + rig.file("probe").string() + "'";
    return run({"unshare", "--mount", "--propagation", "private", "sh", "-c", probe});
}

TEST(ProvisionProgram, ProvisionsTheHiddenBrowserAndRestartsWithIt)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    if (!fs::exists(std::string(kHiddenFolder) + "/chromium"))
        GTEST_SKIP() << "the runtime's launcher needs the system Chromium";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs xdotool for the click";
    testsupport::TempDir rig("vh-provision-rig");
    if (!canUseMountNamespace(rig))
        GTEST_SKIP() << "no private mount namespace here (unshare --mount needs root)";
    // Orphans (the successor, which the program starts detached, and browser processes)
    // become this process's children, so their exit status can be read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    testsupport::Installation app("vh-provision-app");
    ProcessSweep sweep{{app.path().string(), rig.path().string()}};
    const fs::path program = app.program();
    app.write("config/isfirst.txt", "1");
    app.write("config/url.txt", "https://www.douyin.com/video/7311111111111111111\r\n");

    // The runtime: a launcher for the real browser, moved aside inside the namespace, that
    // notes how it was started.
    const fs::path realBrowser = rig.file("system-browser");
    fs::create_directories(realBrowser);
    const fs::path marker = rig.file("launcher-ran");
    const fs::path archive = rig.file("runtime.7z");
    testsupport::Write7z(archive.string(),
                         {{"chromium",
                           "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\nexec '" +
                               (realBrowser / "chromium").string() + "' \"$@\"\n",
                           testsupport::ArchiveItem::File, 0755}});
    const std::string bytes = testsupport::readFile(archive);
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    service.setFile("/Public/cef109.7z", bytes);
    service.setIndexJson("{\"status\":1}");
    app.write("service.ini", service.serviceIni(key.publicKeyBase64(), crypto::sha256Hex(bytes)));
    const fs::path wrapper = rig.write("hide-browsers.sh", hidingWrapper());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"VIDHARBOR_BROWSER", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("VIDHARBOR_BROWSER_ARGS"),
               QString::fromStdString(testsupport::offlineBrowserArgs()));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(QString::fromStdString(app.path().string()));
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList command = qargs({"unshare", "--mount", "--propagation", "private", "sh",
                                       wrapper.string(), realBrowser.string(), program.string()});
    first.start(command.front(), command.mid(1));
    ASSERT_TRUE(first.waitForStarted(10000));
    const pid_t firstPid = static_cast<pid_t>(first.processId());

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    struct CloseDisplay
    {
        Display* d;
        ~CloseDisplay() { XCloseDisplay(d); }
    } closeDisplay{dpy};

    const Window firstWindow = waitForWindow(dpy, firstPid);
    ASSERT_NE(firstWindow, 0u) << "the first instance showed no window";
    // Pressed as a user does; pressed again only while nothing has been fetched.
    QThread::msleep(1000);
    const auto fetched = [&] { return !service.requestsTo("/Public/cef109.7z").empty(); };
    for (int i = 0; i < 5 && !fetched(); ++i) {
        if (clickStartButton(dpy, firstWindow))
            testsupport::waitUntil(fetched, std::chrono::seconds(5));
        else
            QThread::msleep(500);
    }
    ASSERT_TRUE(fetched()) << "pressing \"开始下载\" fetched no runtime";

    // It verifies and unpacks, announces the restart, starts its successor and ends.
    ASSERT_TRUE(first.waitForFinished(60000)) << "the first instance did not end";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(service.requestsTo("/Public/cef109.7z").size(), 1u);
    // The extraction library is linked in: nothing else is fetched for it.
    EXPECT_TRUE(service.requestsTo("/static/quillbox/7za.dll").empty());
    EXPECT_EQ(testsupport::readFile(app.file("cef109/chromium")).substr(0, 9), "#!/bin/sh");
    EXPECT_EQ(testsupport::readFile(app.file("cef109.7z")), bytes);

    pid_t successor = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return (successor = instanceOf(program, firstPid)) != 0; }, std::chrono::seconds(20)))
        << "no successor was started";

    // The successor, in the same namespace, starts the unpacked launcher with its profile.
    const std::string profile = "--user-data-dir=" + (app.path() / "cef109" / "User Data").string();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return testsupport::readFile(marker).find("--remote-debugging-pipe") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)))
        << "the successor did not start the provisioned browser";
    const std::string args = testsupport::readFile(marker);
    EXPECT_NE(args.find(profile), std::string::npos) << args;
    EXPECT_NE(args.find("--disk-cache-dir=" + (app.path() / "cef109" / "cache").string()),
              std::string::npos)
        << args;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return !testsupport::ProcessesMentioning(realBrowser.string()).empty(); },
        std::chrono::seconds(10)))
        << "the launcher did not start the browser";

    const Window second = waitForWindow(dpy, successor);
    ASSERT_NE(second, 0u) << "the successor showed no window";
    // The browser has its page once a renderer runs; a little later its set-up is through, so
    // that the close goes through the browser's own close (a close during the set-up ends the
    // browser as well).
    const auto rendererRuns = [&] {
        for (pid_t pid : testsupport::ProcessesMentioning(realBrowser.string())) {
            if (testsupport::CommandLineOf(pid).find("--type=renderer") != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(testsupport::waitUntil(rendererRuns, std::chrono::seconds(20)))
        << "the browser opened no page";
    QThread::msleep(2000);
    testsupport::AskToClose(dpy, second);
    int status = -1;
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return exited(successor, status); }, std::chrono::seconds(30)))
        << "the successor did not end after the close request";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return testsupport::ProcessesMentioning(realBrowser.string()).empty() &&
                   testsupport::ProcessesMentioning(app.path().string()).empty();
        },
        std::chrono::seconds(10)))
        << "a browser process outlived the program";

    // The namespace went with its processes: the machine's browser is where it was.
    EXPECT_TRUE(fs::is_regular_file(std::string(kHiddenFolder) + "/chromium"));
    EXPECT_TRUE(fs::is_empty(realBrowser));
}

// Closed while the runtime trickles in (one byte every 200 ms, so no idle time-out ends it):
// the process is gone within three seconds, removes its partial archive and never starts a
// successor.
TEST(ProvisionProgram, ClosedDuringTheFetchItEndsWithoutRestarting)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs xdotool for the click";
    testsupport::TempDir rig("vh-provision-rig");
    if (!canUseMountNamespace(rig))
        GTEST_SKIP() << "no private mount namespace here (unshare --mount needs root)";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    testsupport::Installation app("vh-provision-close");
    ProcessSweep sweep{{app.path().string(), rig.path().string()}};
    const fs::path program = app.program();
    app.write("config/isfirst.txt", "1");
    app.write("config/url.txt", "https://www.douyin.com/video/7311111111111111111\r\n");
    fs::create_directories(rig.file("system-browser"));

    auto trickle = makeHttpServer();
    LoopbackServer* self = trickle.get();
    std::atomic<int> asked{0};
    trickle->server().Get(
        "/Public/cef109.7z", [&, self](const httplib::Request&, httplib::Response& res) {
            ++asked;
            res.set_content_provider(10000000, "application/octet-stream",
                                     [self](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         self->hold(std::chrono::milliseconds(200));
                                         return !self->released && sink.write("7", 1);
                                     });
        });
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    service.setIndexJson("{\"status\":1}");
    std::string ini = service.serviceIni(key.publicKeyBase64(), std::string(64, 'a'));
    const std::string host = "DownloadHost=" + service.hostPort();
    ini.replace(ini.find(host), host.size(),
                "DownloadHost=127.0.0.1:" + std::to_string(trickle->port()));
    app.write("service.ini", ini);
    const fs::path wrapper = rig.write("hide-browsers.sh", hidingWrapper());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"VIDHARBOR_BROWSER", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("VIDHARBOR_BROWSER_ARGS"),
               QString::fromStdString(testsupport::offlineBrowserArgs()));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(QString::fromStdString(app.path().string()));
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList command =
        qargs({"unshare", "--mount", "--propagation", "private", "sh", wrapper.string(),
               rig.file("system-browser").string(), program.string()});
    first.start(command.front(), command.mid(1));
    ASSERT_TRUE(first.waitForStarted(10000));
    const pid_t firstPid = static_cast<pid_t>(first.processId());

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    struct CloseDisplay
    {
        Display* d;
        ~CloseDisplay() { XCloseDisplay(d); }
    } closeDisplay{dpy};
    const Window window = waitForWindow(dpy, firstPid);
    ASSERT_NE(window, 0u) << "the program showed no window";
    QThread::msleep(1000);
    const auto fetching = [&] { return asked > 0; };
    for (int i = 0; i < 5 && !fetching(); ++i) {
        if (clickStartButton(dpy, window))
            testsupport::waitUntil(fetching, std::chrono::seconds(5));
        else
            QThread::msleep(500);
    }
    ASSERT_TRUE(fetching()) << "pressing \"开始下载\" fetched no runtime";
    QThread::msleep(1000);

    const auto closed = std::chrono::steady_clock::now();
    testsupport::AskToClose(dpy, window);
    XFlush(dpy);
    first.waitForFinished(60000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - closed);
    EXPECT_LT(took, std::chrono::seconds(3)) << took.count() << " ms";
    // No successor, now or a little later.
    QThread::msleep(2000);
    EXPECT_EQ(instanceOf(program, 0), 0) << "a new instance was started";
    for (const auto& entry : fs::directory_iterator(app.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().filename().string().find("cef109"), std::string::npos)
                << entry.path();
        }
    }
    trickle->released = true;
}

} // namespace
