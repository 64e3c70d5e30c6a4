// The main window's layout, menus, tray handling, commands and close query (offscreen).

#include "gui/Unit_about.h"
#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"

#include "base/service_config.h"
#include "gui/chinese_ui.h"
#include "gui/flat_button_ui.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "settings/app_globals.h"
#include "support/modal_answer_gui.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// Fixture that builds the window but does not show it, so a test can look at the state left by the
// constructor and call show() itself when it needs layout, painting or the show steps. Requests to
// open a folder are collected in opened instead of reaching the desktop.
class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir.write("config/isfirst.txt", "1");
        testsupport::writeOfflineServiceIni(dir.dir());
        form = std::make_unique<TForm_main>(nullptr, dir.dir());
        // The launcher is shared by the whole process. The replacement returns true, so the window
        // takes the folder for opened.
        platform::setShellLauncher([this](const std::string& target) {
            opened.push_back(target);
            return true;
        });
    }
    // The replacement launcher captures this fixture, so it has to be taken out before the fixture
    // is destroyed.
    void TearDown() override { platform::setShellLauncher({}); }

    // The toast's text is also kept as a property on the widget that showed it, so a test can read
    // it without catching the toast on screen.
    QString lastToast(QWidget* w) const { return w->property("vhLastToast").toString(); }

    // Declared before form, so the folder outlives the window that works in it.
    testsupport::TempDir dir;
    std::unique_ptr<TForm_main> form;
    std::vector<std::string> opened;
};

