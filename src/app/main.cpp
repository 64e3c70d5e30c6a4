// The downloader's entry point. Without arguments (or with only the window toolkit's own) the
// program creates its windows once, in a fixed order, and runs until the main window closes;
// with any other argument it runs as the command line (--batch, --help, --version …), without
// a window, and a wrong argument ends it with the usage text (app/command_line.h).

#include "app/command_line.h"
#include "gui/Unit_about.h"
#include "gui/Unit_down.h"
#include "gui/Unit_gaoji.h"
#include "gui/Unit_history.h"
#include "gui/chinese_ui.h"
#include "gui/main_window/Unit_main.h"
#include "gui/shutdown.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <chrono>
#include <exception>
#include <memory>

namespace {

// An error that escapes a command ends that command and is shown in the standard error box;
// the program keeps running.
class Application : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(activeWindow(), QStringLiteral("Vidharbor"),
                                  QString::fromUtf8(e.what()));
        }
        return false;
    }
};

// The windows, created once in a fixed order, and the message loop.
int runWindows(Application& app)
{
    // Each window's create handler runs before the next window is created.
    auto mainWindow = std::make_unique<TForm_main>();
    if (mainWindow->applicationTerminating())
        return mainWindow->startupExitCode();
    QApplication::setWindowIcon(mainWindow->windowIcon());
    auto gaoji = std::make_unique<TForm_gaoji>();
    auto down = std::make_unique<TForm_down>();
    auto about = std::make_unique<TForm_about>();
    auto history = std::make_unique<TForm_history>();

    QObject::connect(mainWindow.get(), &TForm_main::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    mainWindow->show();
    return QApplication::exec();
}

// An error that ends the start: told in the standard error box, and the process fails.
int startFailed(const QString& reason)
{
    QMessageBox::critical(nullptr, QStringLiteral("Vidharbor"),
                          QStringLiteral("软件启动失败：") + reason);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (app::commandLineRequested(argc, argv))
        return app::runCommandLine(argc, argv);
    Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vidharbor"));
    // Hidden windows (settings, about, history) never keep the program alive: it ends when
    // the main window has closed.
    QApplication::setQuitOnLastWindowClosed(false);
    gui::installChineseTranslations(app);
    // Once the user asked the program to end, it is gone within three seconds.
    gui::setShutdownDeadline(std::chrono::milliseconds(2500));

    try {
        return runWindows(app);
    } catch (const std::exception& e) {
        return startFailed(QString::fromUtf8(e.what()));
    } catch (...) {
        return startFailed(QStringLiteral("未知错误"));
    }
}
