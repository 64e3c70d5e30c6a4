#include "platform/file_version.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using platform::fileVersionText;

TEST(FileVersion, ElfNoteIsOurs)
{
    EXPECT_EQ(fileVersionText("/proc/self/exe"), "1.0.0.0");
    // A system program carries no such note.
    EXPECT_EQ(fileVersionText("/bin/sh"), "");
}

TEST(FileVersion, ElfReaderSurvivesTruncation)
{
    const std::string self = testsupport::readFile("/proc/self/exe");
    ASSERT_FALSE(self.empty());
    for (std::size_t size : {std::size_t(0), std::size_t(16), std::size_t(64)})
        EXPECT_FALSE(platform::elfFileVersion(self.substr(0, size)).has_value()) << size;
    // Cut through the section table: either the note is still reached or nothing is found,
    // but never a wrong version.
    for (std::size_t size : {self.size() / 2, self.size() - 100, self.size() - 1}) {
        const auto version = platform::elfFileVersion(self.substr(0, size));
        if (version) {
            EXPECT_EQ(platform::versionText(*version), "1.0.0.0") << size;
        }
    }
}
