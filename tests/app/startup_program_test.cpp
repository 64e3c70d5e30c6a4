// The built program's start under hostile conditions: a service that stalls or floods its
// answer, and a program folder on a full disk.

#include "support/installation.h"
#include "support/loopback_server.h"
#include "support/offline_appdir.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

// Xlib's macros clash with other headers: included last.
#include "support/x11_window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Far below the answer's 1 GiB. A sanitized program needs about two and a half times the
// memory: AddressSanitizer's shadow memory and its quarantine of freed blocks come on top.
#ifdef VH_SANITIZED
constexpr long kPeakLimitKb = 300 * 1024;
#else
constexpr long kPeakLimitKb = 100 * 1024;
#endif

// The program's peak resident memory in kB (VmHWM), 0 when it is gone.
long peakMemoryKb(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

class StartedProgram
{
public:
    StartedProgram(const fs::path& app, const QProcessEnvironment& env)
    {
        m_display = XOpenDisplay(nullptr);
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(QString::fromStdString(app.string()));
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QString::fromStdString((app / "vidharbor").string()), {});
        m_process.waitForStarted(10000);
    }
    ~StartedProgram()
    {
        if (m_display != nullptr) {
            if (Window w = window())
                testsupport::AskToClose(m_display, w);
        }
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }

    Window window()
    {
        return testsupport::FindProgramWindow(m_display, DefaultRootWindow(m_display), "Vidharbor",
                                              m_process.processId());
    }
    // How long until a window of the program shows, at most `limit`.
    std::chrono::milliseconds waitForWindow(std::chrono::milliseconds limit)
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < limit && window() == 0)
            QThread::msleep(20);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

    void askToClose(Window w) { testsupport::AskToClose(m_display, w); }
    Display* display() const { return m_display; }
    bool hasDisplay() const { return m_display != nullptr; }
    QProcess& process() { return m_process; }

private:
    Display* m_display = nullptr;
    QProcess m_process;
};

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIDHARBOR_BROWSER_ARGS"),
               QString::fromStdString(testsupport::offlineBrowserArgs()));
    return env;
}

// The offline service.ini with the service's own address pointed at `base`.
std::string serviceIniFor(const std::string& base)
{
    std::string ini = testsupport::offlineServiceIni();
    const std::string key = "\nServiceBaseUrl=";
    const std::size_t value = ini.find(key) + key.size();
    ini.replace(value, ini.find('\n', value) - value, base);
    return ini;
}

// A version answer that never ends (one byte every 5 s) or is far too large (up to 1 GiB,
// as fast as the program reads it).
enum class Answer
{
    Stalling,
    Oversized
};

