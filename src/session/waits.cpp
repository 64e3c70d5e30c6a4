#include "session/waits.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace session {

namespace {

std::atomic<bool> g_closeRequested{false};
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// The event dispatchers of the waits now running, one entry per wait, so that a request from
// another thread can wake them.
std::mutex g_waitingMutex;
std::vector<QAbstractEventDispatcher*> g_waiting;

void wakeWaits()
{
    const std::lock_guard lock(g_waitingMutex);
    for (QAbstractEventDispatcher* dispatcher : g_waiting)
        dispatcher->wakeUp();
}

// Keeps a wait's dispatcher in g_waiting while the wait runs.
class Waiting
{
public:
    explicit Waiting(QAbstractEventDispatcher* dispatcher) : m_dispatcher(dispatcher)
    {
        const std::lock_guard lock(g_waitingMutex);
        g_waiting.push_back(m_dispatcher);
    }
    ~Waiting()
    {
        const std::lock_guard lock(g_waitingMutex);
        g_waiting.erase(std::find(g_waiting.begin(), g_waiting.end(), m_dispatcher));
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    QAbstractEventDispatcher* m_dispatcher;
};

// The first request is the one that counts.
void noteInterrupt(int signal)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event)
{
    // A second request goes on to the default handling, which ends the process.
    if (g_signal != 0)
        return FALSE;
    noteInterrupt(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    // The console runs its handlers on a thread of their own, not in a signal context.
    wakeWaits();
    return TRUE;
}

void installPlatformHandlers()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
#else
// A handler may only write to a descriptor: a notifier on the waiting thread reads the byte,
// and handling that event lets the waits see the flag.
int g_wakeSockets[2] = {-1, -1};
QPointer<QSocketNotifier> g_wakeNotifier;

// The terminal's interrupt, a termination, and the hang-up of a terminal that was closed.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onSignal(int signal)
{
    const int savedErrno = errno;
    noteInterrupt(signal);
    // The clean-up runs once; a second request is not waited on.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    for (const int s : kInterruptSignals) {
        struct sigaction now = {};
        // One that is ignored (a hang-up under nohup) stays ignored.
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == onSignal)
            sigaction(s, &fallback, nullptr);
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_wakeSockets[1], &byte, 1);
    errno = savedErrno;
}

void readWakeBytes()
{
    char bytes[64];
    while (::read(g_wakeSockets[0], bytes, sizeof bytes) > 0) {
    }
    wakeWaits(); // those of other threads
}

void installPlatformHandlers()
{
    if (g_wakeSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_wakeSockets) == 0) {
        for (const int fd : g_wakeSockets) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC); // the browser inherits neither
            ::fcntl(fd, F_SETFL, O_NONBLOCK); // a full buffer never blocks the handler
        }
    }
    if (g_wakeSockets[0] >= 0 && !g_wakeNotifier && QCoreApplication::instance()) {
        g_wakeNotifier = new QSocketNotifier(g_wakeSockets[0], QSocketNotifier::Read,
                                             QCoreApplication::instance());
        QObject::connect(g_wakeNotifier, &QSocketNotifier::activated, g_wakeNotifier,
                         [] { readWakeBytes(); });
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kInterruptSignals) {
        // A program started under nohup was asked to outlive its terminal.
        struct sigaction before = {};
        if (signal == SIGHUP && sigaction(signal, nullptr, &before) == 0 &&
            before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}
#endif

} // namespace

void requestClose()
{
    g_closeRequested = true;
    wakeWaits();
}

bool closeRequested()
{
    return g_closeRequested;
}

void clearCloseRequest()
{
    g_closeRequested = false;
}

void installInterruptHandlers()
{
    installPlatformHandlers();
}

int interruptSignal()
{
    return g_signal;
}

} // namespace session

void delays(int ms)
{
    delaysUntil(ms, {});
}

int delaysUntil(int ms, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    if (ms <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return static_cast<int>(clock.elapsed());
    }
    const auto over = [&done] {
        return session::closeRequested() || session::interruptSignal() != 0 || (done && done());
    };
    if (over())
        return 0;

    bool ending = false;
    QEventLoop loop;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return 0; // no event loop on this thread to wait in
    const auto end = [&] {
        ending = true;
        loop.quit();
    };
    // Looked at after every round of handlers: the dispatcher signals aboutToBlock before it
    // sleeps again, and awake when it wakes (the plain Unix dispatcher skips aboutToBlock while
    // posted events keep coming). A wait nested in a handler shares the dispatcher, so this one
    // is looked at during it too, and returns as soon as the inner one has. Once it is over it
    // is not looked at again: each quit wakes the dispatcher, and an inner wait would
    // otherwise spin round after round until it returns.
    const auto look = [&] {
        if (!ending && over())
            end();
    };
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, look);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &loop, look);

    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        // The timer counts whole milliseconds from its own start: never end early.
        const qint64 left = ms - clock.elapsed();
        if (left > 0)
            deadline.start(static_cast<int>(left));
        else
            end();
    });
    const session::Waiting waiting(dispatcher);
    deadline.start(std::max<int>(1, ms - static_cast<int>(clock.elapsed())));
    loop.exec();
    return static_cast<int>(clock.elapsed());
}
