/*
 * Drives the toast strip through ShowToast and checks what the user would see: its place, parent,
 * colours, text and countdown. ToastPanel::instance() gives the panel that successive toasts
 * reuse, so text, count and timer can carry over from one toast to the next, and several tests
 * depend on that. Countdown tests mostly call the timer's handler by hand through tick(); one test
 * near the end lets the real timer run instead.
 */
#include "gui/toast_ui.h"
#include "session/waits.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

// Runs the strip's countdown by hand, as the 1000 ms timer would.
void tick(int times)
{
    for (int i = 0; i < times; ++i)
        ToastPanel::instance()->TimermsgTimer();
}

// The panel becomes a child of the window it is shown on, and Qt deletes children with their
// parent, so a panel pointer must not be used after that window is gone.
class Toast : public testing::Test
{
protected:
    void SetUp() override
    {
        // Without a frame the odd height gives (401 - 40) / 2 = 180.5, which tells rounding up
        // from truncation.
        m_window.resize(600, 401);
        m_window.show();
        // The frame's size is only dependable once the window is on screen. A failed assertion
        // here makes googletest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    void TearDown() override
    {
        // A timer left running could go on counting during the next test.
        if (ToastPanel* panel = ToastPanel::instance()) {
            panel->Timermsg()->stop();
            panel->hide();
        }
    }
    QWidget m_window;
};

TEST_F(Toast, StripIsCentredOnTheWindowsOuterSize)
{
    const QString text = QStringLiteral("保存成功");
    ShowToast(text, 2, &m_window);
    ToastPanel* panel = ToastPanel::instance();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), &m_window);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->text(), text);

    const int w = MeasureTextWidth(text) + 40;
    const QSize outer = m_window.frameGeometry().size(); // title bar and border included
    // The offset comes from the outer size but is applied from the client origin, so a title bar
    // puts the strip a little below the client area's centre.
    const int left = static_cast<int>(std::ceil((outer.width() - w) / 2.0));
    const int top = static_cast<int>(std::ceil((outer.height() - 40) / 2.0));
    EXPECT_EQ(panel->geometry(), QRect(left, top, w, 40));

    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(18, 62, 26));
    EXPECT_EQ(panel->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(panel->autoFillBackground());
    EXPECT_EQ(panel->alignment(), Qt::AlignCenter);
}

TEST_F(Toast, OneStripFollowsTheWindowItIsShownOn)
{
    ShowToast(QStringLiteral("a"), 2, &m_window);
    ToastPanel* first = ToastPanel::instance();

    QMainWindow main;
    main.setMenuBar(new QMenuBar(&main));
    main.menuBar()->addMenu(QStringLiteral("文件"));
    main.resize(300, 200);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    ShowToast(QStringLiteral("a longer message"), 3, &main);
    ToastPanel* panel = ToastPanel::instance();
    EXPECT_EQ(panel, first);
    EXPECT_EQ(panel->parentWidget(), &main);
    // Qt hides a widget when its parent changes, so the panel has to be shown again after the
    // move.
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->text(), QStringLiteral("a longer message"));
    EXPECT_EQ(panel->remaining(), 3);
    // Measured from the client origin, which lies below the menu bar.
    const int menuBottom = main.menuBar()->geometry().bottom() + 1;
    EXPECT_GT(menuBottom, 0);
    const double exactTop = (main.frameGeometry().height() - 40) / 2.0;
    EXPECT_EQ(panel->y(), menuBottom + static_cast<int>(std::ceil(exactTop)));

    // `main` is a local: its destructor would delete the panel if it were still a child.
    ShowToast(QStringLiteral("back"), 2, &m_window); // before `main` goes away
    EXPECT_EQ(ToastPanel::instance()->parentWidget(), &m_window);
}

