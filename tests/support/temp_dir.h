#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. path() has no trailing separator; dir() has one, as the program's own
// folder texts do.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "vh-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string dir() const;
    std::filesystem::path file(const std::string& name) const { return m_path / name; }

    // Writes bytes to a file below the folder (creating parent folders) and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The "key=value" lines of a settings file, in file order, without their line ends.
std::vector<std::string> keyLines(const std::filesystem::path& file);

} // namespace testsupport
