#pragma once

// UTF-8 <-> UTF-16 conversions for the Win32 implementations (internal to this folder).

#include <string>

namespace platform::win {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

} // namespace platform::win
