// Renders the program's windows to PNG files: vh_screenshots <output folder>.
// The windows are created in a temporary installation, as at a first start.

#include "gui/Unit_about.h"
#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"

#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

bool save(QWidget* window, const QString& file)
{
    window->show();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    const bool ok = window->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vh_screenshots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    testsupport::TempDir installation("vh-shots");
    installation.write("config/isfirst.txt", "1");
    testsupport::writeOfflineServiceIni(installation.dir());
    TForm_main main(nullptr, installation.dir());
    main.setMemo1Text("7.43 复制打开抖音，看看 https://v.douyin.com/iRNBho5/ 好看\r\n"
                      "https://www.kuaishou.com/short-video/3x9\r\n");
    main.appendLog(QStringLiteral("浏览器加载完成"));
    main.Timer_chrome->stop();
    bool ok = save(&main, out + QStringLiteral("/main.png"));
    TForm_gaoji gaoji;
    ok = save(&gaoji, out + QStringLiteral("/gaoji.png")) && ok;
    TForm_about about;
    ok = save(&about, out + QStringLiteral("/about.png")) && ok;
    return ok ? 0 : 1;
}