// Lets folder paths be compared whether or not they end in a slash: /a// becomes /a.
std::string noSlash(std::string path)
{
    // The size check keeps the root as a single slash instead of emptying it.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// grab() renders the widget into a pixmap, which works for a window that was never shown. The
// coordinates are pixels of that image.
QColor colourAt(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

TEST_F(MainWindow, ClientAreaIsFixedBelowTheMenuBar)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Vidharbor"));
    EXPECT_EQ(form->centralWidget()->size(), QSize(1190, 633));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    // The 633 pixels belong to the client area alone, so the menu bar's height is added on top and
    // may vary with the font.
    EXPECT_EQ(form->height(), 633 + form->menuBar()->sizeHint().height());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(MainWindow, ControlsSitWhereTheyAreDesigned)
{
    struct Case
    {
        QWidget* w;
        QRect rect;
    };
    // Each rectangle is relative to the control's own parent, so numbers of controls in different
    // panels cannot be compared. WebBrowser1 starts at -800 and is 576 high, so it ends at -224,
    // wholly above the client area while it still counts as a shown control.
    const Case cases[] = {
        {form->Memo1, {-1, 0, 1183, 330}},        {form->WebBrowser1, {3, -800, 1183, 576}},
        {form->cnbtn_browser, {928, 1, 82, 26}},  {form->CnButton6, {1016, 1, 82, 26}},
        {form->cnpan_close, {762, 1, 166, 28}},   {form->cnpan_url, {3, 36, 1181, 24}},
        {form->edit_url, {78, 3, 763, 19}},       {form->label_ing, {3, 336, 1179, 21}},
        {form->Label2, {872, 364, 310, 19}},      {form->cn_pre, {538, 388, 60, 26}},
        {form->CnButton1, {608, 388, 60, 26}},    {form->CnButton2, {678, 388, 60, 26}},
        {form->but_do, {744, 388, 100, 26}},      {form->but_stop, {860, 388, 60, 26}},
        {form->Memo2, {3, 389, 529, 203}},        {form->GroupBox1, {538, 420, 648, 163}},
        {form->CnButton5, {567, 2, 78, 25}},      {form->CnButton4, {522, 32, 60, 25}},
        {form->cn_next, {585, 32, 60, 25}},       {form->ProgressBar1, {12, 85, 631, 20}},
        {form->ProgressBar2, {12, 112, 631, 20}}, {form->GroupBox2, {3, 593, 1183, 31}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.w->geometry(), c.rect) << c.w->metaObject()->className();

    // For the controls from here on only the position, or the position and the width, is pinned;
    // the rest of their size is left open.
    EXPECT_EQ(form->Check_isaudio->pos(), QPoint(5, 364));
    EXPECT_EQ(form->check_iscover->pos(), QPoint(199, 364));
    EXPECT_EQ(form->CheckBox1->pos(), QPoint(305, 364));
    EXPECT_EQ(form->CheckBox2->pos(), QPoint(465, 366));
    EXPECT_EQ(form->ComboBox1->geometry().topLeft(), QPoint(390, 363));
    EXPECT_EQ(form->ComboBox1->width(), 51);
    EXPECT_EQ(form->LabeledEdit1->geometry().topLeft(), QPoint(74, 5));
    EXPECT_EQ(form->LabeledEdit1->width(), 487);
    EXPECT_EQ(form->LabeledEdit2->geometry().topLeft(), QPoint(74, 34));
    EXPECT_EQ(form->LabeledEdit2->width(), 47);
    EXPECT_EQ(form->StaticText15->geometry().topLeft(), QPoint(25, 139));
    // The countdown's digits end where "秒后继续运行" begins.
    EXPECT_EQ(form->StaticText5->geometry().topLeft(), QPoint(160, 35));
    EXPECT_EQ(form->StaticText4->geometry().topLeft(), QPoint(187, 36));
    // The gap is checked as well as the two corners, because a label that grew to the right would
    // run into the text at 187.
    EXPECT_LT(form->StaticText5->geometry().right(), form->StaticText4->x());
    EXPECT_EQ(form->Image_share->geometry(), QRect(7, 139, 16, 16));
    EXPECT_EQ(form->Static_shengyu->geometry().topLeft(), QPoint(521, 138));
    EXPECT_EQ(form->static_gonggao->width(), 1169);
    // Labels of the labelled edits end left of their edit.
    EXPECT_LE(form->LabeledEdit1Label->geometry().right(), 74);
    EXPECT_EQ(form->LabeledEdit1Label->text(), QStringLiteral("保存路径："));
}

TEST_F(MainWindow, InitialStateOfTheControls)
{
    // isVisibleTo asks whether the control would appear once the window does. isVisible would be
    // false for all controls here, since the window has not been shown.
    EXPECT_FALSE(form->cnpan_url->isVisibleTo(form.get()));
    EXPECT_FALSE(form->cnpan_close->isVisibleTo(form.get()));
    EXPECT_FALSE(form->ComboBox1->isVisibleTo(form.get()));
    EXPECT_FALSE(form->but_stop->isEnabled());
    EXPECT_TRUE(form->Check_isaudio->isChecked());
    EXPECT_TRUE(form->check_iscover->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_EQ(form->ComboBox1->count(), 2);
    EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("抖音"));
    EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("0"));
    EXPECT_EQ(form->StaticText5->text(), QStringLiteral("0"));
    EXPECT_EQ(form->Static_shengyu->text(), QStringLiteral("当前共：0个链接"));
    // The intervals are in milliseconds, 1.5 and 5 seconds. Timer_update has its interval after
    // construction but is not running yet.
    EXPECT_EQ(form->Timer_chrome->interval(), 1500);
    EXPECT_EQ(form->Timer_update->interval(), 5000);
    EXPECT_FALSE(form->Timer_update->isActive());
}

TEST_F(MainWindow, ButtonFacesAreFlatColoursWithWhiteCaptions)
{
    // The point 2, 2 lies near the corner of the face, clear of the centred caption, so it gives
    // the plain face colour.
    EXPECT_EQ(colourAt(form->but_do, 2, 2), QColor(66, 139, 202));
    EXPECT_EQ(colourAt(form->cn_pre, 2, 2), QColor(0, 150, 136));
    EXPECT_EQ(colourAt(form->cn_next, 2, 2), QColor(135, 184, 127));
    EXPECT_EQ(form->but_do->font().pixelSize(), 11);
    EXPECT_TRUE(form->but_do->font().families().contains(QStringLiteral("WenQuanYi Micro Hei")));
    // The caption is drawn in white (near-white where anti-aliased) on the face.
    const QImage face = form->but_do->grab().toImage();
    // The scan stops at the first pixel with a lightness above 240. The face itself cannot pass
    // for white: 66, 139, 202 has a lightness of (202 + 66) / 2 = 134.
    bool white = false;
    for (int y = 0; y < face.height() && !white; ++y)
        for (int x = 0; x < face.width() && !white; ++x)
            white = face.pixelColor(x, y).lightness() > 240;
    EXPECT_TRUE(white);
}

TEST_F(MainWindow, ProgressTextsCarryAOnePixelShadow)
{
    // offset is the dark label's position minus the light one's, so -1, -1 puts the dark copy one
    // pixel up and to the left, and 0, -1 one pixel straight up.
    struct Pair
    {
        QLabel* light;
        QLabel* dark;
        QPoint offset;
        QString text;
    };
    const Pair pairs[] = {
        {form->Label_pro1, form->Label_pro2, {-1, -1}, QStringLiteral("0.00%")},
        {form->Label_pro3, form->Label_pro4, {-1, -1}, QStringLiteral("0.00%")},
        {form->Label_cap1, form->Label_cap2, {0, -1}, QStringLiteral("进度条")},
        {form->Label_cap3, form->Label_cap4, {0, -1}, QStringLiteral("总进度")},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(p.light->text(), p.text);
        EXPECT_EQ(p.dark->text(), p.text);
        EXPECT_EQ(p.dark->pos() - p.light->pos(), p.offset) << p.text.toStdString();
        EXPECT_EQ(p.light->palette().color(QPalette::WindowText), QColor(143, 255, 117));
        EXPECT_EQ(p.dark->palette().color(QPalette::WindowText), QColor(13, 69, 0));
        // The dark copy is drawn on top.
        const QObjectList siblings = p.light->parentWidget()->children();
        // Qt paints sibling widgets in the order of the parent's child list, so the later index is
        // the one on top. Creating or raising the labels in another order would swap them.
        EXPECT_GT(siblings.indexOf(p.dark), siblings.indexOf(p.light));
    }
    // The percentages are children of the bars, so their positions count from the bar's corner and
    // they are painted over it.
    EXPECT_EQ(form->Label_pro1->parentWidget(), form->ProgressBar1);
    EXPECT_EQ(form->Label_pro3->parentWidget(), form->ProgressBar2);
    EXPECT_EQ(form->Label_pro1->font().pointSize(), 10);
    EXPECT_EQ(form->Label_cap1->font().pointSize(), 8);
    EXPECT_EQ(form->Label_cap1->x(), 6);
}

TEST_F(MainWindow, MenusInTheirOrder)
{
    QStringList top;
    for (QAction* a : form->MainMenu1->actions())
        top << a->text();
    // The whole list is compared, so a missing, extra or moved entry fails as well as a changed
    // caption.
    EXPECT_EQ(top, (QStringList{QStringLiteral("在线升级"), QStringLiteral("打开目录"),
                                QStringLiteral("创建桌面快捷方式"), QStringLiteral("高级设置"),
                                QStringLiteral("远程协助"), QStringLiteral("关于我们")}));
    EXPECT_EQ(form->N11->actions().size(), 2);
    EXPECT_EQ(form->N12->text(), QStringLiteral("一键在线升级"));
    EXPECT_EQ(form->N14->text(), QStringLiteral("版本在线比对"));
    EXPECT_EQ(form->N3->text(), QStringLiteral("软件目录"));
    EXPECT_EQ(form->N5->text(), QStringLiteral("日志目录"));
    EXPECT_EQ(form->N1->text(), QStringLiteral("主界面"));
    EXPECT_EQ(form->N2->text(), QStringLiteral("退出软件"));
}

TEST_F(MainWindow, AnOwnerDrawnEntryGoesAtTheEndInItsColour)
{
    const QColor red(220, 20, 20);
    // The last argument is the point size, chosen larger than the menu's own so that the width
    // check at the end can tell the two apart.
    QAction* entry = form->appendMenuEntry(QStringLiteral("限时优惠"), red, 14);
    ASSERT_EQ(form->MainMenu1->actions().last(), entry);
    // The menu bar has to be shown and its events handled before actionGeometry gives usable
    // rectangles.
    form->show();
    QApplication::processEvents();
    const QRect r = form->MainMenu1->actionGeometry(entry);
    ASSERT_TRUE(r.isValid());
    // N16 was the last entry before the new one was added, so lying to its right means lying at
    // the end of the bar.
    const QRect plain = form->MainMenu1->actionGeometry(form->N16);
    EXPECT_GT(r.left(), plain.left());
    const QImage bar = form->MainMenu1->grab().toImage();
    // Only pixels of exactly the given red are counted. Anti-aliased edges blend with the
    // background and do not match, so a low threshold is enough to show that the text was drawn in
    // its colour.
    int redPixels = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            redPixels += bar.pixelColor(x, y) == red;
    EXPECT_GT(redPixels, 10);
    // The bigger point size makes the entry wider than its text at the menu's size.
    EXPECT_GT(r.width(), form->MainMenu1->fontMetrics().horizontalAdvance(entry->text()) + 16);
}

TEST_F(MainWindow, MinimisingWithoutATrayKeepsTheWindowReachable)
{
    // The check comes first because with a real tray the window would hide, and the test would be
    // looking at the other case.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    form->show();
    QApplication::processEvents();
    form->showMinimized();
    // Several rounds are run so that events posted while others are being handled get delivered
    // too.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // With neither a window nor a tray icon the user would have no way back to the program.
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon->isVisible());
}

TEST_F(MainWindow, MinimisingWithATrayHidesTheWindowBehindItsIcon)
{
    // TrayAvailable is a static hook that the window asks before it hides, so the tray case can be
    // tested on a platform without one.
    TForm_main::TrayAvailable = [] { return true; };
    form->show();
    QApplication::processEvents();
    form->showMinimized();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // The hook outlives this window, so it is put back as soon as the minimising is over and later
    // tests get the real answer.
    TForm_main::TrayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->TrayIcon->isVisible());

    // Emitting the icon's signal stands in for a click on it: Context is the right button, Trigger
    // the left.
    emit form->TrayIcon->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(form->isVisible()) << "a right click only opens the menu";
    EXPECT_EQ(form->TrayIcon->contextMenu(), form->PopupMenu1);
    emit form->TrayIcon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon->isVisible());
    // Showing it again brings back a normal window, not a minimised one.
    EXPECT_FALSE(form->windowState() & Qt::WindowMinimized);
}

