#pragma once

// Whether any process opens or reads some files while a test runs, seen through inotify, so a
// test can show that content handed to the program never made it touch a local file.

#include <filesystem>
#include <vector>

namespace testsupport {

class FileAccessWatch
{
public:
    explicit FileAccessWatch(const std::vector<std::filesystem::path>& files);
    ~FileAccessWatch();
    FileAccessWatch(const FileAccessWatch&) = delete;
    FileAccessWatch& operator=(const FileAccessWatch&) = delete;

    bool valid() const { return m_fd >= 0; }
    // True when one of the files was opened or read since the watch began or the last call.
    bool touched();

private:
    int m_fd = -1;
};

} // namespace testsupport
