#include "base/myfuns.h"

#include "base/atomic_file.h"

#include "platform/codepage.h"
#include "platform/file_version.h"
#include "platform/shell.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

using namespace base;

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isTrimmed(unsigned char c)
{
    return c <= 32;
}

char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char16_t asciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Byte offset of the first occurrence of `pattern` at or after `from`, letters a-z and A-Z
// folded. Works on UTF-8 directly: ASCII bytes never occur inside a multi-byte sequence, so a
// match of valid UTF-8 always lies on character boundaries.
std::size_t findNoCase(const std::string& text, const std::string& pattern, std::size_t from)
{
    if (pattern.empty() || pattern.size() > text.size())
        return std::string::npos;
    for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < pattern.size() && asciiUpper(text[i + j]) == asciiUpper(pattern[j]))
            ++j;
        if (j == pattern.size())
            return i;
    }
    return std::string::npos;
}

// Decodes one UTF-8 sequence at `i`; returns the code point or -1 (then `len` is 1).
long decodeUtf8(const std::string& s, std::size_t i, std::size_t& len)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80)
        return b0;
    std::size_t need = 0;
    long cp = 0;
    long min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return -1;
    }
    if (i + need >= s.size())
        return -1;
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    len = need + 1;
    return cp;
}

// Delphi-style Copy on 16-bit units: `count` units from 1-based `pos`, clamped to the text.
std::u16string copyUnits(const std::u16string& s, int pos, int count)
{
    if (pos < 1 || pos > static_cast<int>(s.size()) || count <= 0)
        return {};
    return s.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(count));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The platform's integer conversion: optional leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x". Decimal must fit a 32-bit signed integer;
// hexadecimal is a 32-bit pattern (so "$FFFFFFFF" is -1, as with the platform's conversion).
bool parseInteger(const std::string& text, std::int32_t& out)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size())
        return false;
    std::uint64_t value = 0;
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < text.size(); ++i) {
        const int d =
            hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0)
            return false;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        if (value > limit)
            return false;
    }
    auto bits = static_cast<std::uint32_t>(value);
    if (negative)
        bits = 0u - bits;
    out = static_cast<std::int32_t>(bits);
    return true;
}

std::string errnoText(int err)
{
    return std::generic_category().message(err);
}

[[noreturn]] void throwIoError(const char* what, const std::string& path, int err)
{
    throw std::runtime_error(std::string(what) + " \"" + path + "\": " + errnoText(err));
}

// Creates or replaces a file with `bytes`; false when the file cannot be opened for writing
// (errno in `err`), throws when writing to the opened file fails.
bool writeFileBytes(const std::string& path, const std::string& bytes, int& err)
{
    errno = 0;
    std::ofstream out(platform::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        err = errno != 0 ? errno : EIO;
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out.fail())
        throwIoError("Cannot write the file", path, errno != 0 ? errno : EIO);
    return true;
}

// Replaces the whole file or, on failure, leaves the old one as it was.
void writeFileOrThrow(const std::string& path, const std::string& bytes)
{
    const base::WriteResult result = base::writeFileAtomically(path, bytes);
    if (!result.ok())
        throw std::runtime_error("文件\"" + path + "\"未能保存（" + base::writeFailureText(result) +
                                 "），原文件保持不变");
}

std::string pathWithoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

} // namespace

