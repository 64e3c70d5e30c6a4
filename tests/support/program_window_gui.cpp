#include "support/program_window.h"

#include "support/processes.h"

#include <QProcess>
#include <QThread>

// Xlib's macros (None, Bool, Status, ...) clash with other headers: include it last.
#include "support/x11_window.h"

namespace testsupport {
namespace {

Window waitForWindow(Display* dpy, long pid)
{
    Window w = 0;
    for (int i = 0; i < 300 && w == 0; ++i) {
        QThread::msleep(100);
        w = FindProgramWindow(dpy, DefaultRootWindow(dpy), "Vidharbor", pid);
    }
    return w;
}

bool waitForBrowser(const std::string& browserDir)
{
    for (int i = 0; i < 150; ++i) {
        if (!ProcessesMentioning(browserDir).empty())
            return true;
        QThread::msleep(100);
    }
    return false;
}

std::size_t browserLeftAfterEnd(const std::string& browserDir)
{
    std::size_t left = ProcessesMentioning(browserDir).size();
    for (int i = 0; i < 50 && left > 0; ++i) {
        QThread::msleep(100);
        left = ProcessesMentioning(browserDir).size();
    }
    return left;
}

} // namespace

WindowedRun runUntilClosed(const std::string& program, const std::string& workdir,
                           const std::string& browserDir, const QProcessEnvironment& env)
{
    WindowedRun run;
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr)
        return run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(workdir));
    process.start(QString::fromStdString(program), {});
    const Window w = process.waitForStarted(10000) ? waitForWindow(dpy, process.processId()) : 0;
    run.windowShown = w != 0;
    if (run.windowShown) {
        run.browserStarted = waitForBrowser(browserDir);
        // Closing once the browser is up goes through its handshake.
        QThread::msleep(500);
        AskToClose(dpy, w);
        run.ended = process.waitForFinished(30000);
    }
    if (!run.ended) {
        process.kill();
        process.waitForFinished();
    }
    XCloseDisplay(dpy);
    run.normalExit = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.browserProcessesLeft = browserLeftAfterEnd(browserDir);
    run.errors = process.readAllStandardError().toStdString();
    return run;
}

} // namespace testsupport
