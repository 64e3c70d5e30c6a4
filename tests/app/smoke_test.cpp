// Starts the built program in a temporary installation under the X display, waits for its
// window, asks the window to close as a window manager would, and sees the process end.

#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Xlib's macros (None, Bool, Status, ...) clash with other headers: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

long windowPid(Display* dpy, Window w)
{
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    if (pidAtom == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (count == 1 && format == 32)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

// The top-level window of process `pid` whose name is `title`, or 0.
Window findWindow(Display* dpy, Window root, const std::string& title, long pid)
{
    Window parent = 0;
    Window rootReturn = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &rootReturn, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name != nullptr) {
            if (title == name && windowPid(dpy, children[i]) == pid) {
                XWindowAttributes attrs;
                if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
                    found = children[i];
            }
            XFree(name);
        }
        if (found == 0)
            found = findWindow(dpy, children[i], title, pid);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Processes whose command line mentions `text` (the browser's user-data folder lies in the
// installation, so its processes name it).
int processesMentioning(const std::string& text)
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

void askToClose(Display* dpy, Window w)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
}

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
        w = findWindow(dpy, DefaultRootWindow(dpy), "Vidharbor", program.processId());
    }
    ASSERT_NE(w, 0u) << "no window \"Vidharbor\"; output: "
                     << program.readAllStandardError().toStdString();
    // Its own folders appear beside the executable.
    EXPECT_TRUE(fs::is_directory(app.path() / "config"));
    EXPECT_TRUE(fs::is_directory(app.path() / "log"));

    // The browser comes up shortly after the window shows; closing then goes through its
    // handshake.
    const std::string dataDir = (app.path() / "cef109").string();
    for (int i = 0; i < 150 && processesMentioning(dataDir) == 0; ++i)
        QThread::msleep(100);
    EXPECT_GT(processesMentioning(dataDir), 0) << "the browser did not start";
    QThread::msleep(500);
    askToClose(dpy, w);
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
    int left = processesMentioning(dataDir);
    for (int i = 0; i < 50 && left > 0; ++i) {
        QThread::msleep(100);
        left = processesMentioning(dataDir);
    }
    EXPECT_EQ(left, 0);
}

} // namespace