TEST_F(MainWindow, RestoringFromTheTrayRunsTheShowStepsAgain)
{
    form->show();
    QApplication::processEvents();
    // The timer, the toast and the link count are all cleared before the restore. What is found
    // afterwards must therefore come from the second showing and not from the first.
    form->Timer_chrome->stop();
    form->setProperty("vhLastToast", QString());
    // Hiding the window and showing the icon by hand gives the state in the tray without going
    // through minimising.
    form->hide();
    form->TrayIcon->show();
    // One address followed by a line break has to count as one link, not two.
    form->setMemo1Text("https://a.example/\r\n");
    form->Static_shengyu->setText(QString());

    form->N1Click(); // "主界面"
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon->isVisible());
    EXPECT_EQ(lastToast(form.get()), QStringLiteral("程序正在加载中"));
    EXPECT_TRUE(form->Timer_chrome->isActive());
    EXPECT_EQ(form->Static_shengyu->text(), QStringLiteral("当前共：1个链接"));
    EXPECT_EQ(form->TrayIcon->toolTip(), QStringLiteral("Vidharbor"));
}

TEST_F(MainWindow, WithoutABrowserTheWindowClosesAtOnce)
{
    QSignalSpy closed(form.get(), &TForm_main::closed);
    form->show();
    QApplication::processEvents();
    bool canClose = false;
    // The query only answers through its argument and is true at once because no browser exists:
    // Timer_chrome first fires 1500 ms after the window is shown.
    form->FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    // The request is posted, so nothing happens until the event loop runs in the next line.
    main_window::postMainMessage(main_window::MainMessage::CloseRequest);
    QApplication::processEvents();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainWindow, QuitFromTheTrayRestoresThenCloses)
{
    QSignalSpy closed(form.get(), &TForm_main::closed);
    form->show();
    QApplication::processEvents();
    form->hide();
    form->TrayIcon->show();
    form->N2Click(); // "退出软件"
    // No events are processed in between, so the window must have closed within N2Click itself.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form->TrayIcon->isVisible());
}

