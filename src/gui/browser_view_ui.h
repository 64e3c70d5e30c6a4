#pragma once

// The browser's view inside the main window: shows the page as the browser paints it
// (screencast frames, scaled to the widget), keeps the page's viewport at the widget's size,
// and forwards mouse, wheel, keys and text input (IME composition included) to the page.
// While it is out of view it asks for no frames; the page keeps loading and running.

#include <QImage>
#include <QWidget>

#include <memory>

class TChromium;
namespace browser {
struct ScreencastFrame;
}

namespace gui {

class BrowserView : public QWidget
{
    Q_OBJECT

public:
    explicit BrowserView(QWidget* parent);
    ~BrowserView() override;

    // Binds the view to the component (null to unbind); installs the frame handler.
    void setBrowser(TChromium* browser);
    // True while the view is on screen, inside its window's client area.
    bool inView() const;
    const QImage& lastFrame() const { return m_frame; }

    // Thread-safe hand-over of frames from the browser's page thread.
    struct FrameSink;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool focusNextPrevChild(bool next) override;

private:
    void updateScreencast();
    void takeFrame();
    void sendMouse(const char* type, QMouseEvent* e, int clickCount);
    void sendKey(QKeyEvent* e, bool down);

    TChromium* m_browser = nullptr;
    std::shared_ptr<FrameSink> m_sink;
    QImage m_frame;
    bool m_composing = false;
};

} // namespace gui