TEST(StartupProgram, ASlowOrFloodingServiceNeverHoldsTheWindowBack)
{
    if (const char* d = std::getenv("DISPLAY"); d == nullptr || *d == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    for (Answer answer : {Answer::Stalling, Answer::Oversized}) {
        const bool stalling = answer == Answer::Stalling;
        SCOPED_TRACE(stalling ? "stalling" : "oversized");
        auto server = makeHttpServer();
        std::atomic<bool> asked{false};
        std::atomic<std::size_t> sent{0};
        server->server().Get(
            "/api/index.php", [&](const httplib::Request&, httplib::Response& res) {
                asked = true;
                res.set_chunked_content_provider(
                    "application/json", [&, stalling](size_t offset, httplib::DataSink& sink) {
                        if (stalling) {
                            server->hold(5s);
                            return !server->released && sink.write(offset == 0 ? "{" : " ", 1);
                        }
                        static const std::string chunk =
                            "{\"status\":1,\"gonggao\":\"" + std::string(64 * 1024, 'x') + "\"}";
                        if (offset >= (std::size_t{1} << 30))
                            return false;
                        sent += chunk.size();
                        return sink.write(chunk.data(), chunk.size());
                    });
            });
        const testsupport::Installation app("vh-slow-service", {"vidharbor"},
                                            {.serviceIni = serviceIniFor(server->url(""))});

        StartedProgram program(app.path(), programEnvironment());
        ASSERT_TRUE(program.hasDisplay());
        const auto shownAfter = program.waitForWindow(20s);
        ASSERT_NE(program.window(), 0u) << "no window within 20 s";
        std::cout << (stalling ? "stalling" : "oversized") << " service: window shown after "
                  << shownAfter.count() << " ms\n";
        // Well before the check's own 10 s deadline: the window did not wait for it.
        EXPECT_LT(shownAfter, 5s);
        EXPECT_TRUE(testsupport::waitUntil([&] { return asked.load(); }, 10s));
        if (!stalling) {
            // The answer is refused once it passes 1 MiB; the rest is never read.
            QThread::msleep(2000);
            const long peak = peakMemoryKb(program.process().processId());
            std::cout << "oversized service: peak memory " << peak / 1024 << " MB, "
                      << sent.load() / (1024 * 1024) << " MB sent\n";
            EXPECT_GT(peak, 0);
            EXPECT_LT(peak, kPeakLimitKb);
            EXPECT_LT(sent.load(), std::size_t{64} << 20);
        }
        EXPECT_EQ(program.process().state(), QProcess::Running);
    }
}

// A freshly started window, a paste with the "粘帖地址" button and "地址清理" at once, while
// the start-up check and the browser's start are still on their way: the window stays, with
// the cleaned links in its box (which it saves).
TEST(StartupProgram, AFreshWindowStaysAfterAPasteAndTheCleanup)
{
    if (const char* d = std::getenv("DISPLAY"); d == nullptr || *d == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs xdotool for the clicks";
    // This process owns the clipboard the program reads.
    QGuiApplication::clipboard()->setText(
        QStringLiteral("7.4 复制打开抖音，看看【作品】 https://v.douyin.com/iRNBho6u/ 复制此链接\n"
                       "https://v.kuaishou.com/Xy12Ab 作品标题 该作品在快手被播放过1次\n"
                       "【小红书】笔记 http://xhslink.com/a/AbCdEf 复制后打开\n"));
    const testsupport::Installation app("vh-fresh-paste");
    StartedProgram program(app.path(), programEnvironment());
    program.waitForWindow(20s);
    const Window w = program.window();
    ASSERT_NE(w, 0u) << "no window within 20 s";
    // A click at (x, y) of the client area, which lies below the menu bar of the 633 pixels
    // high client area.
    const auto click = [&](int x, int y) {
        XWindowAttributes attrs{};
        XGetWindowAttributes(program.display(), w, &attrs);
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                  QString::number(w), QString::number(x),
                                  QString::number(attrs.height - 633 + y), QStringLiteral("click"),
                                  QStringLiteral("1")});
    };
    const fs::path saved = app.path() / "config" / "url.txt";
    const std::string cleaned = "https://v.douyin.com/iRNBho6u/\r\nhttps://v.kuaishou.com/Xy12Ab"
                                "\r\nhttp://xhslink.com/a/AbCdEf\r\n";
    const auto boxSaved = [&] {
        // The clipboard is served from this thread's event loop.
        QCoreApplication::processEvents();
        return testsupport::readFile(saved).find(cleaned) != std::string::npos;
    };
    // A window that has only just been mapped may miss the first clicks: they are repeated
    // until the box is saved with the cleaned links (one second after the edit).
    for (int i = 0; i < 10 && !boxSaved(); ++i) {
        ASSERT_EQ(click(538 + 30, 388 + 13), 0); // "粘帖地址"
        ASSERT_EQ(click(1016 + 41, 1 + 13), 0);  // "地址清理"
        testsupport::waitUntil(boxSaved, 5s);
    }
    EXPECT_TRUE(boxSaved()) << testsupport::readFile(saved);
    // Past the browser's start (1.5 s after the window showed) and its first seconds.
    QThread::msleep(3000);
    EXPECT_EQ(program.process().state(), QProcess::Running);
    EXPECT_NE(program.window(), 0u);
}

// No room for even the write probe, and nowhere to move to: a Chinese message in a box, then
// the program ends with a failing exit code (not an abort).
TEST(StartupProgram, FullDiskAtStartEndsWithAMessageAndAFailingExitCode)
{
    if (const char* d = std::getenv("DISPLAY"); d == nullptr || *d == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    testsupport::TempDir outer("vh-full-disk");
    const fs::path app = outer.path() / "app";
    // Room for the program (a sanitizer build's is three times the size) and 8 MB more.
    const auto programMb = fs::file_size(testsupport::builtProgramsDir() / "vidharbor") >> 20;
    testsupport::SmallDisk disk(app, std::to_string(programMb + 8) + "m");
    if (!disk.error().empty())
        GTEST_SKIP() << "no small disk for the program folder: " << disk.error();
    testsupport::makeInstallation(app, {"vidharbor"});
    fs::create_directories(app / "config");
    fs::create_directories(app / "log");
    disk.fill();

    QProcessEnvironment env = programEnvironment();
    // A file where the relocation target's data folder would be: no candidate.
    const fs::path blocker = outer.write("blocker", "x");
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(blocker.string()));
    StartedProgram program(app, env);
    ASSERT_TRUE(program.hasDisplay());
    program.waitForWindow(20s);
    const Window box = program.window();
    ASSERT_NE(box, 0u) << "no message box";
    ASSERT_EQ(program.process().state(), QProcess::Running);
    EXPECT_EQ(fs::exists(app / "history.db"), false);
    program.askToClose(box);
    ASSERT_TRUE(program.process().waitForFinished(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 1);
}

} // namespace
