/*
 * Checks reading and in-place rewriting of an INI-style settings file. The tests put bytes into a
 * temporary folder, let a ConfigStore read or change them, then compare single values or the whole
 * file byte for byte. kMixed is the shared sample of untidy content; ansi() and viaAnsi() turn an
 * expected text into what the disk or a round trip through the code page gives, so the
 * expectations follow the machine's code page. Several tests read through the same store after
 * writing, so a store has to see its own changes.
 */
#include "base/config_store.h"
#include "base/myfuns.h"
#include "platform/codepage.h"
#include "platform/utf8_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using namespace std::string_literals;

namespace {

// The settings file is in the ANSI code page: what a text looks like on disk, and what of it
// survives the trip (all of it where the code page is UTF-8).
std::string ansi(const std::string& utf8)
{
    return platform::ansiFromUtf8(utf8);
}
// Characters the code page lacks are lost on the way out, so values read back are compared with
// this result and not with the original literal.
std::string viaAnsi(const std::string& utf8)
{
    return platform::utf8FromAnsi(ansi(utf8));
}

// A settings file as people leave them: comments, blank lines, other sections, odd spacing
// and letter case, LF line ends, a line that is no key at all.
const char* const kMixed = "; written by hand\n"
                           "[Other]\n"
                           "saveroompath=/elsewhere/\n"
                           "\n"
                           "[conf]\n"
                           "  Cjtime = 12 \n"
                           "; the folder\n"
                           "saveroompath=/data/下载/\n"
                           "isaudio=0x1F\n"
                           "iscover=$10\n"
                           "isfailert=abc\n"
                           "istest=\n"
                           "just some text\n"
                           "datetype=yyyy=mm\n"
                           "\n"
                           "[Tail]\n"
                           "k=v\n";

TEST(ConfigStore, MissingFileSectionOrKeyGivesTheDefault)
{
    TempDir dir;
    // Nothing has created this file. A store may be built on a missing path, and reads then fall
    // back to the default without an error.
    const base::ConfigStore missing(dir.dir() + "config.ini");
    EXPECT_EQ(missing.readString("Conf", "saveroompath", "def"), "def");
    EXPECT_EQ(missing.readInteger("Conf", "cjtime", 7), 7);

    const base::ConfigStore store(dir.write("c.ini", ansi(kMixed)).string());
    EXPECT_EQ(store.readString("Nope", "saveroompath", "def"), "def");
    EXPECT_EQ(store.readString("Conf", "nokey", "def"), "def");
    EXPECT_EQ(store.readInteger("Conf", "nokey", -3), -3);
    // The sample holds this very text as a line, but without "=" it is no key, so the default
    // comes back.
    EXPECT_EQ(store.readString("Conf", "just some text", "def"), "def");
}

TEST(ConfigStore, ReadsValuesOfTheRightSection)
{
    TempDir dir;
    const base::ConfigStore store(dir.write("c.ini", ansi(kMixed)).string());
    struct Case
    {
        const char* key;
        int def;
        int expected;
    };
    // For the hex rows, 0x1F is 1 * 16 + 15 = 31 and $10 is 16. An unparsable or empty value gives
    // the caller's default, as a missing key does.
    const Case integers[] = {
        {"cjtime", 0, 12},   // key letter case and blanks around key and value ignored
        {"isaudio", 1, 31},  // 0x hex
        {"iscover", 1, 16},  // $ hex
        {"isfailert", 1, 1}, // unparsable
        {"istest", 5, 5},    // empty
    };
    for (const Case& c : integers)
        EXPECT_EQ(store.readInteger("Conf", c.key, c.def), c.expected) << c.key;
    EXPECT_EQ(store.readString("Conf", "saveroompath", ""), viaAnsi("/data/下载/"));
    // The header in the file is "[conf]", so section names match regardless of letter case too.
    EXPECT_EQ(store.readString("CONF", "datetype", ""), "yyyy=mm"); // split at the first "="
    // The same key stands in two sections with different values; a search that ignored the headers
    // would return this one for Conf as well, since it comes first.
    EXPECT_EQ(store.readString("Other", "saveroompath", ""), "/elsewhere/");
    EXPECT_EQ(store.readString("Tail", "k", ""), "v");
}

TEST(ConfigStore, FirstWriteCreatesFileAndSection)
{
    TempDir dir;
    const std::string path = dir.dir() + "config.ini";
    base::ConfigStore store(path);
    store.writeString("Conf", "saveroompath", "D:\\视频\\");
    store.writeInteger("Conf", "cjtime", -5);
    // A file that starts out empty gets CRLF line ends, and the section and keys are spelled as
    // the caller passed them.
    EXPECT_EQ(readFile(path), ansi("[Conf]\r\nsaveroompath=D:\\视频\\\r\ncjtime=-5\r\n"));
    EXPECT_EQ(store.readString("Conf", "saveroompath", ""), viaAnsi("D:\\视频\\"));
    EXPECT_EQ(store.readInteger("Conf", "cjtime", 0), -5);
}

TEST(ConfigStore, WritesUpdateTheirKeyInPlaceAndKeepEverythingElse)
{
    TempDir dir;
    const auto path = dir.write("c.ini", ansi(kMixed));
    base::ConfigStore store(path.string());
    store.writeString("Conf", "saveroompath", "/new/");
    // The old line is "  Cjtime = 12 ". The whole line is replaced, so its blanks go and the key
    // takes the caller's spelling: "cjtime=3". The LF line ends of the file are kept, also for
    // added lines.
    store.writeInteger("Conf", "cjtime", 3);
    store.writeInteger("Conf", "isgpu", 1);    // new key: after the section's last key
    store.writeString("Fresh", "a", "b");      // new section: at the end
    store.writeString("Conf", "datetype", ""); // an empty value stays a key
    const std::string expected = "; written by hand\n"
                                 "[Other]\n"
                                 "saveroompath=/elsewhere/\n"
                                 "\n"
                                 "[conf]\n"
                                 "cjtime=3\n"
                                 "; the folder\n"
                                 "saveroompath=/new/\n"
                                 "isaudio=0x1F\n"
                                 "iscover=$10\n"
                                 "isfailert=abc\n"
                                 "istest=\n"
                                 "just some text\n"
                                 "datetype=\n"
                                 "isgpu=1\n"
                                 "\n"
                                 "[Tail]\n"
                                 "k=v\n"
                                 "[Fresh]\n"
                                 "a=b\n";
    EXPECT_EQ(readFile(path), ansi(expected));
    // An empty string is a value for readString, so "x" is not used, whereas readInteger treats an
    // empty value as absent.
    EXPECT_EQ(store.readString("Conf", "datetype", "x"), "");
}

TEST(ConfigStore, AFileWithAByteOrderMarkStaysUtf8)
{
    TempDir dir;
    // The last line has no line end here; the rewritten file below has one. The new key goes
    // directly after istest, ahead of the blank line that closes the section.
    const auto path = dir.write("c.ini", "\xEF\xBB\xBF[Conf]\r\nistest=1\r\n\r\n[B]\r\nx=抖音");
    base::ConfigStore store(path.string());
    EXPECT_EQ(store.readInteger("Conf", "istest", 0), 1); // the mark is not part of the header
    EXPECT_EQ(store.readString("B", "x", ""), "抖音");    // whatever the code page
    store.writeInteger("Conf", "istest", 0);
    store.writeString("Conf", "saveroompath", "/视频/");
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBF[Conf]\r\nistest=0\r\nsaveroompath=/视频/\r\n\r\n"
                              "[B]\r\nx=抖音\r\n");
}

