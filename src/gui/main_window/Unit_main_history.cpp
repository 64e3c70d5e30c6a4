// The main window's part of the history: the table at start-up and the "历史记录" button.

#include "gui/main_window/Unit_main.h"

#include "gui/Unit_history.h"
#include "gui/window_place.h"
#include "history/history_store.h"
#include "settings/app_globals.h"

#include <QApplication>
#include <QMessageBox>
#include <QWindow>

#include <exception>

void TForm_main::ensureHistoryTable()
{
    try {
        EnsureHistoryTable(HistoryDbFile);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QApplication::applicationDisplayName(),
                              QString::fromStdString(e.what()));
    }
}

void TForm_main::CnButton1Click()
{
    if (Form_history == nullptr) {
        new TForm_history(this);
    }
    // An open window only comes to the front; a hidden one is centred and loads its page.
    if (!Form_history->isVisible()) {
        // Before its first showing the window has no frame yet: count it as ours.
        const QSize frame = frameGeometry().size() - geometry().size();
        const QSize outer = Form_history->windowHandle() != nullptr
                                ? Form_history->frameGeometry().size()
                                : Form_history->size() + frame;
        const QRect own = frameGeometry();
        gui::placeOnScreen(Form_history, {own.x() + (own.width() - outer.width()) / 2,
                                          own.y() + (own.height() - outer.height()) / 2});
        Form_history->show();
    }
    Form_history->raise();
    Form_history->activateWindow();
}
