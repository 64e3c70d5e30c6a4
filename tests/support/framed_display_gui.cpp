#include "support/framed_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kSide = kFrameSide;
constexpr int kTop = kFrameTop;

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0; // a window may go between an event and the answer to it
}

// The child ends with the test process.
void endWithParent()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

class FramingManager
{
public:
    explicit FramingManager(Display* d) : m_d(d), m_root(DefaultRootWindow(d)) {}

    bool start()
    {
        XSetErrorHandler(ignoreErrors);
        XSelectInput(m_d, m_root, SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(m_d, False);
        return true;
    }

    [[noreturn]] void run()
    {
        for (;;) {
            XEvent e;
            XNextEvent(m_d, &e);
            switch (e.type) {
            case MapRequest:
                frame(e.xmaprequest.window);
                break;
            case ConfigureRequest:
                configure(e.xconfigurerequest);
                break;
            case UnmapNotify:
                unframe(e.xunmap.window, false);
                break;
            case DestroyNotify:
                unframe(e.xdestroywindow.window, true);
                break;
            default:
                break;
            }
        }
    }

private:
    int gravityOf(Window w) const
    {
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(m_d, w, &hints, &supplied) && (hints.flags & PWinGravity))
            return hints.win_gravity;
        return NorthWestGravity;
    }

    // Where the frame goes for a window that asks to be at (x, y), as ICCCM has it.
    void frameCorner(Window w, int x, int y, int& fx, int& fy) const
    {
        const bool ownPlace = gravityOf(w) == StaticGravity;
        fx = ownPlace ? x - kSide : x;
        fy = ownPlace ? y - kTop : y;
    }

    // A window learns its place on the root from the manager (ICCCM 4.1.5).
    void tell(Window w, int x, int y, int width, int height)
    {
        XEvent ev{};
        XConfigureEvent& c = ev.xconfigure;
        c.type = ConfigureNotify;
        c.display = m_d;
        c.event = w;
        c.window = w;
        c.x = x;
        c.y = y;
        c.width = width;
        c.height = height;
        c.above = None;
        XSendEvent(m_d, w, False, StructureNotifyMask, &ev);
    }

    void frame(Window w)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_d, w, &a))
            return;
        if (a.override_redirect || m_frames.count(w)) {
            XMapWindow(m_d, w);
            return;
        }
        int fx = 0;
        int fy = 0;
        frameCorner(w, a.x, a.y, fx, fy);
        const Window f = XCreateSimpleWindow(m_d, m_root, fx, fy, a.width + 2 * kSide,
                                             a.height + kTop + kSide, 0, 0, 0x808080);
        XSelectInput(m_d, f, SubstructureRedirectMask | SubstructureNotifyMask);
        XAddToSaveSet(m_d, w);
        XReparentWindow(m_d, w, f, kSide, kTop);
        XMapWindow(m_d, w);
        XMapWindow(m_d, f);
        m_frames[w] = f;
        tell(w, fx + kSide, fy + kTop, a.width, a.height);
        XSetInputFocus(m_d, w, RevertToPointerRoot, CurrentTime);
        XSync(m_d, False);
    }

    void configure(const XConfigureRequestEvent& r)
    {
        const auto framed = m_frames.find(r.window);
        if (framed == m_frames.end()) {
            XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
            XConfigureWindow(m_d, r.window, static_cast<unsigned>(r.value_mask), &c);
            return;
        }
        XWindowAttributes fa;
        XWindowAttributes wa;
        if (!XGetWindowAttributes(m_d, framed->second, &fa) ||
            !XGetWindowAttributes(m_d, r.window, &wa))
            return;
        int fx = fa.x;
        int fy = fa.y;
        if (r.value_mask & (CWX | CWY))
            frameCorner(r.window, (r.value_mask & CWX) ? r.x : fa.x + kSide,
                        (r.value_mask & CWY) ? r.y : fa.y + kTop, fx, fy);
        const int width = (r.value_mask & CWWidth) ? r.width : wa.width;
        const int height = (r.value_mask & CWHeight) ? r.height : wa.height;
        XMoveResizeWindow(m_d, framed->second, fx, fy, width + 2 * kSide, height + kTop + kSide);
        XResizeWindow(m_d, r.window, width, height);
        tell(r.window, fx + kSide, fy + kTop, width, height);
        XSync(m_d, False);
    }

    // A hidden window leaves its frame and stays where its inside was on the root, as some
    // managers do; shown again, it is framed anew by its gravity.
    void unframe(Window w, bool destroyed)
    {
        const auto framed = m_frames.find(w);
        if (framed == m_frames.end())
            return;
        XWindowAttributes fa;
        if (!destroyed && XGetWindowAttributes(m_d, framed->second, &fa)) {
            XReparentWindow(m_d, w, m_root, fa.x + kSide, fa.y + kTop);
            XRemoveFromSaveSet(m_d, w);
        }
        XDestroyWindow(m_d, framed->second);
        m_frames.erase(framed);
        XSync(m_d, False);
    }

    Display* m_d;
    Window m_root;
    std::map<Window, Window> m_frames; // window → its frame
};

// Xvfb on a display number it chooses itself; the number, or an empty text.
std::string startXvfb()
{
    int numberPipe[2];
    if (pipe(numberPipe) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        endWithParent();
        close(numberPipe[0]);
        const std::string fd = std::to_string(numberPipe[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(numberPipe[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && read(numberPipe[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(numberPipe[0]);
    return number;
}

} // namespace

bool frameCornerOnScreen(unsigned long window, int& x, int& y)
{
    static Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    XSync(d, False);
    Window child = 0;
    const Window root = DefaultRootWindow(d);
    if (!XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child))
        return false;
    x -= kSide;
    y -= kTop;
    Window parent = 0;
    Window top = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, window, &top, &parent, &children, &n))
        return false;
    if (children != nullptr)
        XFree(children);
    return parent != root;
}

bool useOwnDisplay()
{
    const std::string number = startXvfb();
    if (number.empty()) {
        std::fprintf(stderr, "the test's own display needs Xvfb, which did not start\n");
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

bool useFramedDisplay()
{
    const std::string number = startXvfb();
    if (number.empty()) {
        std::fprintf(stderr, "the framed display needs Xvfb, which did not start\n");
        return false;
    }
    const std::string name = ":" + number;
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        endWithParent();
        close(ready[0]);
        Display* d = XOpenDisplay(name.c_str());
        FramingManager manager(d);
        const char ok = d != nullptr && manager.start() ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1 || !ok)
            _exit(1);
        close(ready[1]);
        manager.run();
    }
    close(ready[1]);
    char ok = 0;
    const bool started = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    if (!started) {
        std::fprintf(stderr, "the window manager of the framed display did not start\n");
        return false;
    }
    setenv("DISPLAY", name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

} // namespace testsupport
