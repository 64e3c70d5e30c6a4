#include "download/output_layout.h"

#include "base/atomic_file.h"
#include "platform/utf8_path.h"
#include "resolve/site_classification.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>

using namespace download;

namespace {

constexpr std::size_t kNameLimitBytes = 255;

std::string padded(int value, int width)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

std::tm brokenDown(base::LocalDateTime t)
{
    // The reading is held as if it were UTC, so the UTC calendar gives the local fields.
    const std::time_t secs =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    return tm;
}

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool isBlankOrDot(char c)
{
    return c == ' ' || c == '.';
}

// Length of the longest prefix of `text` that ends on a UTF-8 character boundary and is at
// most `limit` bytes.
std::size_t utf8Prefix(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

bool isDeviceName(const std::string& stem)
{
    static const std::array<const char*, 4> plain = {"con", "prn", "aux", "nul"};
    std::string s;
    for (char c : stem)
        s += lower(c);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    for (const char* p : plain)
        if (s == p)
            return true;
    return s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '1' &&
           s[3] <= '9';
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(platform::pathFromUtf8(path), ec);
}

std::string copySuffix(int n)
{
    return n == 1 ? std::string() : " (" + std::to_string(n) + ")";
}

std::string withSeparator(std::string folder)
{
    if (folder.empty() || folder.back() != base::PathDelim)
        folder += base::PathDelim;
    return folder;
}

// A typed save path ends in any number of separators ("/" is one on Windows too), or in
// none: the folders below it are joined with exactly one.
std::string baseFolder(std::string folder)
{
    while (!folder.empty() && (folder.back() == base::PathDelim || folder.back() == '/'))
        folder.pop_back();
    return folder + base::PathDelim;
}

} // namespace

std::string download::defaultSaveRoomPath(const std::string& appDir)
{
    return appDir + "下载" + base::PathDelim;
}

std::string download::formatDateText(const std::string& pattern, base::LocalDateTime t,
                                     const std::string& dateSeparator,
                                     const std::string& timeSeparator)
{
    const std::tm tm = brokenDown(t);
    const auto millis = static_cast<int>(t.time_since_epoch().count() % 1000);
    std::string out;
    char lastCode = 0; // the last letter code seen; "m" after "h" means minutes
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        const char code = lower(c);
        std::size_t run = 1;
        while (i + run < pattern.size() && lower(pattern[i + run]) == code)
            ++run;
        switch (code) {
        case 'y':
            out += run <= 2 ? padded(tm.tm_year % 100, 2) : padded(tm.tm_year + 1900, 4);
            break;
        case 'm':
            if (lastCode == 'h')
                out += padded(tm.tm_min, run >= 2 ? 2 : 1);
            else
                out += padded(tm.tm_mon + 1, run >= 2 ? 2 : 1);
            break;
        case 'd':
            out += padded(tm.tm_mday, run >= 2 ? 2 : 1);
            break;
        case 'h':
            out += padded(tm.tm_hour, run >= 2 ? 2 : 1);
            break;
        case 'n':
            out += padded(tm.tm_min, run >= 2 ? 2 : 1);
            break;
        case 's':
            out += padded(tm.tm_sec, run >= 2 ? 2 : 1);
            break;
        case 'z':
            out += padded(millis, run >= 3 ? 3 : 1);
            break;
        case '/':
            out += dateSeparator;
            run = 1;
            break;
        case ':':
            out += timeSeparator;
            run = 1;
            break;
        case '\'':
        case '"': {
            const std::size_t close = pattern.find(c, i + 1);
            const std::size_t end = close == std::string::npos ? pattern.size() : close;
            out.append(pattern, i + 1, end - i - 1);
            run = (close == std::string::npos ? end : end + 1) - i;
            break;
        }
        default:
            out += c;
            run = 1;
        }
        if (code >= 'a' && code <= 'z')
            lastCode = code;
        i += run;
    }
    return out;
}

std::string download::mendFileName(const std::string& name, std::size_t reservedBytes)
{
    std::string s;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|')
            continue;
        s += c;
    }
    const std::size_t limit = reservedBytes < kNameLimitBytes ? kNameLimitBytes - reservedBytes : 0;
    const auto dropTrailing = [&s] {
        while (!s.empty() && isBlankOrDot(s.back()))
            s.pop_back();
    };
    dropTrailing();
    // Windows reserves a device name even with an extension after it ("nul.txt").
    const std::size_t dot = s.find('.');
    if (isDeviceName(s.substr(0, dot)))
        s.insert(dot == std::string::npos ? s.size() : dot, "_");
    s.resize(utf8Prefix(s, limit));
    dropTrailing();
    return s;
}

