#pragma once

// A flat push button with a coloured face and a white caption in the buttons' font.

#include <QColor>
#include <QFont>
#include <QPushButton>

namespace gui {

// Face colours of the program's buttons (0x00BBGGRR values).
inline constexpr unsigned FaceBlue = 13273922; // RGB(66,139,202)
inline constexpr unsigned FaceTeal = 8951296;  // RGB(0,150,136)
inline constexpr unsigned FaceGreen = 8370311; // RGB(135,184,127)

// A colour from a 0x00BBGGRR value.
QColor colorFromValue(unsigned value);

// "Tahoma" at `pixelSize`, falling back to a CJK-capable sans font where it is missing.
QFont tahomaFont(int pixelSize = 11);
// The windows' default font ("MS Sans Serif" 11 px, with the same fallback).
QFont formFont();

class FlatButton : public QPushButton
{
    Q_OBJECT

public:
    FlatButton(const QString& caption, unsigned faceValue, QWidget* parent = nullptr);
    void setFace(unsigned faceValue);
};

} // namespace gui
