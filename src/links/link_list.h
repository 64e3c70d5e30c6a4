#pragma once

// The link box's text and its commands' rules, without any window. The box's text is held
// as the program handles it: lines each followed by CR LF.

#include <string>
#include <vector>

namespace links {

// How many lines of the box (split at CR LF) contain "http" anywhere (case-sensitive).
int countLinks(const std::string& boxText);

// The address cleanup: every line holding "http://" or "https://" is reduced to its
// addresses, each on a line of its own in the order they stand (a line that begins with its
// address too; one that begins with "http" but no scheme is kept whole); every other line is
// dropped. Each kept line is followed by CR LF.
std::string cleanupAddresses(const std::string& boxText);

// The addresses of a line, in order: each from its scheme ("http://" or "https://") to the
// first blank or character that cannot stand in a web address, or to the end of the line.
std::vector<std::string> addressesInLine(const std::string& line);

// True when the text holds "https://" or "http://" anywhere (the cleanup has work to do).
bool hasWebScheme(const std::string& boxText);

// The first line, trimmed, that begins with "http"; "" when there is none.
std::string firstUrl(const std::string& boxText);

// True when the trimmed box text already contains `address` (case-sensitive); never for an
// empty address.
bool boxContains(const std::string& boxText, const std::string& address);

// Paste: every LF becomes CR LF (literally: an existing CR LF becomes CR CR LF).
std::string pastedText(const std::string& clipboard);

// The saved list to restore at start-up: the lines of `urlFile` joined with CR LF, trimmed,
// when the lines joined without separators are longer than 10 characters; "" otherwise
// (also when the file is missing or cannot be read).
std::string savedLinkBoxText(const std::string& urlFile);

// Conversions between an edit control's plain text (lines separated by LF) and the box text.
std::string linesToBoxText(const std::string& plainText);
std::string boxTextToLines(const std::string& boxText);

} // namespace links