TEST_F(Toast, AStripNarrowerWindowStillCentresIt)
{
    QWidget narrow;
    narrow.resize(51, 29); // odd differences: the halves round up
    narrow.show();
    const QString text = QStringLiteral("一段比窗口宽得多的提示文字");
    ShowToast(text, 1, &narrow);
    const int w = MeasureTextWidth(text) + 40;
    ASSERT_GT(w, 51);
    // ceil((51 - w) / 2) for a negative difference
    const double exact = (narrow.frameGeometry().width() - w) / 2.0;
    // Rounding up moves a negative half towards zero: a 200 px strip on a 51 px frame gives -74.5,
    // so x is -74.
    EXPECT_EQ(ToastPanel::instance()->x(), static_cast<int>(std::ceil(exact)));
    const double exactTop = (narrow.frameGeometry().height() - 40) / 2.0;
    EXPECT_EQ(ToastPanel::instance()->y(), static_cast<int>(std::ceil(exactTop)));
    ShowToast(QStringLiteral("x"), 1, &m_window);
}

TEST_F(Toast, HidesOnTheTickAfterTheCountReachesZero)
{
    struct Case
    {
        int seconds;
        int ticksShown; // ticks after which the strip is still visible
    };
    // A toast of n seconds needs n ticks to bring the count to 0 and one more to hide: with 3 the
    // ticks leave 2, 1 and 0, and the fourth hides it.
    const Case cases[] = {{1, 1}, {3, 3}, {0, 2}, {-4, 2}}; // less than 1 means 2
    for (const Case& c : cases) {
        ShowToast(QStringLiteral("x"), c.seconds, &m_window);
        ToastPanel* panel = ToastPanel::instance();
        EXPECT_TRUE(panel->Timermsg()->isActive());
        tick(c.ticksShown);
        EXPECT_TRUE(panel->isVisible()) << c.seconds;
        EXPECT_EQ(panel->remaining(), 0);
        tick(1);
        EXPECT_FALSE(panel->isVisible()) << c.seconds;
        EXPECT_FALSE(panel->Timermsg()->isActive());
    }
}

TEST_F(Toast, ANewToastResetsTheCountButTextChangesDoNot)
{
    ShowToast(QStringLiteral("first"), 2, &m_window);
    ToastPanel* panel = ToastPanel::instance();
    // The count is now 0, so one more tick would hide the strip if the second toast did not set it
    // back to 2.
    tick(2);
    ShowToast(QStringLiteral("second"), 2, &m_window);
    EXPECT_EQ(panel->remaining(), 2);
    panel->setText(QStringLiteral("正在加载组件 50%"));
    EXPECT_EQ(panel->remaining(), 2);
    tick(2);
    EXPECT_TRUE(panel->isVisible());
    tick(1);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(Toast, TheRealTimerCountsSecondsAndKeepsItsPhase)
{
    using namespace std::chrono;
    ShowToast(QStringLiteral("x"), 1, &m_window);
    ToastPanel* panel = ToastPanel::instance();
    EXPECT_EQ(panel->Timermsg()->interval(), 1000);
    delays(600);
    // A second toast while the timer runs: the next tick still comes ~400 ms after the first
    // toast's second, not a full second from now.
    ShowToast(QStringLiteral("y"), 1, &m_window);
    // About 400 ms should be left, while a restarted timer would report nearly 1000; 600 separates
    // the two with some slack.
    EXPECT_LT(panel->Timermsg()->remainingTime(), 600);

    // The limit turns a strip that never hides into a failed check instead of an endless loop.
    const auto start = steady_clock::now();
    while (panel->isVisible() && steady_clock::now() - start < seconds(10))
        delays(20);
    EXPECT_FALSE(panel->isVisible());
}

TEST(MeasureTextWidth, GrowsWithTheTextAndMeasuresChinese)
{
    EXPECT_EQ(MeasureTextWidth(QString()), 0);
    const int one = MeasureTextWidth(QStringLiteral("中"));
    EXPECT_GT(one, 0);
    EXPECT_GT(MeasureTextWidth(QStringLiteral("中中中中")), 3 * one);
    EXPECT_GT(MeasureTextWidth(QStringLiteral("abcdef")), MeasureTextWidth(QStringLiteral("abc")));
    EXPECT_EQ(gui::toastFont().pointSize(), 10);
}

} // namespace