void base::appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string base::utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        const long cp = decodeUtf8(text, i, len);
        if (cp < 0) {
            out += kReplacement;
        } else if (cp >= 0x10000) {
            const long v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string base::utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

int base::textLength(const std::string& text)
{
    return static_cast<int>(utf8ToUtf16(text).size());
}

std::string base::trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimmed(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isTrimmed(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

int PosNoCase(const std::string& pattern, const std::string& text, int start)
{
    const std::u16string p = utf8ToUtf16(pattern);
    const std::u16string t = utf8ToUtf16(text);
    const int plen = static_cast<int>(p.size());
    const int last = static_cast<int>(t.size()) - plen + 1;
    if (start <= 0 || plen == 0 || start > last)
        return 0;
    for (int pos = start; pos <= last; ++pos) {
        int j = 0;
        while (j < plen && asciiUpper(t[pos - 1 + j]) == asciiUpper(p[j]))
            ++j;
        if (j == plen)
            return pos;
    }
    return 0;
}

std::string ReplaceAllNoCase(const std::string& text, const std::string& pattern,
                             const std::string& replacement)
{
    if (pattern.empty())
        return text;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = findNoCase(text, pattern, from)) != std::string::npos;) {
        out.append(text, from, at - from);
        out += replacement;
        from = at + pattern.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string ReplaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement)
{
    if (pattern.empty())
        return text;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(pattern, from)) != std::string::npos;) {
        out.append(text, from, at - from);
        out += replacement;
        from = at + pattern.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string TextBetween(const std::string& text, const std::string& startMarker,
                        const std::string& endMarker)
{
    if (startMarker.empty() || endMarker.empty())
        return {};
    const std::size_t start = text.find(startMarker);
    if (start == std::string::npos)
        return {};
    const std::size_t after = start + startMarker.size();
    const std::size_t end = text.find(endMarker, after);
    if (end == std::string::npos)
        return {};
    return text.substr(after, end - after);
}

std::vector<std::string> SplitText(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    if (!separator.empty()) {
        for (std::size_t at; (at = text.find(separator, from)) != std::string::npos;) {
            parts.push_back(text.substr(from, at - from));
            from = at + separator.size();
        }
    }
    parts.push_back(text.substr(from));
    return parts;
}

std::string SanitizeFileName(const std::string& title)
{
    std::string name = trim(title);
    if (name.empty())
        return name;
    static const char* const removed[] = {"/",  " ", "\t", "*", ",",  "|",  "?", ";",
                                          "\\", "<", ">",  ":", "\"", "\r", "\n"};
    for (const char* r : removed)
        name = ReplaceAllNoCase(name, r, "");
    // No file system accepts the other control characters either.
    std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 32; });
    if (!name.empty() && name.front() == '#')
        name.erase(0, 1);
    const std::size_t hash = name.find('#');
    if (hash != std::string::npos)
        name.erase(hash);
    // Titles come from web pages and become folder names: "." or ".." would leave the folder
    // they are meant to be created in.
    if (name.find_first_not_of('.') == std::string::npos)
        name.clear();
    return name;
}

bool IsWebAddress(const std::string& text)
{
    std::string head = text.substr(0, 8);
    for (char& c : head)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool scheme = head.starts_with("http://") || head.starts_with("https://");
    return scheme && textLength(text) > 10;
}

bool IsInteger(const std::string& text)
{
    std::int32_t value = 0;
    return parseInteger(text, value);
}

std::int32_t base::toIntDef(const std::string& text, std::int32_t fallback)
{
    std::int32_t value = 0;
    return parseInteger(text, value) ? value : fallback;
}

bool IsAllDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string FormatSize(std::int32_t bytes)
{
    // k = bytes / 1024 rounded half to even, in integers (floor division for negatives).
    const std::int64_t b = bytes;
    std::int64_t k = b >= 0 ? b / 1024 : -((-b + 1023) / 1024);
    const std::int64_t rest = b - k * 1024;
    if (rest > 512 || (rest == 512 && (k % 2 != 0)))
        ++k;
    if (k <= 1000)
        return std::to_string(k) + " KB";
    // Hundredths of k / 1024, rounded half up as the two-decimal format does.
    const std::int64_t hundredths = (k * 100 * 2 + 1024) / 2048;
    std::string cents = std::to_string(hundredths % 100);
    if (cents.size() < 2)
        cents.insert(0, "0");
    return std::to_string(hundredths / 100) + "." + cents + " MB";
}

std::uint32_t HexColorToColor(const std::string& text)
{
    const std::string hex = (!text.empty() && text.front() == '#') ? text.substr(1) : text;
    std::uint32_t channels[3] = {0, 0, 0};
    for (std::size_t n = 0; n < 3; ++n) {
        const std::size_t from = n * 2;
        const std::string pair = from < hex.size() ? hex.substr(from, 2) : std::string();
        if (pair.empty())
            throw std::invalid_argument("'" + text + "' is not a valid colour value");
        for (char c : pair) {
            const int d = hexDigit(c);
            if (d < 0)
                throw std::invalid_argument("'" + text + "' is not a valid colour value");
            channels[n] = channels[n] * 16 + static_cast<std::uint32_t>(d);
        }
    }
    return channels[0] + 256 * channels[1] + 65536 * channels[2];
}

