#pragma once

// The boundary between the program's UTF-8 texts and Qt's: every window converts through
// these two.

#include <QString>

#include <string>

inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string ss(const QString& text)
{
    return text.toStdString();
}
