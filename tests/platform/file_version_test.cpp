/*
 * Builds small PE images byte by byte and checks the text that fileVersionText reads back from
 * them, then does the same with real programs. buildPe turns a PeShape into bytes through put16
 * and put32, and the first two tests write those bytes to a temporary folder, so the reader works
 * on files as it would in use. Where no version can be read, the expected answer is empty text.
 * The remaining tests read the running test binary, the built programs and a stored Windows
 * executable.
 */
#include "platform/file_version.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using platform::fileVersionText;

namespace {

// Stores the low 16 bits of v, low byte first as PE files need, and grows the buffer with zeros
// when it is too short, so gaps between fields read as zero.
void put16(std::string& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2, '\0');
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

void put32(std::string& b, std::size_t at, std::uint32_t v)
{
    // The low half goes first: 0x00010002 becomes the bytes 02 00 01 00.
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// The defaults give a valid 32-bit image of version 1.0.0.0. The test table fills the fields by
// position, so their order matters.
struct PeShape
{
    bool pe32Plus = false;
    // The high half is the first number and the low half the second: 0x00010002 with a versionLs
    // of 0x00030004 reads as 1.2.3.4.
    std::uint32_t versionMs = 0x00010000;
    std::uint32_t versionLs = 0x00000000;
    std::uint32_t resourceType = 16; // RT_VERSION
    std::uint32_t signature = 0xFEEF04BD;
    bool resourceDirectory = true;
};

// A minimal PE image: DOS stub header, PE headers, one ".rsrc" section holding the
// three-level resource tree (type / name / language) and a VS_VERSIONINFO block.
std::string buildPe(const PeShape& shape)
{
    std::string b(0x200, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, 0x40);
    b.replace(0x40, 4, std::string("PE\0\0", 4));
    const std::size_t coff = 0x44;
    const std::uint32_t optionalSize = shape.pe32Plus ? 0xF0 : 0xE0;
    put16(b, coff, shape.pe32Plus ? 0x8664 : 0x014C);
    put16(b, coff + 2, 1);
    put16(b, coff + 16, optionalSize);
    put16(b, coff + 18, 0x0102);
    const std::size_t opt = coff + 20;
    put16(b, opt, shape.pe32Plus ? 0x20B : 0x10B);
    // Offset of the directory count; the entries themselves start 4 bytes later.
    const std::size_t dirs = opt + (shape.pe32Plus ? 108 : 92);
    put32(b, dirs, 16);
    const std::uint32_t rsrcRva = 0x1000;

    std::string r; // the resource section, RVA 0x1000
    put16(r, 0x0E, 1);
    put32(r, 0x10, shape.resourceType);
    // The high bit marks an offset to another directory. Each directory here is a 16-byte header
    // and one 8-byte entry, so the next two start at 0x18 and 0x30.
    put32(r, 0x14, 0x80000000u | 0x18);
    put16(r, 0x18 + 0x0E, 1);
    put32(r, 0x18 + 0x10, 1);
    put32(r, 0x18 + 0x14, 0x80000000u | 0x30);
    put16(r, 0x30 + 0x0E, 1);
    put32(r, 0x30 + 0x10, 0x0804);
    // Without the high bit the offset leads to a data entry, whose 16 bytes end at 0x58, where the
    // version block begins.
    put32(r, 0x30 + 0x14, 0x48);
    const std::size_t info = 0x58;
    // The data entry holds an RVA, not a section offset: 0x1000 + 0x58 = 0x1058, which the section
    // header maps to file offset 0x258.
    put32(r, 0x48, rsrcRva + info);
    put32(r, 0x4C, 92);
    put16(r, info, 92);
    put16(r, info + 2, 52);
    const std::string key = "VS_VERSION_INFO";
    for (std::size_t i = 0; i < key.size(); ++i)
        put16(r, info + 6 + 2 * i, static_cast<unsigned char>(key[i]));
    // The key ends at 6 + 15 * 2 + 2 = 38, and alignment to 4 puts the fixed info at 40; its 52
    // bytes close the block at 92.
    put32(r, info + 40, shape.signature);
    put32(r, info + 44, 0x00010000);
    put32(r, info + 48, shape.versionMs);
    put32(r, info + 52, shape.versionLs);
    put32(r, info + 56, shape.versionMs); // product version
    put32(r, info + 60, shape.versionLs);
    put32(r, info + 88, 0);
    r.resize(0x200, '\0');

    if (shape.resourceDirectory) {
        // Entry 2 is the resource directory. Left at zero, the section is still in the file but no
        // directory entry points to it.
        put32(b, dirs + 4 + 8 * 2, rsrcRva);
        put32(b, dirs + 4 + 8 * 2 + 4, static_cast<std::uint32_t>(r.size()));
    }
    const std::size_t section = opt + optionalSize;
    b.replace(section, 8, std::string(".rsrc\0\0\0", 8));
    put32(b, section + 8, static_cast<std::uint32_t>(r.size()));
    put32(b, section + 12, rsrcRva);
    put32(b, section + 16, static_cast<std::uint32_t>(r.size()));
    put32(b, section + 20, 0x200);
    put32(b, section + 36, 0x40000040);
    b.resize(0x200, '\0');
    return b + r;
}

} // namespace

TEST(FileVersion, ReadsFixedFileVersionOfPeFiles)
{
    struct Case
    {
        const char* name;
        PeShape shape;
        const char* expected;
    };
    const Case cases[] = {
        {"pe32 1.0.0.0", {}, "1.0.0.0"},
        {"pe32+ 1.2.3.4", {true, 0x00010002, 0x00030004}, "1.2.3.4"},
        {"16-bit parts at their limits", {false, 0xFFFF0000, 0x0000FFFF}, "65535.0.0.65535"},
        {"no version resource", {false, 0x00010000, 0, 3}, ""},
        {"bad fixed-info signature", {false, 0x00010000, 0, 16, 0x12345678}, ""},
        {"no resource directory", {false, 0x00010000, 0, 16, 0xFEEF04BD, false}, ""},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        const auto file = dir.write(std::string(c.name) + ".exe", buildPe(c.shape));
        EXPECT_EQ(fileVersionText(file.string()), c.expected) << c.name;
    }
}

TEST(FileVersion, TruncatedOrForeignFilesGiveEmptyText)
{
    testsupport::TempDir dir;
    const std::string pe = buildPe({});
    // Every cut through the headers, the tree or the version block (which ends 0x58 + 92
    // bytes into the section at file offset 0x200) fails cleanly, never reading past the end.
    const std::size_t blockEnd = 0x200 + 0x58 + 92;
    // With steps of 7 the last cut is at 686, 6 bytes short of blockEnd at 692.
    for (std::size_t size = 0; size < blockEnd; size += 7) {
        const auto file = dir.write("cut.dll", pe.substr(0, size));
        EXPECT_EQ(fileVersionText(file.string()), "") << size;
    }
    // The section header still promises 0x200 bytes, so a shortened file must be readable as long
    // as the version block is whole.
    EXPECT_EQ(fileVersionText(dir.write("cut.dll", pe.substr(0, blockEnd)).string()), "1.0.0.0");
    EXPECT_EQ(fileVersionText(dir.write("text.exe", "just some text").string()), "");
    EXPECT_EQ(fileVersionText(dir.file("missing.exe").string()), "");
    EXPECT_EQ(fileVersionText(dir.path().string()), "");
}

TEST(FileVersion, ReadsOurOwnExecutable)
{
    // Linux: the ELF note; Windows: the VERSIONINFO resource. Both from VersionInfo.cmake.
    EXPECT_EQ(fileVersionText(platform::executablePath()), "1.0.0.0");
}

TEST(FileVersion, BuiltProgramsCarryVersion)
{
    const std::filesystem::path app = std::filesystem::path(VH_BINARY_DIR) / "app";
    int checked = 0;
#ifdef _WIN32
    const char* names[] = {"vidharbor.exe", "update.exe"};
#else
    const char* names[] = {"vidharbor", "update"};
#endif
    for (const char* name : names) {
        if (!std::filesystem::exists(app / name))
            continue;
        EXPECT_EQ(fileVersionText((app / name).string()), "1.0.0.0") << name;
        ++checked;
    }
    // Skips only when neither program exists; one that was built must carry the version.
    if (checked == 0)
        GTEST_SKIP() << "programs not built in " << app;
}

// A real 32-bit program linked by i686-w64-mingw32 with our own VERSIONINFO template
// (cmake/version/version.rc.in) set to 1.2.3.4: what the Windows build produces.
TEST(FileVersion, ReadsAToolchainBuiltWindowsProgram)
{
    const std::string exe = std::string(VH_SOURCE_DIR) + "/tests/platform/data/version_1_2_3_4.exe";
    EXPECT_EQ(fileVersionText(exe), "1.2.3.4");
}