bool EnsureFolder(const std::string& path)
{
    if (path.empty())
        return false;
    try {
        const std::filesystem::path folder =
            platform::pathFromUtf8(pathWithoutTrailingSeparators(path));
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            std::filesystem::create_directories(folder, ec);
        return std::filesystem::is_directory(folder, ec);
    } catch (const std::exception&) {
        return false;
    }
}

bool ProbeFolderWritable(const std::string& folder)
{
    int err = 0;
    const std::string bytes = platform::ansiFromUtf8("1and1-aMail\r\n");
    return writeFileBytes(folder + "t1e2s3t4.txt", bytes, err);
}

std::vector<std::string> ListSubfolders(const std::string& folder)
{
    std::vector<std::string> names;
    if (folder.empty())
        return names;
    std::string dir = folder;
    if (dir.back() != PathDelim)
        dir += PathDelim;
    std::error_code ec;
    std::filesystem::directory_iterator it(platform::pathFromUtf8(dir), ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc))
            names.push_back(platform::utf8FromPath(it->path().filename()));
    }
    return names;
}

std::string NextFolderNumber(const std::string& parent, const std::string& dateFormat,
                             const std::string& separator, bool datePrefixed)
{
    const int p = datePrefixed ? textLength(dateFormat) + 1 : 1;
    const std::u16string sep = utf8ToUtf16(separator);
    int largest = 0;
    for (const std::string& name : ListSubfolders(parent)) {
        const std::u16string units = utf8ToUtf16(name);
        const std::u16string number = copyUnits(units, p, 3);
        // A name too short to hold three digits has no number (the empty text would not
        // convert).
        if (number.size() != 3 || copyUnits(units, p + 3, 1) != sep)
            continue;
        const std::string digits = utf16ToUtf8(number);
        if (IsAllDigits(digits))
            largest = std::max(largest, std::stoi(digits));
    }
    const int n = largest + 1;
    const std::string text = std::to_string(n);
    return n < 10 ? "00" + text : n < 100 ? "0" + text : text;
}

void WriteTextFile(const std::string& text, const std::string& path)
{
    writeFileOrThrow(path, platform::ansiFromUtf8(text + "\r\n"));
}

std::string ReadTextFile(const std::string& path, const std::string& separator)
{
    const std::filesystem::path file = platform::pathFromUtf8(path);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return {};
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        throwIoError("Cannot open the file", path, errno != 0 ? errno : EIO);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throwIoError("Cannot read the file", path, errno != 0 ? errno : EIO);
    const std::string text = platform::utf8FromAnsi(bytes);

    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::size_t lineEnd = end;
        if (end != text.size() && lineEnd > from && text[lineEnd - 1] == '\r')
            --lineEnd;
        out.append(text, from, lineEnd - from);
        out += separator;
        from = next;
    }
    return out;
}

void SaveTextUtf8(const std::string& text, const std::string& path)
{
    writeFileOrThrow(path, text);
}

std::string GetFileVersionText(const std::string& path)
{
    return platform::fileVersionText(path);
}

void OpenWithShell(const std::string& target)
{
    platform::openWithShell(target);
}

LocalDateTime base::localNow()
{
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const std::time_t secs = system_clock::to_time_t(time_point_cast<seconds>(now));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                              day{static_cast<unsigned>(tm.tm_mday)}};
    const auto subsecond = now - time_point_cast<seconds>(now);
    return LocalDateTime{sys_days{date}.time_since_epoch() + hours{tm.tm_hour} +
                         minutes{tm.tm_min} + seconds{tm.tm_sec} + subsecond};
}

std::int64_t DateTimeToUnixSeconds(LocalDateTime t)
{
    const std::int64_t ms = t.time_since_epoch().count();
    // Ceiling of ms / 1000, also for times before 1970.
    const std::int64_t secs = ms / 1000 + ((ms % 1000 > 0) ? 1 : 0);
    return secs - 28800;
}

std::string UnixSecondsText(LocalDateTime t)
{
    return std::to_string(DateTimeToUnixSeconds(t));
}

std::string UnixMillisText(LocalDateTime t)
{
    return std::to_string(t.time_since_epoch().count() - 28800000);
}
