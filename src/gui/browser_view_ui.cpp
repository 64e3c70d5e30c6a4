#include "gui/browser_view_ui.h"

#include "browser/chromium_browser.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <mutex>

namespace gui {

namespace {

const QEvent::Type FrameArrived = static_cast<QEvent::Type>(QEvent::registerEventType());

int modifiersOf(Qt::KeyboardModifiers m)
{
    int result = 0;
    if (m & Qt::AltModifier)
        result |= 1;
    if (m & Qt::ControlModifier)
        result |= 2;
    if (m & Qt::MetaModifier)
        result |= 4;
    if (m & Qt::ShiftModifier)
        result |= 8;
    return result;
}

const char* buttonName(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton:
        return "left";
    case Qt::RightButton:
        return "right";
    case Qt::MiddleButton:
        return "middle";
    case Qt::BackButton:
        return "back";
    case Qt::ForwardButton:
        return "forward";
    default:
        return "none";
    }
}

int buttonsMask(Qt::MouseButtons b)
{
    int mask = 0;
    if (b & Qt::LeftButton)
        mask |= 1;
    if (b & Qt::RightButton)
        mask |= 2;
    if (b & Qt::MiddleButton)
        mask |= 4;
    return mask;
}

// Keys that edit or move rather than type: their DOM key name and Windows key code.
struct SpecialKey
{
    int qtKey;
    const char* key;
    const char* code;
    int vk;
};

const SpecialKey kSpecialKeys[] = {
    {Qt::Key_Backspace, "Backspace", "Backspace", 8},
    {Qt::Key_Tab, "Tab", "Tab", 9},
    {Qt::Key_Return, "Enter", "Enter", 13},
    {Qt::Key_Enter, "Enter", "NumpadEnter", 13},
    {Qt::Key_Escape, "Escape", "Escape", 27},
    {Qt::Key_PageUp, "PageUp", "PageUp", 33},
    {Qt::Key_PageDown, "PageDown", "PageDown", 34},
    {Qt::Key_End, "End", "End", 35},
    {Qt::Key_Home, "Home", "Home", 36},
    {Qt::Key_Left, "ArrowLeft", "ArrowLeft", 37},
    {Qt::Key_Up, "ArrowUp", "ArrowUp", 38},
    {Qt::Key_Right, "ArrowRight", "ArrowRight", 39},
    {Qt::Key_Down, "ArrowDown", "ArrowDown", 40},
    {Qt::Key_Delete, "Delete", "Delete", 46},
    {Qt::Key_F5, "F5", "F5", 116},
};

const SpecialKey* specialKey(int qtKey)
{
    for (const auto& k : kSpecialKeys) {
        if (k.qtKey == qtKey)
            return &k;
    }
    return nullptr;
}

} // namespace

struct BrowserView::FrameSink
{
    std::mutex mutex;
    BrowserView* view = nullptr; // null once the view has gone
    std::string jpegBase64;
    bool queued = false;
};

BrowserView::BrowserView(QWidget* parent) : QWidget(parent), m_sink(std::make_shared<FrameSink>())
{
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    m_sink->view = this;
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

BrowserView::~BrowserView()
{
    setBrowser(nullptr);
    std::lock_guard lock(m_sink->mutex);
    m_sink->view = nullptr;
}

void BrowserView::setBrowser(TChromium* browser)
{
    if (m_browser) {
        m_browser->SetScreencast(false);
        m_browser->OnScreencastFrame = nullptr;
    }
    m_browser = browser;
    if (!m_browser)
        return;
    // The sink outlives the view: a frame arriving after the view has gone is dropped.
    std::weak_ptr<FrameSink> sink = m_sink;
    m_browser->OnScreencastFrame = [sink](const browser::ScreencastFrame& frame) {
        auto s = sink.lock();
        if (!s)
            return;
        std::lock_guard lock(s->mutex);
        s->jpegBase64 = frame.jpegBase64;
        if (s->view && !s->queued) {
            s->queued = true;
            QCoreApplication::postEvent(s->view, new QEvent(FrameArrived));
        }
    };
    m_browser->SetViewSize(width(), height());
    updateScreencast();
}

bool BrowserView::inView() const
{
    if (!isVisible() || !window() || window()->isMinimized())
        return false;
    const QRect mine(mapTo(window(), QPoint(0, 0)), size());
    return mine.intersects(window()->rect());
}

void BrowserView::updateScreencast()
{
    if (m_browser)
        m_browser->SetScreencast(inView());
}

bool BrowserView::event(QEvent* e)
{
    if (e->type() == FrameArrived) {
        takeFrame();
        return true;
    }
    return QWidget::event(e);
}

void BrowserView::takeFrame()
{
    std::string data;
    {
        std::lock_guard lock(m_sink->mutex);
        data.swap(m_sink->jpegBase64);
        m_sink->queued = false;
    }
    if (data.empty())
        return;
    QImage image;
    if (image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(data)), "JPEG")) {
        m_frame = std::move(image);
        update();
    }
}

bool BrowserView::eventFilter(QObject* watched, QEvent* e)
{
    // The host panel moves into and out of view, and is resized with the window's layout.
    if (watched == parentWidget()) {
        if (e->type() == QEvent::Move)
            updateScreencast();
        else if (e->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, e);
}

void BrowserView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_frame.isNull()) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), m_frame);
}

void BrowserView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (m_browser)
        m_browser->SetViewSize(width(), height());
}

