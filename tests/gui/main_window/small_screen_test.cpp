// Every window on a 1366 x 768 screen (the offscreen platform's screen for this test): each
// lies wholly inside the screen's available area, wherever it was meant to go.

#include "gui/Unit_about.h"
#include "gui/Unit_gaoji.h"
#include "gui/Unit_history.h"
#include "gui/main_window/Unit_main.h"
#include "updater/Unit1.h"

#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

void expectOnScreen(const QWidget& window, const char* name)
{
    EXPECT_TRUE(window.isVisible()) << name;
    EXPECT_TRUE(available().contains(window.frameGeometry()))
        << name << " at " << window.frameGeometry().x() << "," << window.frameGeometry().y()
        << " size " << window.frameGeometry().width() << "x" << window.frameGeometry().height();
}

class SmallScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1366, 768));
        dir.write("config/isfirst.txt", "1");
        testsupport::writeOfflineServiceIni(dir.dir());
    }

    std::unique_ptr<TForm_main> openMain()
    {
        auto form = std::make_unique<TForm_main>(nullptr, dir.dir());
        form->show();
        form->Timer_chrome->stop();
        QApplication::processEvents();
        return form;
    }

    testsupport::TempDir dir{"vh-small-screen"};
};

TEST_F(SmallScreen, EveryWindowLiesInsideTheScreen)
{
    auto main = openMain();
    expectOnScreen(*main, "main");

    TForm_gaoji gaoji;
    main->N7Click();
    expectOnScreen(gaoji, "settings");

    TForm_about about;
    main->N16Click();
    expectOnScreen(about, "about");

    TForm_history history;
    main->CnButton1Click();
    expectOnScreen(history, "history");

    TForm1 updater(dir.dir());
    updater.show();
    expectOnScreen(updater, "updater");
}

TEST_F(SmallScreen, APlaceLeftOffTheScreenComesBackOntoIt)
{
    dir.write("config/config.ini", "[Conf]\r\nformleft=1300\r\nformtop=-40\r\n");
    auto main = openMain();
    expectOnScreen(*main, "main");
    // Moved just enough: the right edge and the top touch the screen's edges.
    EXPECT_EQ(main->frameGeometry().right(), available().right());
    EXPECT_EQ(main->frameGeometry().top(), available().top());
}

} // namespace
