// The event-loop waits: what ends them (their condition, their time, the close request, an
// interrupt), waits started inside waits, and that a quiet wait does not look at its condition
// on a timer of its own.

#include "session/waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Longer than any test may take: a wait given this long has to end for another reason.
constexpr int kLong = 60000;
// What "soon" and "at once" allow on a loaded machine.
constexpr int kSoon = 10000;

const std::function<bool()> kNever = [] { return false; };

// Runs `action` on a thread of its own after `after`; the destructor joins it.
class Later
{
public:
    Later(std::chrono::milliseconds after, std::function<void()> action)
        : m_thread([after, action = std::move(action)] {
              std::this_thread::sleep_for(after);
              action();
          })
    {
    }
    ~Later() { m_thread.join(); }
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

private:
    std::thread m_thread;
};

// Sets `flag` on the waiting thread by a queued call from the calling thread, the way the
// browser's threads hand their results over.
void queueSet(bool& flag)
{
    QMetaObject::invokeMethod(
        qApp, [&flag] { flag = true; }, Qt::QueuedConnection);
}

std::unique_ptr<Later> setFromAnotherThread(bool& flag, std::chrono::milliseconds after)
{
    return std::make_unique<Later>(after, [&flag] { queueSet(flag); });
}

class Waits : public testing::Test
{
protected:
    void TearDown() override { session::clearCloseRequest(); }
};

TEST_F(Waits, EndSoonAfterWhatTheyWaitForAndNotBefore)
{
    struct Case
    {
        const char* name;
        // Starts what ends the wait about 100 ms later; a thread it started is joined after.
        std::function<std::unique_ptr<Later>(bool& flag)> start;
        bool byClose;
    };
    const Case cases[] = {
        {"a queued call from another thread",
         [](bool& flag) { return setFromAnotherThread(flag, 100ms); }, false},
        {"a timer on the waiting thread",
         [](bool& flag) {
             QTimer::singleShot(100, qApp, [&flag] { flag = true; });
             return nullptr;
         },
         false},
        {"a close request from another thread",
         [](bool&) { return std::make_unique<Later>(100ms, [] { session::requestClose(); }); },
         true},
        {"a close request from a handler",
         [](bool&) {
             QTimer::singleShot(100, qApp, [] { session::requestClose(); });
             return nullptr;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool flag = false;
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<Later> trigger = c.start(flag);
        const int waited = delaysUntil(kLong, [&flag] { return flag; });
        EXPECT_TRUE(c.byClose ? session::closeRequested() : flag);
        EXPECT_LT(waited, kSoon);
        EXPECT_LT(clock.elapsed(), kSoon);
        session::clearCloseRequest();
    }
}

TEST_F(Waits, ACloseRequestEndsEveryLaterWaitUntilItIsCleared)
{
    session::requestClose();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(delaysUntil(kLong, kNever), 0);
    delays(kLong);
    // A wait that a handler starts after the request as well.
    int inner = -1;
    QTimer::singleShot(0, qApp, [&inner] { inner = delaysUntil(kLong, kNever); });
    delays(0);
    EXPECT_EQ(inner, 0);
    EXPECT_LT(clock.elapsed(), kSoon);

    session::clearCloseRequest();
    EXPECT_FALSE(session::closeRequested());
    EXPECT_GE(delaysUntil(50, kNever), 50);
}

TEST_F(Waits, EndAtTheirTimeWhenNothingEndsThemBefore)
{
    struct Case
    {
        const char* name;
        int ms;
        int timerMs; // a repeating timer firing during the wait; 0 for none
    };
    const Case cases[] = {
        {"a wait of 1 ms", 1, 0},
        {"a quiet wait of 300 ms", 300, 0},
        {"a wait of 300 ms while a timer fires", 300, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fired = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&fired] { ++fired; });
        if (c.timerMs > 0)
            timer.start(c.timerMs);

        QElapsedTimer clock;
        clock.start();
        delays(c.ms);
        EXPECT_GE(clock.elapsed(), c.ms);
        EXPECT_LT(clock.elapsed(), c.ms + kSoon);

        int looks = 0;
        const int waited = delaysUntil(c.ms, [&looks] {
            ++looks;
            return false;
        });
        EXPECT_GE(waited, c.ms);
        EXPECT_LT(waited, c.ms + kSoon);
        if (c.timerMs > 0) {
            EXPECT_GE(fired, 2); // handlers ran inside the waits
        } else {
            // Looked at when something happened, not every few milliseconds.
            EXPECT_LT(looks, 20);
        }
    }
}

TEST_F(Waits, ZeroProcessesThePendingEventsOnce)
{
    bool ran = false;
    QTimer::singleShot(0, qApp, [&ran] { ran = true; });
    delays(0);
    EXPECT_TRUE(ran);
}

TEST_F(Waits, AWaitInsideAHandlerOfAnotherWaitEndsAndSoDoesTheOuterOne)
{
    // A time of -1 means the condition never holds; other times count from the outer
    // wait's start, as does the inner wait, which a handler starts at 10 ms.
    struct Wait
    {
        int ms;
        int trueAt;
    };
    struct Case
    {
        const char* name;
        Wait outer;
        Wait inner;
        int closeAt;
    };
    const Case cases[] = {
        {"the outer's condition comes true during the inner wait", {kLong, 50}, {300, -1}, -1},
        {"the inner ends on its condition, the outer at its time", {400, -1}, {kLong, 100}, -1},
        {"the outer's time passes during the inner wait", {100, -1}, {400, -1}, -1},
        {"a close request ends both", {kLong, -1}, {kLong, -1}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool outerDone = false;
        bool innerDone = false;
        std::vector<std::unique_ptr<Later>> threads;
        if (c.outer.trueAt >= 0)
            threads.push_back(
                setFromAnotherThread(outerDone, std::chrono::milliseconds(c.outer.trueAt)));
        if (c.inner.trueAt >= 0)
            threads.push_back(
                setFromAnotherThread(innerDone, std::chrono::milliseconds(c.inner.trueAt)));
        if (c.closeAt >= 0)
            threads.push_back(std::make_unique<Later>(std::chrono::milliseconds(c.closeAt),
                                                      [] { session::requestClose(); }));

        int innerWaited = -1;
        QTimer::singleShot(10, qApp, [&] {
            innerWaited = delaysUntil(c.inner.ms, [&innerDone] { return innerDone; });
        });
        int outerLooks = 0;
        const int outerWaited = delaysUntil(c.outer.ms, [&] {
            ++outerLooks;
            return outerDone;
        });
        threads.clear();

        ASSERT_GE(innerWaited, 0) << "the inner wait did not run";
        const bool closed = c.closeAt >= 0;
        EXPECT_TRUE(closed || innerDone || innerWaited >= c.inner.ms) << innerWaited;
        EXPECT_TRUE(closed || outerDone || outerWaited >= c.outer.ms) << outerWaited;
        EXPECT_LT(innerWaited, kSoon);
        EXPECT_LT(outerWaited, kSoon);
        // An outer wait whose end is due does not spin while the inner one runs.
        EXPECT_LT(outerLooks, 100);
        session::clearCloseRequest();
    }
}

// An interrupt stays for the rest of the process, so these run in a child process each.

// Prints what the wait saw; the parent matches it.
void waitForSignal(int signal)
{
    const int before = session::interruptSignal();
    session::installInterruptHandlers();
    QElapsedTimer clock;
    clock.start();
    {
        const Later kill(100ms, [signal] { ::kill(::getpid(), signal); });
        delays(kLong);
    }
    const bool woken = clock.elapsed() < kSoon;
    const int later = delaysUntil(kLong, kNever);
    std::fprintf(stderr, "before %d, signal %d, %s, later wait %d ms\n", before,
                 session::interruptSignal(), woken ? "woken" : "not woken", later);
    std::exit(0);
}

TEST(Interrupts, ASignalWakesTheRunningWaitAndIsTold)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string seen =
            "before 0, signal " + std::to_string(signal) + ", woken, later wait 0 ms";
        EXPECT_EXIT(waitForSignal(signal), testing::ExitedWithCode(0), seen);
    }
}

