// Renders the program's windows to PNG files: vh_screenshots <output folder>.
// The windows are created in a temporary installation whose maker's service (a loopback
// fixture) sends a long announcement and an advertising entry. Each window is saved alone,
// and every window also on a picture of the whole screen, at the place it opens at.

#include "gui/Unit_about.h"
#include "gui/Unit_down.h"
#include "gui/Unit_gaoji.h"
#include "gui/Unit_history.h"
#include "gui/main_window/Unit_main.h"
#include "updater/Unit1.h"

#include "gui/chinese_ui.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

void settle()
{
    // Handling one event can post others, as showing a window leads to layout and then painting,
    // so the queue is emptied several times. This program never calls exec(), so events queued by
    // show() are delivered here.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

bool saveImage(const QImage& image, const QString& file)
{
    // QImage picks the format from the file's suffix and reports failure by its return value,
    // which is passed up so that the exit code can reflect it.
    const bool ok = image.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

// The window alone, and on the screen at its place (the screen's edge drawn in red).
bool save(QWidget* window, const QString& out, const QString& name)
{
    window->show();
    settle();
    const QPixmap shot = window->grab();
    bool ok = saveImage(shot.toImage(), out + QLatin1Char('/') + name + QStringLiteral(".png"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    QImage desk(screen->size(), QImage::Format_RGB32);
    desk.fill(QColor(58, 110, 165));
    QPainter p(&desk);
    p.fillRect(screen->availableGeometry(), QColor(70, 130, 180));
    // The picture has the screen's size, so window coordinates serve as picture coordinates
    // unchanged; whatever lies past the edge is cut off and shows as missing.
    p.drawPixmap(window->geometry().topLeft(), shot);
    p.setPen(Qt::red);
    // A one-pixel outline reaches one pixel past the rectangle's width and height. On a 1366 x 768
    // screen the rectangle is made 1365 x 767, which puts the right line at x = 1365, the last
    // column.
    p.drawRect(desk.rect().adjusted(0, 0, -1, -1));
    p.end();
    // saveImage() stands left of && so that the screen picture is written even when the first file
    // failed.
    return saveImage(desk, out + QStringLiteral("/screen-") + name + QStringLiteral(".png")) && ok;
}

std::string indexJson()
{
    // The adjacent raw strings join into one JSON object. In a raw string \n stays two characters,
    // so the JSON parser, not the compiler, turns it into a line break.
    return R"({"status":1,"version":"261007","isupdate":1,)"
           R"("gonggao":"公告：新版本支持小红书图文下载，批量下载更稳定。<b>标记按原样显示</b> )"
           R"(如遇下载失败，请在高级设置中开启测试模式并把日志发给客服，我们会尽快处理；)"
           R"(节假日期间客服回复可能稍有延迟，敬请谅解。","isads":1,"adsstr":"限时优惠 & 福利",)"
           R"("adsurl":"https://ads.example/p","adscolor":"#E53935","adssize":14,)"
           R"("copyright":"Vidharbor 由 Vidharbor 软件工作室开发并维护。\n客服邮箱：help@example.com"})";
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Checked after QApplication is built, because that removes the options Qt knows: "-platform
    // offscreen out" leaves argc at 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: vh_screenshots <output folder>\n");
        return 2;
    }
    gui::installChineseTranslations(app);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    testsupport::ServiceFixture service;
    service.setIndexJson(indexJson());
    testsupport::TempDir installation("vh-shots");
    installation.write("config/isfirst.txt", "1");
    installation.write("service.ini", service.serviceIni("", ""));
    // The fixture's answer and both files must be in place before this constructor, which starts
    // from that folder.
    TForm_main main(nullptr, installation.dir());
    main.setMemo1Text("7.43 复制打开抖音，看看 https://v.douyin.com/iRNBho5/ 好看\r\n"
                      "https://www.kuaishou.com/short-video/3x9\r\n"
                      "https://www.xiaohongshu.com/explore/64a1\r\n"
                      "https://www.douyin.com/video/7301\r\n");
    main.appendLog(QStringLiteral("浏览器加载完成"));
    main.show();
    // Stopped before save() first processes events, so its timeout cannot alter the window while
    // it is being captured.
    main.Timer_chrome->stop();
    bool ok = save(&main, out, QStringLiteral("main"));
    main.showbrowser();
    main.edit_url->setText(QStringLiteral("https://www.douyin.com/video/7301"));
    ok = save(&main, out, QStringLiteral("main-browser")) && ok;
    main.hidebrowser();

    TForm_gaoji gaoji;
    // The click handler shows the window built just above, which must therefore exist first, and
    // gives it its place for the screen picture.
    main.N7Click();
    ok = save(&gaoji, out, QStringLiteral("gaoji")) && ok;
    gaoji.showPage(1);
    ok = save(&gaoji, out, QStringLiteral("gaoji-more")) && ok;
    gaoji.showPage(0);
    gaoji.hide();
    TForm_about about;
    main.N16Click();
    ok = save(&about, out, QStringLiteral("about")) && ok;
    about.hide();
    TForm_history history;
    main.CnButton1Click();
    ok = save(&history, out, QStringLiteral("history")) && ok;
    history.hide();
    TForm_down down;
    down.setWindowTitle(QStringLiteral("远程协助工具下载(首次运行时会显示此下载窗口)"));
    ok = save(&down, out, QStringLiteral("down")) && ok;
    down.hide();
    TForm1 updater(installation.dir());
    ok = save(&updater, out, QStringLiteral("updater")) && ok;
    updater.hide();

    // A question box, to show its buttons.
    QMessageBox question(QMessageBox::Question, QStringLiteral("友情提示"),
                         QStringLiteral("确认需要创建快捷方式到桌面吗"),
                         QMessageBox::Ok | QMessageBox::Cancel, &main);
    // save() uses show(), which returns at once, where exec() would wait for an answer.
    ok = save(&question, out, QStringLiteral("question")) && ok;
    return ok ? 0 : 1;
}
