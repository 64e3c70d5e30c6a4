#include "gui/flat_button_ui.h"

namespace gui {

QColor colorFromValue(unsigned value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

static QFont fontWithFallback(const QString& family, int pixelSize)
{
    QFont f;
    f.setFamilies({family, QStringLiteral("WenQuanYi Micro Hei"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    f.setPixelSize(pixelSize);
    return f;
}

QFont tahomaFont(int pixelSize)
{
    return fontWithFallback(QStringLiteral("Tahoma"), pixelSize);
}

QFont formFont()
{
    return fontWithFallback(QStringLiteral("MS Sans Serif"), 11);
}

FlatButton::FlatButton(const QString& caption, unsigned faceValue, QWidget* parent)
    : QPushButton(caption, parent)
{
    setFont(tahomaFont(11));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setFace(faceValue);
}

void FlatButton::setFace(unsigned faceValue)
{
    const QColor face = colorFromValue(faceValue);
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none; "
                                 "padding: 0px; }"
                                 "QPushButton:hover { background-color: %2; }"
                                 "QPushButton:pressed { background-color: %3; }"
                                 "QPushButton:disabled { background-color: %4; color: #e8e8e8; }")
                      .arg(face.name(), face.lighter(112).name(), face.darker(115).name(),
                           face.lighter(135).name()));
}

} // namespace gui
