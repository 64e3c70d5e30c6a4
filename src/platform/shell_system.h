#pragma once

// The OS's own "open" action (internal to this folder; shell.cpp decides what reaches it).

#include <string>

namespace platform::detail {

bool systemOpen(const std::string& target);

} // namespace platform::detail
