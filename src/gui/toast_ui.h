#pragma once

// The transient message strip through which commands report their outcome.

#include <QLabel>
#include <QTimer>

#include <string>

// One strip for the whole process, created by the first ShowToast and afterwards only moved
// to the window it is shown on and hidden again. Other code may replace the text of the
// showing strip with setText(); that leaves its countdown alone.
class ToastPanel : public QLabel
{
    Q_OBJECT

public:
    // The strip, or nullptr before the first ShowToast (or after its window was destroyed).
    static ToastPanel* instance();

    // Seconds still to show; the strip hides on the tick after this reaches 0.
    int remaining() const { return m_remaining; }
    // The countdown timer (1000 ms).
    QTimer* Timermsg() { return &m_timer; }

    // One tick of the countdown (the timer calls it every second).
    void TimermsgTimer();

private:
    explicit ToastPanel(QWidget* window);
    friend void ShowToast(const QString& text, int seconds, QWidget* window);

    QTimer m_timer;
    int m_remaining = 0;
};

// Shows `text` centred on `window` (the active window when null) for `seconds` seconds, 2
// when `seconds` is less than 1.
void ShowToast(const QString& text, int seconds, QWidget* window);
void ShowToast(const std::string& utf8Text, int seconds, QWidget* window);

namespace gui {

// Shows the message strip centred on `window` for `seconds` (2 when 0). The last text shown
// on a window is kept in its property "vhLastToast".
void showToastOn(QWidget* window, const QString& text, int seconds);

// The font MeasureTextWidth measures with; the strip draws its text in it too.
QFont toastFont();

} // namespace gui

// Width in pixels of `text` in the platform's default font at 10 points (with CJK fallbacks,
// so that Chinese texts measure as they are drawn).
int MeasureTextWidth(const QString& text);
