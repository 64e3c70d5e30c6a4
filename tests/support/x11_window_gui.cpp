/*
 * Talks to another program's windows through their X properties and messages. The search walks the
 * window tree and accepts a window only when its title, process and visibility all match; the
 * handle it returns can then be given to the close request. Property data, names and child lists
 * come from Xlib's allocator, so each is released with XFree after use.
 */
#include "support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace testsupport {

long WindowPid(Display* dpy, Window w)
{
    // True means don't create the atom: if no client has ever used the name, no window can carry
    // it.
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
        // Xlib hands over 32-bit items as an array of long, even where long has 64 bits, hence the
        // read through unsigned long.
        if (count == 1 && format == 32)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

// The window's _NET_WM_NAME (UTF-8), which carries titles WM_NAME cannot hold.
static std::string utf8Name(Display* dpy, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    // The length is in 32-bit units, so 1024 reads at most 4096 bytes of title.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 8)
            name.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return name;
}

// Searches depth first, testing a child before its own children, because a window manager may put
// the program's window inside a frame. The first match ends the search.
Window FindProgramWindow(Display* dpy, Window root, const std::string& title, long pid)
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
        const bool named = XFetchName(dpy, children[i], &name) && name != nullptr;
        if (named || !utf8Name(dpy, children[i]).empty()) {
            XWindowAttributes attrs;
            // Either property may match: the older WM_NAME from XFetchName, or the UTF-8 name.
            const bool titled = (named && title == name) || title == utf8Name(dpy, children[i]);
            // A window that has the title but is unmapped, or has an unmapped ancestor, is not
            // viewable and is passed over.
            if (titled && WindowPid(dpy, children[i]) == pid &&
                XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
                found = children[i];
        }
        if (named)
            XFree(name);
        if (found == 0)
            found = FindProgramWindow(dpy, children[i], title, pid);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

void AskToClose(Display* dpy, Window w)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window. It is a
    // request, which the program may answer in its own way.
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    // Sends the buffered request now, as the caller may make no further Xlib call for a while.
    XFlush(dpy);
}

} // namespace testsupport