TEST_F(MainWindow, CustomAddressShowsAndHidesTheSiteList)
{
    form->show();
    form->CheckBox1->click();
    EXPECT_TRUE(form->ComboBox1->isVisible());
    form->CheckBox1->click();
    EXPECT_FALSE(form->ComboBox1->isVisible());
}

TEST_F(MainWindow, ShareCopiesTheAddress)
{
    form->StaticText15Click();
    const QString copied = QGuiApplication::clipboard()->text();
    // The expected address is built from the loaded service settings, so the test holds for
    // whichever base address is configured.
    EXPECT_EQ(copied.toStdString(), base::service().ServiceBaseUrl + "/api/");
    EXPECT_EQ(lastToast(form.get()), QStringLiteral("地址复制成功，您可以粘贴发送您的好友"));
}

TEST_F(MainWindow, FoldersOpenInTheFileManager)
{
    form->N3Click();
    form->N5Click();
    // An ASSERT, because the lines below index into opened and would read past its end if a folder
    // had not been opened.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(noSlash(opened[0]), noSlash(AppDir));
    EXPECT_EQ(noSlash(opened[1]), noSlash(LogDir));

    // "打开位置": the save path when it names a folder, else AppDir's download folder, which
    // does not exist yet, so the program folder is shown.
    opened.clear();
    // The blanks around the path must be dropped, or the existing folder would not be found.
    form->LabeledEdit1->setText(QString::fromStdString("  " + LogDir + "  "));
    form->cn_nextClick();
    form->LabeledEdit1->setText(QStringLiteral("/no/such/folder/"));
    form->cn_nextClick();
    // The same missing save path is tried once before and once after this folder is made: first
    // AppDir opens, then its download folder.
    std::filesystem::create_directories(dir.path() / "下载");
    form->cn_nextClick();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(noSlash(opened[0]), noSlash(LogDir));
    EXPECT_EQ(noSlash(opened[1]), noSlash(AppDir));
    EXPECT_EQ(noSlash(opened[2]), (dir.path() / "下载").string());
}