void BrowserView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    updateScreencast();
}

void BrowserView::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    updateScreencast();
}

void BrowserView::sendMouse(const char* type, QMouseEvent* e, int clickCount)
{
    if (!m_browser)
        return;
    const QPointF p = e->position();
    m_browser->SendPageCommand("Input.dispatchMouseEvent",
                               {{"type", type},
                                {"x", p.x()},
                                {"y", p.y()},
                                {"button", buttonName(e->button())},
                                {"buttons", buttonsMask(e->buttons())},
                                {"clickCount", clickCount},
                                {"modifiers", modifiersOf(e->modifiers())}});
}

void BrowserView::mousePressEvent(QMouseEvent* e)
{
    setFocus(Qt::MouseFocusReason);
    sendMouse("mousePressed", e, 1);
}

void BrowserView::mouseReleaseEvent(QMouseEvent* e)
{
    sendMouse("mouseReleased", e, 1);
}

void BrowserView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Qt reports the second press of a double click here; the page counts the clicks.
    sendMouse("mousePressed", e, 2);
}

void BrowserView::mouseMoveEvent(QMouseEvent* e)
{
    sendMouse("mouseMoved", e, 0);
}

void BrowserView::wheelEvent(QWheelEvent* e)
{
    if (!m_browser)
        return;
    // Qt counts 120 per notch, upwards positive; the page scrolls by pixels, downwards positive.
    const QPoint angle = e->angleDelta();
    const QPointF p = e->position();
    m_browser->SendPageCommand("Input.dispatchMouseEvent",
                               {{"type", "mouseWheel"},
                                {"x", p.x()},
                                {"y", p.y()},
                                {"deltaX", -angle.x() * 100.0 / 120.0},
                                {"deltaY", -angle.y() * 100.0 / 120.0},
                                {"modifiers", modifiersOf(e->modifiers())}});
    e->accept();
}

void BrowserView::sendKey(QKeyEvent* e, bool down)
{
    if (!m_browser)
        return;
    const int modifiers = modifiersOf(e->modifiers());
    const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (down && command && e->key() == Qt::Key_V) {
        // The page cannot read this program's clipboard; paste its text as typed text.
        const QString text = QGuiApplication::clipboard()->text();
        if (!text.isEmpty())
            m_browser->SendPageCommand("Input.insertText", {{"text", text.toStdString()}});
        return;
    }
    if (const SpecialKey* k = specialKey(e->key())) {
        browser::Json params = {{"type", down ? "rawKeyDown" : "keyUp"},
                                {"modifiers", modifiers},
                                {"key", k->key},
                                {"code", k->code},
                                {"windowsVirtualKeyCode", k->vk},
                                {"nativeVirtualKeyCode", k->vk}};
        m_browser->SendPageCommand("Input.dispatchKeyEvent", params);
        if (down && k->vk == 13)
            m_browser->SendPageCommand(
                "Input.dispatchKeyEvent",
                {{"type", "char"}, {"text", "\r"}, {"modifiers", modifiers}});
        return;
    }
    const QString text = e->text();
    if (command) {
        // Shortcuts such as select all or copy: the key with its modifiers, no text.
        const int vk = (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) ? e->key() : 0;
        browser::Json params = {{"type", down ? "rawKeyDown" : "keyUp"},
                                {"modifiers", modifiers},
                                {"windowsVirtualKeyCode", vk}};
        if (down && e->key() == Qt::Key_A)
            params["commands"] = browser::Json::array({"selectAll"});
        m_browser->SendPageCommand("Input.dispatchKeyEvent", params);
        return;
    }
    if (down && !text.isEmpty() && text.at(0).isPrint()) {
        m_browser->SendPageCommand("Input.dispatchKeyEvent",
                                   {{"type", "keyDown"},
                                    {"modifiers", modifiers},
                                    {"text", text.toStdString()},
                                    {"unmodifiedText", text.toStdString()},
                                    {"key", text.toStdString()}});
    } else if (!down && !text.isEmpty()) {
        m_browser->SendPageCommand(
            "Input.dispatchKeyEvent",
            {{"type", "keyUp"}, {"modifiers", modifiers}, {"key", text.toStdString()}});
    }
}

void BrowserView::keyPressEvent(QKeyEvent* e)
{
    sendKey(e, true);
    e->accept();
}

void BrowserView::keyReleaseEvent(QKeyEvent* e)
{
    sendKey(e, false);
    e->accept();
}

void BrowserView::inputMethodEvent(QInputMethodEvent* e)
{
    if (!m_browser)
        return;
    if (!e->commitString().isEmpty()) {
        m_browser->SendPageCommand("Input.insertText", {{"text", e->commitString().toStdString()}});
        m_composing = false;
    }
    const QString preedit = e->preeditString();
    if (!preedit.isEmpty() || m_composing) {
        // An empty composition ends the one in progress.
        m_browser->SendPageCommand("Input.imeSetComposition", {{"text", preedit.toStdString()},
                                                               {"selectionStart", preedit.size()},
                                                               {"selectionEnd", preedit.size()}});
        m_composing = !preedit.isEmpty();
    }
    e->accept();
}

QVariant BrowserView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return QRect(width() / 2, height() / 2, 1, 16);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

bool BrowserView::focusNextPrevChild(bool)
{
    // Tab moves between the page's fields, not out of the view.
    return false;
}

} // namespace gui
