// The updater program: one window that lists the installation's changed files, installs them
// on the user's command and starts the downloader again. `update --message TEXT` only shows
// TEXT in a message box: the package's launcher uses the installed updater to say why it
// started nothing, when the program in the user's copy cannot be trusted to say it.

#include "platform/paths.h"
#include "updater/Unit1.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/update/app_icon.png")));
    updater::installChineseTranslations(app);
    if (argc == 3 && std::strcmp(argv[1], "--message") == 0) {
        QMessageBox::warning(nullptr, QStringLiteral("Vidharbor"), QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    TForm1 Form1(platform::executableDir());
    Form1.setEndsProcessOnClose(true);
    Form1.show();
    // The list is fetched once the window is on screen, so a slow service shows a window.
    QTimer::singleShot(0, &Form1, &TForm1::FormCreate);
    return app.exec();
}
