#include "base/config_store.h"

#include "base/atomic_file.h"

#include "base/myfuns.h"
#include "platform/codepage.h"
#include "platform/utf8_path.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace base {

namespace {

const std::string kUtf8Bom = "\xEF\xBB\xBF";

// The file as lines, with what is needed to write it back the way it was laid out.
struct IniText
{
    std::vector<std::string> lines;
    bool utf8 = false; // began with a UTF-8 byte order mark: UTF-8, written back as such
    std::string eol = "\r\n";
};

std::string trimBlanks(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

bool equalNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        if (up(a[i]) != up(b[i]))
            return false;
    }
    return true;
}

// The section name of a header line ("[name]"), or nothing.
std::optional<std::string> sectionOf(const std::string& line)
{
    const std::string t = trimBlanks(line);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    const auto close = t.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return trimBlanks(t.substr(1, close - 1));
}

bool isComment(const std::string& line)
{
    const std::string t = trimBlanks(line);
    return !t.empty() && t.front() == ';';
}

// The key of a "key=value" line, or nothing.
std::optional<std::string> keyOf(const std::string& line)
{
    if (isComment(line) || sectionOf(line))
        return std::nullopt;
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    return trimBlanks(line.substr(0, eq));
}

std::string errnoText(int err)
{
    return std::generic_category().message(err != 0 ? err : EIO);
}

// Reads the file; nothing when it does not exist. Throws when it exists but cannot be read,
// so that a write never replaces content it could not see.
std::optional<IniText> loadIni(const std::string& path)
{
    const auto file = platform::pathFromUtf8(path);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return std::nullopt;
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open() || !std::filesystem::is_regular_file(file, ec))
        throw std::runtime_error("Cannot read the settings file \"" + path +
                                 "\": " + errnoText(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("Cannot read the settings file \"" + path +
                                 "\": " + errnoText(errno));

    IniText ini;
    // A file saved by an editor as UTF-8 with a byte order mark is read and kept as UTF-8
    // whatever the code page.
    ini.utf8 = bytes.starts_with(kUtf8Bom);
    const std::string text =
        ini.utf8 ? bytes.substr(kUtf8Bom.size()) : platform::utf8FromAnsi(bytes);
    const auto firstLf = text.find('\n');
    if (firstLf != std::string::npos && (firstLf == 0 || text[firstLf - 1] != '\r'))
        ini.eol = "\n";
    std::size_t from = 0;
    while (from < text.size()) {
        auto end = text.find('\n', from);
        const auto next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        auto lineEnd = end;
        if (lineEnd > from && text[lineEnd - 1] == '\r')
            --lineEnd;
        ini.lines.push_back(text.substr(from, lineEnd - from));
        from = next;
    }
    return ini;
}

// Index of the section's header line, or nothing.
std::optional<std::size_t> findSection(const IniText& ini, const std::string& section)
{
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        const auto name = sectionOf(ini.lines[i]);
        if (name && equalNoCase(*name, section))
            return i;
    }
    return std::nullopt;
}

// One past the last line of the section that starts at `header`.
std::size_t sectionEnd(const IniText& ini, std::size_t header)
{
    std::size_t i = header + 1;
    while (i < ini.lines.size() && !sectionOf(ini.lines[i]))
        ++i;
    return i;
}

std::optional<std::size_t> findKey(const IniText& ini, std::size_t header, const std::string& key)
{
    const std::size_t end = sectionEnd(ini, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const auto k = keyOf(ini.lines[i]);
        if (k && equalNoCase(*k, key))
            return i;
    }
    return std::nullopt;
}

// Replaces the file's content. The new text goes to a sibling file first and then takes the
// file's place, so a full disk cannot leave a half-written settings file behind; when no
// sibling can be made the old file stays as it is. The file's own write permission is
// honoured (a read-only settings file is not replaced).
void saveIni(const std::string& path, const IniText& ini)
{
    std::string text;
    for (const std::string& line : ini.lines)
        text += line + ini.eol;
    const std::string bytes = ini.utf8 ? kUtf8Bom + text : platform::ansiFromUtf8(text);

    const auto file = platform::pathFromUtf8(path);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        errno = 0;
        std::ofstream probe(file, std::ios::binary | std::ios::app);
        if (!probe.is_open())
            throw std::runtime_error(
                "设置文件\"" + path + "\"未能保存（" +
                base::writeFailureText({base::WriteStep::Create, {}, errno != 0 ? errno : EACCES}) +
                "），原设置保持不变");
    }
    const base::WriteResult result = base::writeFileAtomically(path, bytes);
    if (!result.ok())
        throw std::runtime_error("设置文件\"" + path + "\"未能保存（" +
                                 base::writeFailureText(result) + "），原设置保持不变");
}

void checkSingleLine(const std::string& what, const std::string& text)
{
    if (text.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error("Cannot write the settings file: the " + what +
                                 " holds a line break");
}

} // namespace

ConfigStore::ConfigStore(std::string path) : m_path(std::move(path)) {}

std::string ConfigStore::readString(const std::string& section, const std::string& key,
                                    const std::string& def) const
{
    std::optional<IniText> ini;
    try {
        ini = loadIni(m_path);
    } catch (const std::exception&) {
        return def;
    }
    if (!ini)
        return def;
    const auto header = findSection(*ini, section);
    if (!header)
        return def;
    const auto line = findKey(*ini, *header, key);
    if (!line)
        return def;
    const std::string& text = ini->lines[*line];
    return trimBlanks(text.substr(text.find('=') + 1));
}

int ConfigStore::readInteger(const std::string& section, const std::string& key, int def) const
{
    return toIntDef(readString(section, key, std::string()), def);
}

void ConfigStore::writeString(const std::string& section, const std::string& key,
                              const std::string& value)
{
    checkSingleLine("section name", section);
    checkSingleLine("key \"" + key + "\"", key);
    checkSingleLine("value of \"" + key + "\"", value);
    if (key.empty() || key.find('=') != std::string::npos)
        throw std::runtime_error("Cannot write the settings file: \"" + key +
                                 "\" is not a valid key");

    IniText ini = loadIni(m_path).value_or(IniText{});
    const std::string entry = key + "=" + value;
    const auto header = findSection(ini, section);
    if (!header) {
        ini.lines.push_back("[" + section + "]");
        ini.lines.push_back(entry);
    } else if (const auto line = findKey(ini, *header, key)) {
        ini.lines[*line] = entry;
    } else {
        // After the section's last key, ahead of the blank lines and comments that usually
        // introduce the next section.
        std::size_t at = *header + 1;
        const std::size_t end = sectionEnd(ini, *header);
        for (std::size_t i = *header + 1; i < end; ++i) {
            if (keyOf(ini.lines[i]))
                at = i + 1;
        }
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
    saveIni(m_path, ini);
}

void ConfigStore::writeInteger(const std::string& section, const std::string& key, int value)
{
    writeString(section, key, std::to_string(value));
}

} // namespace base
