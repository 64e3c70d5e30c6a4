#pragma once

// The settings file: a Windows-style INI text (sections in brackets, key=value lines) in the
// system's ANSI code page. Reads never fail: a missing file, section or key, or an integer
// that does not parse, gives the caller's default. Every write rewrites just its own key in
// the existing file, keeping every other line (keys, sections, comments, their order).

#include <string>

namespace base {

class ConfigStore
{
public:
    explicit ConfigStore(std::string path);

    const std::string& path() const { return m_path; }

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // Decimal, or hexadecimal after "0x" or "$"; anything else gives `def`.
    int readInteger(const std::string& section, const std::string& key, int def) const;

    // Creates the file and the section when missing. Throws std::runtime_error with a message
    // naming the file when it cannot be written (or holds a line break in key or value).
    void writeString(const std::string& section, const std::string& key, const std::string& value);
    void writeInteger(const std::string& section, const std::string& key, int value);

private:
    std::string m_path;
};

} // namespace base