TEST_F(MainWindow, DesktopShortcutAsksFirst)
{
    testsupport::TempDir home;
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // HOME points to a temporary folder, so the real desktop is not touched. XDG_CONFIG_HOME is
    // cleared too, so no configuration of the running session can lead the desktop lookup
    // elsewhere.
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const auto desktop = home.path() / "Desktop";
    std::filesystem::create_directories(desktop);

    testsupport::SeenMessageBox seen;
    // The answer is arranged before N6Click, which does not return until the question has been
    // answered.
    testsupport::answerNextMessageBox(QMessageBox::Cancel, &seen);
    form->N6Click();
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("友情提示"));
    EXPECT_EQ(seen.text, QStringLiteral("确认需要创建快捷方式到桌面吗"));
    EXPECT_EQ(lastToast(form.get()), QStringLiteral("您取消了操作"));
    // The desktop must still be empty after cancelling, so the launcher found below can only come
    // from the confirmed attempt.
    EXPECT_TRUE(std::filesystem::is_empty(desktop));

    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    form->N6Click();
    EXPECT_EQ(lastToast(form.get()), QStringLiteral("快捷方式创建成功"));
    EXPECT_FALSE(std::filesystem::is_empty(desktop));
    const std::string launcher = testsupport::readFile(desktop / "Vidharbor.desktop");
    EXPECT_NE(launcher.find("Icon=" + AppDir + "vidharbor.png"), std::string::npos) << launcher;
    // Naming an icon is not enough: the file has to be there and load as an image.
    EXPECT_FALSE(QImage(QString::fromStdString(AppDir + "vidharbor.png")).isNull());
    // A checkout's or a portable folder's program starts itself.
    EXPECT_NE(launcher.find("\nExec=\"" + platform::executablePath() + "\"\n"), std::string::npos)
        << launcher;

    // The package's copy (its launcher's stamp beside it) is started through the launcher,
    // which brings the copy up to date with the package first.
    dir.write(".package-stamp", "1234 5678\n");
    // The shortcut is made a second time under the same file name, so the old launcher has to be
    // replaced for the new Exec line to appear.
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    form->N6Click();
    const std::string packaged = testsupport::readFile(desktop / "Vidharbor.desktop");
    EXPECT_NE(packaged.find("\nExec=\"/usr/bin/vidharbor\"\n"), std::string::npos) << packaged;
    setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(MainWindow, AboutWindowOpensCentredAndCopies)
{
    // The about window has to exist before N16Click, which shows this instance without being
    // handed it. Being a local object, it is gone when the test ends.
    TForm_about about;
    EXPECT_EQ(about.size(), QSize(547, 288));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于我们"));
    EXPECT_EQ(about.GroupBox1->geometry(), QRect(7, 5, 219, 273));
    EXPECT_EQ(about.GroupBox2->geometry(), QRect(232, 5, 302, 273));
    EXPECT_EQ(about.Image1->size(), QSize(190, 190));
    EXPECT_FALSE(about.Image1->pixmap().isNull());
    EXPECT_EQ(about.Label2->size(), QSize(279, 242));
    EXPECT_EQ(about.CnButton8->size(), QSize(60, 18));

    form->show();
    // A known text is put in first, so that even an empty developer text is seen to replace it.
    about.Label2->setText(QStringLiteral("design-time text"));
    form->N16Click();
    EXPECT_TRUE(about.isVisible());
    // The two centres may differ by one pixel on each axis, because halving odd and even sizes
    // rounds differently.
    EXPECT_LE((about.frameGeometry().center() - form->frameGeometry().center()).manhattanLength(),
              2);
    // Shown with the update check's developer text, also when that is empty.
    EXPECT_EQ(about.Label2->text(), QString::fromStdString(form->developerText()));

    // The button must copy what the label shows at the moment of the click, not the text it had
    // when the window opened.
    about.Label2->setText(QStringLiteral("开发者：示例工作室"));
    about.CnButton8->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("开发者：示例工作室"));
    EXPECT_EQ(lastToast(&about), QStringLiteral("复制成功"));
}

