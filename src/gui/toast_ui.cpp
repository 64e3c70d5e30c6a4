#include "gui/toast_ui.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>

using namespace gui;

namespace {

constexpr int kToastHeight = 40;
constexpr int kTimermsgInterval = 1000;

QPointer<ToastPanel>& toastPanel()
{
    static QPointer<ToastPanel> panel;
    return panel;
}

// Ceiling of n / 2 for negative n as well (a window narrower than the strip).
int ceilHalf(int n)
{
    return n >= 0 ? (n + 1) / 2 : n / 2;
}

// Where a window's client area starts inside the widget: below the menu bar of a main
// window, whose menu is not part of the client area.
QPoint clientOrigin(QWidget* window)
{
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        QWidget* menu = main->menuWidget();
        if (menu && !menu->isHidden())
            return {0, menu->geometry().bottom() + 1};
    }
    return {0, 0};
}

void applyLook(ToastPanel* panel)
{
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(18, 62, 26)); // colour value 1719826
    palette.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    // A border of 1 in the strip's own colour, without bevel.
    panel->setFrameShape(QFrame::NoFrame);
    panel->setMargin(1);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFont(toastFont());
}

} // namespace

ToastPanel::ToastPanel(QWidget* window) : QLabel(window)
{
    setObjectName(QStringLiteral("ToastPanel"));
    setTextFormat(Qt::PlainText); // messages carry file names and service texts
    m_timer.setInterval(kTimermsgInterval);
    connect(&m_timer, &QTimer::timeout, this, &ToastPanel::TimermsgTimer);
}

ToastPanel* ToastPanel::instance()
{
    return toastPanel().data();
}

void ToastPanel::TimermsgTimer()
{
    if (m_remaining > 0) {
        --m_remaining;
        return;
    }
    m_timer.stop();
    hide();
}

void ShowToast(const QString& text, int seconds, QWidget* window)
{
    if (!window)
        window = QApplication::activeWindow();
    if (!window)
        return;
    if (seconds < 1)
        seconds = 2;
    const int width = MeasureTextWidth(text) + 40;

    QPointer<ToastPanel>& panel = toastPanel();
    if (!panel)
        panel = new ToastPanel(window);
    else if (panel->parentWidget() != window)
        panel->setParent(window);

    const QSize outer = window->frameGeometry().size();
    const QPoint origin = clientOrigin(window);
    panel->setGeometry(origin.x() + ceilHalf(outer.width() - width),
                       origin.y() + ceilHalf(outer.height() - kToastHeight), width, kToastHeight);
    applyLook(panel);
    panel->setText(text);
    panel->show();
    panel->raise();

    panel->m_remaining = seconds;
    if (!panel->m_timer.isActive())
        panel->m_timer.start();
}

void ShowToast(const std::string& utf8Text, int seconds, QWidget* window)
{
    ShowToast(QString::fromStdString(utf8Text), seconds, window);
}

QFont gui::toastFont()
{
    QFont font = QApplication::font();
    font.setPointSize(10);
    // Windows' default font has no Chinese glyphs either; name the usual CJK faces of each
    // platform after it so that measuring and drawing pick the same fallback.
    font.setFamilies({font.family(), QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    return font;
}

int MeasureTextWidth(const QString& text)
{
    return QFontMetrics(toastFont()).horizontalAdvance(text);
}

void gui::showToastOn(QWidget* window, const QString& text, int seconds)
{
    window->setProperty("vhLastToast", text);
    ShowToast(text, seconds, window);
}