TEST(ConfigStore, OnlyTheFirstOfDuplicatedKeysAndSectionsCounts)
{
    TempDir dir;
    const auto path = dir.write("c.ini", "[Conf]\nk=1\nk=2\n[Conf]\nj=3\n");
    base::ConfigStore store(path.string());
    EXPECT_EQ(store.readInteger("Conf", "k", 0), 1);
    // The key j exists, but in the second [Conf] block, which is not searched.
    EXPECT_EQ(store.readInteger("Conf", "j", 0), 0);
    store.writeInteger("Conf", "k", 9);
    // The write changes the line that reads use, the first k. Changing the later one would leave
    // reads returning the old 1.
    EXPECT_EQ(readFile(path), "[Conf]\nk=9\nk=2\n[Conf]\nj=3\n");
}

TEST(ConfigStore, OddContentReadsAsDefaults)
{
    TempDir dir;
    // The s suffix makes a std::string of full length; a plain literal would end at its leading
    // zero byte. The first line is no valid header, so the section starts at the later "[Conf]",
    // where "k" has no "=".
    const std::string odd = "\0\x01[Conf\n=novalue\n[Conf]\n=x\nk\n\xff\xfe=1\n"s;
    const auto path = dir.write("c.ini", odd);
    base::ConfigStore store(path.string());
    EXPECT_EQ(store.readString("Conf", "k", "def"), "def");
    store.writeInteger("Conf", "k", 2);
    EXPECT_EQ(store.readInteger("Conf", "k", 0), 2);
    // The unreadable lines are still there.
    EXPECT_NE(readFile(path).find("\0\x01[Conf\n=novalue\n"s), std::string::npos);
}