std::string download::fallbackTitle(const std::string& siteKey, base::LocalDateTime t)
{
    return (siteKey.empty() ? std::string("item") : siteKey) + "_" +
           formatDateText("yyyymmdd_hhnnss", t);
}

int download::freeCopyNumber(const std::function<bool(int)>& taken)
{
    constexpr int kOneByOne = 4;
    for (int n = 1; n <= kOneByOne; ++n)
        if (!taken(n))
            return n;
    int low = kOneByOne; // taken
    int high = 2 * kOneByOne;
    while (high < std::numeric_limits<int>::max() / 2 && taken(high)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        (taken(middle) ? low : high) = middle;
    }
    return high;
}

std::string download::uniqueFilePath(const std::string& folder, const std::string& base,
                                     const std::string& extension)
{
    const auto candidate = [&](int n) {
        const std::string suffix = copySuffix(n);
        return folder + mendFileName(base, suffix.size() + extension.size()) + suffix + extension;
    };
    return candidate(freeCopyNumber([&](int n) { return fileExists(candidate(n)); }));
}

void download::NameClaims::release(const std::vector<std::string>& paths)
{
    const std::lock_guard lock(m_mutex);
    for (const std::string& path : paths)
        m_paths.erase(path);
}

std::string download::uniqueItemName(const std::vector<NameTarget>& targets,
                                     const std::string& base, NameClaims* claims,
                                     std::vector<std::string>* claimed)
{
    std::size_t longest = 0;
    for (const NameTarget& t : targets)
        longest = std::max(longest, t.extension.size());
    const auto name = [&](int n) {
        const std::string suffix = copySuffix(n);
        return mendFileName(base, suffix.size() + longest) + suffix;
    };
    std::unique_lock<std::mutex> held;
    if (claims)
        held = claims->hold();
    const std::string chosen = name(freeCopyNumber([&](int n) {
        const std::string stem = name(n);
        return std::any_of(targets.begin(), targets.end(), [&](const NameTarget& t) {
            const std::string path = t.folder + stem + t.extension;
            return (claims && claims->has(path)) || fileExists(path);
        });
    }));
    if (claims)
        for (const NameTarget& t : targets) {
            const std::string path = t.folder + chosen + t.extension;
            claims->add(path);
            if (claimed)
                claimed->push_back(path);
        }
    return chosen;
}

bool download::saveFolderWritable(const std::string& folder)
{
    EnsureFolder(folder);
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::pathFromUtf8(folder), ec))
        return false;
    const std::string probe = withSeparator(folder) + ".vidharbor-write-test";
    if (!base::writeFileAtomically(probe, {}).ok())
        return false;
    std::filesystem::remove(platform::pathFromUtf8(probe), ec);
    return true;
}

std::string BuildItemFolder(LayoutOptions& options, const std::string& appDir,
                            const std::string& link, const std::string& title,
                            const std::string& videoid, base::LocalDateTime now)
{
    // A chosen folder that is missing is made again, never swapped for another one: the
    // batch refuses a save path it cannot write before it starts.
    if (options.saveroompath.empty())
        options.saveroompath = defaultSaveRoomPath(appDir);
    EnsureFolder(options.saveroompath);
    std::string folder = baseFolder(options.saveroompath);
    if (options.issitesave) {
        folder += SiteLabelOf(SiteKeyOf(link)) + base::PathDelim;
        EnsureFolder(folder);
    }
    // An empty pattern (the advanced window saves one when its box is cleared) adds no folder.
    // The pattern comes from the configuration file: its text is a folder name like any other.
    if (const std::string date = mendFileName(formatDateText(options.datetype, now));
        options.isdatesave && !date.empty()) {
        folder += date + base::PathDelim;
        EnsureFolder(folder);
    }
    if (const std::string list = mendFileName(options.listFolder); !list.empty()) {
        folder += list + base::PathDelim;
        EnsureFolder(folder);
    }
    const std::string idPart = options.isvideoid ? options.isvideoidstr + videoid : std::string();
    if (options.isddfolder) {
        folder += mendFileName(title + idPart) + base::PathDelim;
        EnsureFolder(folder);
    }
    if (options.isautobh) {
        std::string number =
            NextFolderNumber(folder, options.datetype, options.autobh, options.isautobhpre);
        if (options.isautobhpre)
            number = formatDateText(options.datetype, now) + number;
        folder += mendFileName(number + options.autobh + title + idPart) + base::PathDelim;
    }
    folder = withSeparator(folder);
    EnsureFolder(folder);
    return folder;
}
