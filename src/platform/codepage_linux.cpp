#include "platform/codepage.h"

namespace platform {

// The system encoding here is UTF-8, so the program's texts are already in it.
std::string ansiFromUtf8(const std::string& utf8)
{
    return utf8;
}

std::string utf8FromAnsi(const std::string& ansi)
{
    return ansi;
}

} // namespace platform
