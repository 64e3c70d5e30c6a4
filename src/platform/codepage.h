#pragma once

#include <string>

namespace platform {

// Conversions between UTF-8 and the system's ANSI code page, the encoding of the program's
// text files. On Windows that is CP_ACP; elsewhere the system encoding is UTF-8 and both are
// the identity. Characters the code page cannot hold become the code page's default character.
std::string ansiFromUtf8(const std::string& utf8);
std::string utf8FromAnsi(const std::string& ansi);

} // namespace platform
