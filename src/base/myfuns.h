#pragma once

// The shared routines every subsystem calls by name. Texts are UTF-8; where a routine counts
// characters (positions, lengths) it counts 16-bit code units, as the program's text model
// does. Positions are 1-based. Nothing here depends on Qt: ShowToast lives in gui/toast_ui.h,
// delays in session/waits.h.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace base {

// UTF-8 <-> UTF-16. A malformed UTF-8 byte becomes U+FFFD, an unpaired surrogate too.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);
// Appends code point `cp` (at most U+10FFFF, no surrogate) to `out` as UTF-8.
void appendUtf8(std::string& out, char32_t cp);
// The length of a text in 16-bit code units (what the program calls characters).
int textLength(const std::string& text);

// Leading and trailing characters with a code of 32 or less removed.
std::string trim(const std::string& text);

// The value IsInteger accepts; `fallback` when the text is not an integer.
std::int32_t toIntDef(const std::string& text, std::int32_t fallback);

// A reading of the local wall clock, held as if it were a UTC time point.
using LocalDateTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;
LocalDateTime localNow();

// The folder separator of the platform ("\" on Windows, "/" elsewhere).
#ifdef _WIN32
inline constexpr char PathDelim = '\\';
#else
inline constexpr char PathDelim = '/';
#endif

} // namespace base

int PosNoCase(const std::string& pattern, const std::string& text, int start);
std::string ReplaceAllNoCase(const std::string& text, const std::string& pattern,
                             const std::string& replacement);
std::string ReplaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement);
std::string TextBetween(const std::string& text, const std::string& startMarker,
                        const std::string& endMarker);
std::vector<std::string> SplitText(const std::string& text, const std::string& separator);
std::string SanitizeFileName(const std::string& title);
bool IsWebAddress(const std::string& text);
bool IsInteger(const std::string& text);
bool IsAllDigits(const std::string& text);
std::string FormatSize(std::int32_t bytes);
// Throws std::invalid_argument when the text is not hexadecimal.
std::uint32_t HexColorToColor(const std::string& text);

// Folders are texts ending with the folder separator.
bool EnsureFolder(const std::string& path);
bool ProbeFolderWritable(const std::string& folder);
std::vector<std::string> ListSubfolders(const std::string& folder);
std::string NextFolderNumber(const std::string& parent, const std::string& dateFormat,
                             const std::string& separator, bool datePrefixed);

// Text files in the system's ANSI code page; I/O failures throw std::runtime_error.
void WriteTextFile(const std::string& text, const std::string& path);
std::string ReadTextFile(const std::string& path, const std::string& separator);
void SaveTextUtf8(const std::string& text, const std::string& path);

std::string GetFileVersionText(const std::string& path);
void OpenWithShell(const std::string& target);

// Readings of the local wall clock (base::localNow).
std::int64_t DateTimeToUnixSeconds(base::LocalDateTime t);
std::string UnixSecondsText(base::LocalDateTime t);
std::string UnixMillisText(base::LocalDateTime t);
