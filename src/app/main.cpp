// The downloader's entry point. The program takes no arguments: it creates its windows once,
// in a fixed order, and runs until the main window closes.

#include "shell/Unit_about.h"
#include "shell/Unit_main.h"

#if __has_include("shell/Unit_gaoji.h")
#include "shell/Unit_gaoji.h"
#define VH_HAVE_GAOJI 1
#endif
#if __has_include("online/Unit_down.h")
#include "online/Unit_down.h"
#define VH_HAVE_DOWN 1
#endif
#if __has_include("history/Unit_history.h")
#include "history/Unit_history.h"
#define VH_HAVE_HISTORY 1
#endif

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vidharbor"));
    // Hidden windows (settings, about, history) never keep the program alive: it ends when
    // the main window has closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Each window's create handler runs before the next window is created.
    auto mainWindow = std::make_unique<TForm_main>();
    if (mainWindow->applicationTerminating())
        return 0;
#ifdef VH_HAVE_GAOJI
    auto gaoji = std::make_unique<TForm_gaoji>();
#endif
#ifdef VH_HAVE_DOWN
    auto down = std::make_unique<TForm_down>();
#endif
    auto about = std::make_unique<TForm_about>();
#ifdef VH_HAVE_HISTORY
    auto history = std::make_unique<TForm_history>();
#endif

    QObject::connect(mainWindow.get(), &TForm_main::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    mainWindow->show();
    return QApplication::exec();
}
