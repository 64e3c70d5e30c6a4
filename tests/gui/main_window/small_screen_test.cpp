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
#include <QGroupBox>
#include <QPushButton>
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

// The controls a page of the advanced window shows: the window's own and those of the page's
// group box.
std::vector<QWidget*> pageControls(TForm_gaoji& form, QGroupBox* page)
{
    std::vector<QWidget*> controls;
    for (QWidget* parent : {static_cast<QWidget*>(&form), static_cast<QWidget*>(page)})
        for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!qobject_cast<QGroupBox*>(w) && !w->isWindow() &&
                (parent == page || w->isVisible()))
                controls.push_back(w);
    return controls;
}

// Each page of the advanced window on the small screen: every control of it shown, wholly
// inside the window and its page, and clear of every other control.
TEST_F(SmallScreen, EveryControlOfTheAdvancedWindowIsVisible)
{
    auto main = openMain();
    TForm_gaoji gaoji;
    main->N7Click();
    expectOnScreen(gaoji, "settings");
    for (int page = 0; page < 2; ++page) {
        gaoji.showPage(page);
        QApplication::processEvents();
        QGroupBox* box = page == 0 ? gaoji.GroupBox1 : gaoji.GroupBox2;
        ASSERT_TRUE(box->isVisible());
        const std::vector<QWidget*> controls = pageControls(gaoji, box);
        ASSERT_GT(controls.size(), 4u);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            QWidget* c = controls[i];
            const QRect at(c->mapTo(&gaoji, QPoint(0, 0)), c->size());
            const QString name = QString::fromLatin1(c->metaObject()->className()) +
                                 QStringLiteral(" ") + c->property("text").toString() +
                                 QStringLiteral(" page ") + QString::number(page);
            EXPECT_TRUE(c->isVisible()) << name.toStdString();
            EXPECT_TRUE(gaoji.rect().contains(at)) << name.toStdString();
            if (c->parentWidget() == box) {
                EXPECT_TRUE(box->rect().contains(c->geometry())) << name.toStdString();
            }
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                const QRect other(controls[j]->mapTo(&gaoji, QPoint(0, 0)), controls[j]->size());
                EXPECT_FALSE(at.intersects(other))
                    << name.toStdString() << " covers "
                    << controls[j]->property("text").toString().toStdString();
            }
        }
    }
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