void twoSignals(int first, int second)
{
    session::installInterruptHandlers();
    std::raise(first);
    std::raise(second);
    std::exit(0);
}

TEST(Interrupts, ASecondSignalEndsTheProgramAtOnce)
{
    struct Case
    {
        int first;
        int second;
    };
    for (const Case c : {Case{SIGINT, SIGINT}, Case{SIGTERM, SIGINT}, Case{SIGINT, SIGTERM},
                         Case{SIGHUP, SIGTERM}, Case{SIGINT, SIGHUP}}) {
        EXPECT_EXIT(twoSignals(c.first, c.second), testing::KilledBySignal(c.second), "")
            << c.first << " then " << c.second;
    }
}

void hangUpUnderNohup()
{
    std::signal(SIGHUP, SIG_IGN);
    session::installInterruptHandlers();
    std::raise(SIGHUP);
    std::raise(SIGINT);
    // The interrupt that follows leaves the hang-up ignored too.
    std::raise(SIGHUP);
    std::fprintf(stderr, "signal %d\n", session::interruptSignal());
    std::exit(0);
}

TEST(Interrupts, AnIgnoredHangUpStaysIgnored)
{
    EXPECT_EXIT(hangUpUnderNohup(), testing::ExitedWithCode(0), "signal " + std::to_string(SIGINT));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The interrupt tests' children start afresh instead of as forks of a process whose event
    // loop already ran.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
