#pragma once

// Builds 7z archives for the tests with libarchive's writer.

#include <string>
#include <vector>

namespace testsupport {

struct ArchiveItem
{
    enum Kind
    {
        File,
        Folder,
        Symlink
    };
    std::string name;
    std::string content; // file bytes, or the link target
    Kind kind = File;
    int mode = 0644;
};

// Writes the archive; throws std::runtime_error when libarchive fails.
void Write7z(const std::string& path, const std::vector<ArchiveItem>& items);

} // namespace testsupport
