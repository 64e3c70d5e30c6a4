// Starts the built program in a temporary installation under the X display, waits for its
// window, asks the window to close as a window manager would, and sees the process end.

#include "support/installation.h"
#include "support/program_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(VidharborProgram, OpensItsWindowAndClosesWhenAsked)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";

    // A fresh installation: the program and a service address that answers nothing.
    const testsupport::Installation app("vh-smoke");

    const testsupport::WindowedRun run = testsupport::runUntilClosed(
        app.file("vidharbor").string(), app.path().string(), (app.path() / "cef109").string());
    ASSERT_TRUE(run.windowShown) << "no window \"Vidharbor\"; output: " << run.errors;
    // Its own folders appear beside the executable.
    EXPECT_TRUE(fs::is_directory(app.path() / "config"));
    EXPECT_TRUE(fs::is_directory(app.path() / "log"));
    EXPECT_TRUE(run.browserStarted) << "the browser did not start";
    EXPECT_TRUE(run.ended) << "the program did not end after the close request";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0);
    // The close went through the browser: none of its processes is left behind.
    EXPECT_EQ(run.browserProcessesLeft, 0u);
}

} // namespace
