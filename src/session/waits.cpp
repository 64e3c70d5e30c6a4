// TEMPORARY stand-in until the waits branch lands.
#include "session/waits.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <csignal>
namespace { bool g_close = false; volatile std::sig_atomic_t g_signal = 0;
extern "C" void onInterrupt(int s) { g_signal = s; std::signal(s, SIG_DFL); } }
void session::requestClose() { g_close = true; }
bool session::closeRequested() { return g_close; }
void session::clearCloseRequest() { g_close = false; }
void session::installInterruptHandlers() { std::signal(SIGINT, onInterrupt); std::signal(SIGTERM, onInterrupt); }
int session::interruptSignal() { return g_signal; }
void delays(int ms) { if (ms <= 0) { QCoreApplication::processEvents(); return; } delaysUntil(ms, {}); }
int delaysUntil(int ms, const std::function<bool()>& done)
{
    QElapsedTimer clock; clock.start();
    QEventLoop loop; QTimer deadline; deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer watch; watch.setInterval(5);
    auto over = [&] { return session::closeRequested() || session::interruptSignal() != 0 || (done && done()); };
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] { if (over()) loop.quit(); });
    if (over()) return 0;
    deadline.start(std::max(ms, 0)); watch.start(); loop.exec();
    return static_cast<int>(clock.elapsed());
}