TEST(ConfigStore, FailedWritesThrowAndChangeNothing)
{
    TempDir dir;
    dir.write("file", "x");
    // The path runs through a regular file, so no folder can be made there and the write fails on
    // every platform, even for an administrator.
    const std::string underFile = dir.dir() + "file" + base::PathDelim + "config.ini";
    base::ConfigStore noFolder(underFile);
    try {
        noFolder.writeInteger("Conf", "cjtime", 1);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The message has to contain the full path, so that a user can tell which file could not
        // be written.
        EXPECT_NE(std::string(e.what()).find(underFile), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(platform::pathFromUtf8(underFile)));

    // Here the parent is fine but the name itself is taken by a folder.
    fs::create_directory(dir.path() / "folder.ini");
    EXPECT_THROW(base::ConfigStore(dir.dir() + "folder.ini").writeString("Conf", "k", "v"),
                 std::runtime_error);

    const auto path = dir.write("c.ini", ansi(kMixed));
    base::ConfigStore store(path.string());
    // A line break in a value would turn the rest of it into keys of its own.
    EXPECT_THROW(store.writeString("Conf", "saveroompath", "/a/\nistest=1"), std::runtime_error);
    // Lines are split at the first "=", so this would be written as "a=b=1" and read back as key a
    // with value "b=1".
    EXPECT_THROW(store.writeString("Conf", "a=b", "1"), std::runtime_error);
    EXPECT_EQ(readFile(path), ansi(kMixed));
}

#ifndef _WIN32 // POSIX permission bits
TEST(ConfigStore, ReadOnlyFileIsNotReplaced)
{
    // Permission bits do not stop root, so the expected exception would not come.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    TempDir dir;
    const auto path = dir.write("c.ini", "[Conf]\nk=1\n");
    fs::permissions(path, fs::perms::owner_read);
    // A writer that swaps in a new file could get past the read-only bit, since renaming needs
    // rights on the folder, not on the file. The store must refuse instead.
    EXPECT_THROW(base::ConfigStore(path.string()).writeInteger("Conf", "k", 2), std::runtime_error);
    EXPECT_EQ(readFile(path), "[Conf]\nk=1\n");
}

TEST(ConfigStore, KeepsTheFilePermissions)
{
    TempDir dir;
    const auto path = dir.write("c.ini", "[Conf]\nk=1\n");
    // Mode 0640 differs from the usual 0644 of a new file, so permissions that were not carried
    // over would show.
    const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(path, perms);
    base::ConfigStore(path.string()).writeInteger("Conf", "k", 2);
    EXPECT_EQ(fs::status(path).permissions(), perms);
    // Checks that no sibling with the suffix ".new" remains after a successful write.
    EXPECT_FALSE(fs::exists(path.string() + ".new"));
}

#endif

} // namespace
