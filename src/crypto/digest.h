#pragma once

#include <string>

namespace crypto {

// SHA-256 digests as lower-case hexadecimal text (64 characters).

std::string sha256Hex(const std::string& bytes);

// Empty when the file cannot be read.
std::string sha256FileHex(const std::string& path);

// Compares a digest text with an expected one, ignoring case and surrounding blanks; an
// empty expectation never matches.
bool digestMatches(const std::string& actualHex, const std::string& expectedHex);

} // namespace crypto