TEST_F(MainWindow, OpensAtTheDesignedPlaceAndComesBackWhereItWasLeft)
{
    EXPECT_EQ(form->pos(), QPoint(411, 154)); // a 1920 x 1080 screen holds it there
    form->show();
    form->move(300, 200);
    // close() succeeds at once as no browser is running, and it is the step that writes the
    // position.
    ASSERT_TRUE(form->close());
    EXPECT_NE(testsupport::readFile(dir.file("config/config.ini")).find("formleft=300"),
              std::string::npos);
    // The new window is built before the assignment destroys the old one, so it can only know the
    // position from what close() wrote, not from anything a destructor does.
    form = std::make_unique<TForm_main>(nullptr, dir.dir());
    EXPECT_EQ(form->pos(), QPoint(300, 200));

    // A place on a screen that is gone: the window comes back onto this one.
    form->show();
    // 2500, 1400 lies outside a 1920 x 1080 screen on both axes.
    form->move(2500, 1400);
    ASSERT_TRUE(form->close());
    form = std::make_unique<TForm_main>(nullptr, dir.dir());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame is compared, not just the client area, so the title bar must also end up within
    // reach.
    EXPECT_TRUE(area.contains(form->frameGeometry())) << form->pos().x() << "," << form->pos().y();
}

