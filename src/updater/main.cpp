// The updater program: one window that lists the installation's changed files, installs them
// on the user's command and starts the downloader again.

#include "platform/paths.h"
#include "updater/Unit1.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/update/app_icon.png")));
    updater::installChineseTranslations(app);
    TForm1 Form1(platform::executableDir());
    Form1.setEndsProcessOnClose(true);
    Form1.show();
    // The list is fetched once the window is on screen, so a slow service shows a window.
    QTimer::singleShot(0, &Form1, &TForm1::FormCreate);
    return app.exec();
}
