#pragma once

#include <string>

namespace testsupport {

// gzip of the bytes (for Content-Encoding: gzip answers).
std::string Gzip(const std::string& bytes);

} // namespace testsupport
