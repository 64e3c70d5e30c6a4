// Starts the built program in a temporary installation under the X display, waits for its
// window, asks the window to close as a window manager would, and sees the process end.

#include "support/offline_appdir.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Xlib's macros (None, Bool, Status, ...) clash with other headers: include it last.
#include "support/x11_window.h"

namespace fs = std::filesystem;

namespace {

TEST(VidharborProgram, OpensItsWindowAndClosesWhenAsked)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);

    // A fresh installation: the program and a service address that answers nothing.
    testsupport::TempDir app("vh-smoke");
    const fs::path built = fs::path(VH_BINARY_DIR) / "app" / "vidharbor";
    ASSERT_TRUE(fs::exists(built)) << built;
    fs::copy_file(built, app.file("vidharbor"));
    testsupport::writeOfflineServiceIni(app.dir());

    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(app.path().string()));
    program.start(QString::fromStdString(app.file("vidharbor").string()), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    Window w = 0;
    for (int i = 0; i < 300 && w == 0; ++i) {
        QThread::msleep(100);
        w = testsupport::FindProgramWindow(dpy, DefaultRootWindow(dpy), "Vidharbor",
                                           program.processId());
    }
    ASSERT_NE(w, 0u) << "no window \"Vidharbor\"; output: "
                     << program.readAllStandardError().toStdString();
    // Its own folders appear beside the executable.
    EXPECT_TRUE(fs::is_directory(app.path() / "config"));
    EXPECT_TRUE(fs::is_directory(app.path() / "log"));

    // The browser comes up shortly after the window shows; closing then goes through its
    // handshake.
    const std::string dataDir = (app.path() / "cef109").string();
    for (int i = 0; i < 150 && testsupport::ProcessesMentioning(dataDir).empty(); ++i)
        QThread::msleep(100);
    EXPECT_FALSE(testsupport::ProcessesMentioning(dataDir).empty()) << "the browser did not start";
    QThread::msleep(500);
    testsupport::AskToClose(dpy, w);
    const bool ended = program.waitForFinished(30000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    XCloseDisplay(dpy);
    EXPECT_TRUE(ended) << "the program did not end after the close request";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The close went through the browser: none of its processes is left behind.
    std::size_t left = testsupport::ProcessesMentioning(dataDir).size();
    for (int i = 0; i < 50 && left > 0; ++i) {
        QThread::msleep(100);
        left = testsupport::ProcessesMentioning(dataDir).size();
    }
    EXPECT_EQ(left, 0u);
}

} // namespace