TEST_F(MainWindow, QuestionsAndTheFolderChooserSpeakChinese)
{
    // The translations go in before N6Click, because the standard buttons take their texts when
    // the box is built.
    ASSERT_TRUE(gui::installChineseTranslations(*qApp));
    QString ok, cancel;
    testsupport::whenModalOpens([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        ok = box->button(QMessageBox::Ok)->text();
        cancel = box->button(QMessageBox::Cancel)->text();
        // The texts are read first, since the click ends the box. Answering with Cancel also means
        // that no shortcut is made on the real desktop.
        box->button(QMessageBox::Cancel)->click();
    });
    form->N6Click();
    EXPECT_EQ(ok, QStringLiteral("确定"));
    EXPECT_EQ(cancel, QStringLiteral("取消"));

    // The chooser starts at the save path in the box, else at the home folder.
    EXPECT_EQ(form->chooserStartFolder(), QDir::homePath());
    form->LabeledEdit1->setText(QString::fromStdString(dir.dir()));
    EXPECT_EQ(form->chooserStartFolder(), QString::fromStdString(dir.dir()));
    // A path that is not an existing folder is passed over, so the chooser does not start at a
    // place that is gone.
    form->LabeledEdit1->setText(QString::fromStdString(dir.dir() + "gone/"));
    EXPECT_EQ(form->chooserStartFolder(), QDir::homePath());
}

TEST_F(MainWindow, TheAddressBarIsNotOverdrawnByTheLinkBox)
{
    QString lines;
    // Eight lines of 160 wide characters fill the upper part of the link box with ink, so a spot
    // where it paints over the bar would show up as a wrong colour.
    for (int i = 0; i < 8; ++i)
        lines += QString(160, QChar(0x94FE)) + QLatin1Char('\n'); // lines full of "链"
    form->Memo1->setPlainText(lines);
    form->show();
    // Showing the browser also brings up the address bar. It covers rows 36 to 59, and Memo1
    // reaches from 0 to 329, so the two overlap and their stacking decides what is seen.
    form->showbrowser();
    QApplication::processEvents();
    // The common parent is grabbed, because a picture of the bar alone would not contain what a
    // sibling paints over it.
    const QImage shot = form->centralWidget()->grab().toImage();
    const QColor window = form->cnpan_url->palette().color(QPalette::Window);
    const QRect bar = form->cnpan_url->geometry();
    // Every pixel of the bar that none of its controls covers shows the bar's own background.
    int overdrawn = 0;
    // The loop runs in the parent's coordinates, those of the bar's geometry. childAt needs them
    // relative to the bar, and the image needs them multiplied by the pixel ratio on a scaled
    // display.
    for (int y = bar.top(); y <= bar.bottom(); ++y) {
        for (int x = bar.left(); x <= bar.right(); ++x) {
            const QPoint inBar(x - bar.left(), y - bar.top());
            if (form->cnpan_url->childAt(inBar) == nullptr &&
                shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()) != window)
                ++overdrawn;
        }
    }
    EXPECT_EQ(overdrawn, 0);
}

TEST_F(MainWindow, AdvancedSettingsOpenCentredWithoutModality)
{
    TForm_gaoji gaoji;
    form->show();
    form->N7Click();
    EXPECT_TRUE(gaoji.isVisible());
    // Neither the window's own flag nor the application may report a modal window, so the main
    // window stays usable beside the settings.
    EXPECT_FALSE(gaoji.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_LE((gaoji.frameGeometry().center() - form->frameGeometry().center()).manhattanLength(),
              2);
}

} // namespace
