// Where the windows appear under a window manager that frames them: the main window's saved
// place, and the places of the windows it shows, each time they are shown.

#include "gui/Unit_down.h"
#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"

#include "online/remote_tool.h"
#include "support/framed_display.h"
#include "support/modal_answer_gui.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

// Readable failure messages for places.
inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << "(" << p.x() << "," << p.y() << ")";
}

namespace {

namespace fs = std::filesystem;

// The corner of the window's frame on the screen, as the X server has it, once the manager
// has framed the shown window and its place has settled (the same twice, 100 ms apart).
QPoint frameCorner(QWidget* w)
{
    QPoint last(-10000, -10000);
    QPoint now = last;
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        const bool framed = testsupport::frameCornerOnScreen(w->winId(), now.rx(), now.ry());
        if (framed && now == last)
            break;
        last = now;
    }
    return now;
}

class WindowPlace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir.write("config/isfirst.txt", "1");
        testsupport::writeOfflineServiceIni(dir.dir());
    }
    std::string config() const { return testsupport::readFile(dir.file("config/config.ini")); }

    testsupport::TempDir dir;
};

// An unreadable history shows its error box before the window is placed; the window opens
// where it was left all the same, and that place is what is saved, start after start.
TEST_F(WindowPlace, MainWindowKeepsItsPlaceAfterAStartUpErrorBox)
{
    fs::create_directories(dir.file("history.db"));
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        testsupport::SeenMessageBox seen;
        testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
        auto form = std::make_unique<TForm_main>(nullptr, dir.dir());
        EXPECT_TRUE(seen.shown);
        form->show();
        EXPECT_EQ(frameCorner(form.get()), QPoint(411, 154));
        ASSERT_TRUE(form->close());
        EXPECT_NE(config().find("formleft=411\r\nformtop=154\r\n"), std::string::npos) << config();
    }
}

// Hidden behind the tray and brought back, the window comes back where it was; a place
// taken while it is minimised is not saved.
TEST_F(WindowPlace, MainWindowComesBackFromTheTrayWhereItWas)
{
    const auto trayBefore = TForm_main::TrayAvailable;
    TForm_main::TrayAvailable = [] { return true; };
    auto form = std::make_unique<TForm_main>(nullptr, dir.dir());
    form->show();
    ASSERT_EQ(frameCorner(form.get()), QPoint(411, 154));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        form->showMinimized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 3000));
        form->RestoreWindow();
        EXPECT_EQ(frameCorner(form.get()), QPoint(411, 154));
    }
    form->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 3000));
    form->N2Click(); // "退出软件" from the tray menu
    EXPECT_NE(config().find("formleft=411\r\nformtop=154\r\n"), std::string::npos) << config();
    TForm_main::TrayAvailable = trayBefore;
}

TEST_F(WindowPlace, AdvancedSettingsOpenCentredEachTimeTheyAreShown)
{
    auto form = std::make_unique<TForm_main>(nullptr, dir.dir());
    TForm_gaoji gaoji;
    form->show();
    const QPoint main = frameCorner(form.get());
    ASSERT_EQ(main, QPoint(411, 154));
    const QSize mainOuter = form->size() + QSize(2 * testsupport::kFrameSide,
                                                 testsupport::kFrameTop + testsupport::kFrameSide);
    const QSize outer = gaoji.size() + QSize(2 * testsupport::kFrameSide,
                                             testsupport::kFrameTop + testsupport::kFrameSide);
    const QPoint centred = main + QPoint((mainOuter.width() - outer.width()) / 2,
                                         (mainOuter.height() - outer.height()) / 2);
    for (int shown = 1; shown <= 3; ++shown) {
        SCOPED_TRACE(shown);
        form->N7Click();
        EXPECT_EQ(frameCorner(&gaoji), centred);
        gaoji.close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !gaoji.isVisible(); }, 3000));
    }
    ASSERT_TRUE(form->close());
}

// With neither a remote tool installed nor the program's own copy, the download window opens
// centred on the main window, frames counted.
TEST_F(WindowPlace, RemoteToolDownloadWindowOpensCentred)
{
    online::setInstalledRemoteToolPaths(std::vector<std::string>{});
    auto form = std::make_unique<TForm_main>(nullptr, dir.dir());
    TForm_down down;
    form->show();
    const QPoint main = frameCorner(form.get());
    ASSERT_EQ(main, QPoint(411, 154));
    const QSize frame(2 * testsupport::kFrameSide,
                      testsupport::kFrameTop + testsupport::kFrameSide);
    const QSize mainOuter = form->size() + frame;
    const QSize outer = down.size() + frame;
    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    form->N10Click();
    ASSERT_TRUE(down.isVisible());
    EXPECT_EQ(frameCorner(&down), main + QPoint((mainOuter.width() - outer.width()) / 2,
                                                (mainOuter.height() - outer.height()) / 2));
    down.close();
    online::setInstalledRemoteToolPaths(std::nullopt);
    ASSERT_TRUE(form->close());
}

} // namespace
