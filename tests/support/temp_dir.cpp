/*
 * Gives each test its own folder on disk and small helpers to fill it and read results back. The
 * folder is claimed in the constructor and deleted in the destructor, so paths handed out are good
 * only while the object lives. The settings reader builds on the whole-file reader, so an
 * unreadable file gives no lines.
 */
#include "temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace testsupport {

TempDir::TempDir(const std::string& prefix)
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         (prefix + "-" + std::to_string(rd()) + std::to_string(attempt));
        std::error_code ec;
        // False for a folder that already exists, so one in use is not taken over; the next
        // attempt draws a new number.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::dir() const
{
    auto text = m_path.string();
    text += std::filesystem::path::preferred_separator;
    return text;
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const
{
    auto target = m_path / std::filesystem::u8path(name);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << bytes;
    return target;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> keyLines(const std::filesystem::path& file)
{
    std::istringstream in(readFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // getline removes only '\n': "a=1\r\n" arrives as "a=1\r" and is kept as "a=1".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('=') != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

} // namespace testsupport
