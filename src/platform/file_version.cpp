/*
 * Finds the four-part version inside an executable's raw bytes, without asking the operating
 * system. The two format readers share one bounds-checked view, laid over a string in memory or an
 * open stream, so a truncated or malformed file ends in "no version" instead of a read past its
 * end. For PE the way leads through the headers to the section table, then down the resource tree;
 * for ELF it leads through the section headers to the notes. The text functions turn the two words
 * into "a.b.c.d" and back, and the downgrade check joins both halves.
 */
#include "platform/file_version.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// Bounds-checked little/big-endian reads from a file's bytes, held in memory or read from the
// file piece by piece (a large file is never loaded whole); every read that would leave the
// bytes fails instead.
class Bytes
{
public:
    // Neither constructor copies its source, so the string or stream must outlive this object and
    // its copies.
    explicit Bytes(std::string_view data) : m_data(data), m_size(data.size()) {}
    Bytes(std::istream& file, std::uint64_t size) : m_file(&file), m_size(size) {}
    Bytes withOrder(bool bigEndian) const
    {
        Bytes b = *this;
        b.m_big = bigEndian;
        return b;
    }

    std::uint64_t size() const { return m_size; }
    bool has(std::uint64_t offset, std::uint64_t size) const
    {
        // Subtracting avoids the wrap-around that offset + size could suffer: with 100 bytes,
        // offset 96 and size 8, the test is 8 <= 4 and fails.
        return offset <= m_size && size <= m_size - offset;
    }
    // `size` bytes from `offset`, or nullopt when they are not all there.
    std::optional<std::string> slice(std::uint64_t offset, std::uint64_t size) const
    {
        if (!has(offset, size))
            return std::nullopt;
        if (!m_file)
            return std::string(m_data.substr(offset, size));
        std::string out(size, '\0');
        // A failed read leaves the stream's error bits set, and later seeks would fail with them;
        // clearing makes each slice independent of the one before.
        m_file->clear();
        m_file->seekg(static_cast<std::streamoff>(offset));
        m_file->read(out.data(), static_cast<std::streamsize>(size));
        if (!*m_file)
            return std::nullopt;
        return out;
    }
    std::optional<std::uint64_t> read(std::uint64_t offset, unsigned size) const
    {
        const auto raw = slice(offset, size);
        if (!raw)
            return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>((*raw)[i]);
            // The bytes 12 34 give 0x3412 in little-endian order (shifts 0 and 8) and 0x1234 in
            // big-endian order (shifts 8 and 0).
            const unsigned shift = m_big ? 8 * (size - 1 - i) : 8 * i;
            value |= std::uint64_t(byte) << shift;
        }
        return value;
    }
    bool equals(std::uint64_t offset, std::string_view text) const
    {
        const auto raw = slice(offset, text.size());
        return raw && *raw == text;
    }
    // These readers lower ok but do not raise it again, so a caller can chain several reads and
    // test once. A failed read counts as 0 until then.
    std::uint32_t u16(std::uint64_t offset, bool& ok) const { return get(offset, 2, ok); }
    std::uint32_t u32(std::uint64_t offset, bool& ok) const { return get(offset, 4, ok); }
    std::uint64_t u64(std::uint64_t offset, bool& ok) const
    {
        const auto v = read(offset, 8);
        ok = ok && v.has_value();
        return v.value_or(0);
    }

private:
    std::uint32_t get(std::uint64_t offset, unsigned size, bool& ok) const
    {
        const auto v = read(offset, size);
        ok = ok && v.has_value();
        return static_cast<std::uint32_t>(v.value_or(0));
    }

    std::string_view m_data;
    // Null selects m_data as the source; otherwise the bytes come from the stream and m_data stays
    // empty.
    std::istream* m_file = nullptr;
    std::uint64_t m_size = 0;
    bool m_big = false;
};

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr unsigned kResourceDirectoryIndex = 2;
// Must match cmake/version/version_note.c.in.
constexpr char kVersionNoteOwner[] = "Vidharbor";
constexpr std::uint32_t kVersionNoteType = 1;

// parsePeHeaders fills this by position, so the member order must stay in step with the order of
// the reads there.
struct Section
{
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

struct PeImage
{
    std::vector<Section> sections;
    // Stays 0 when the image has no usable resource directory, which versionResource takes as "no
    // version".
    std::uint32_t resourceRva = 0;
    std::uint32_t resourceSize = 0;
};

std::optional<PeImage> parsePeHeaders(const Bytes& b)
{
    bool ok = true;
    if (b.u16(0, ok) != 0x5A4D || !ok) // "MZ"
        return std::nullopt;
    const std::uint32_t pe = b.u32(0x3C, ok);
    if (!ok || b.u32(pe, ok) != 0x00004550 || !ok) // "PE\0\0"
        return std::nullopt;
    // Widened to 64 bits so that a header offset close to 4 GiB cannot wrap round to the start of
    // the file; the offsets derived from it keep that width.
    const std::uint64_t coff = std::uint64_t(pe) + 4;
    const std::uint32_t sectionCount = b.u16(coff + 2, ok);
    const std::uint32_t optionalSize = b.u16(coff + 16, ok);
    const std::uint64_t opt = coff + 20;
    const std::uint32_t magic = b.u16(opt, ok);
    if (!ok)
        return std::nullopt;
    // PE32 and PE32+ differ in where the data directories start.
    std::uint64_t dirCountAt = 0;
    if (magic == 0x10B)
        dirCountAt = opt + 92;
    else if (magic == 0x20B)
        dirCountAt = opt + 108;
    else
        return std::nullopt;
    PeImage image;
    const std::uint32_t dirCount = b.u32(dirCountAt, ok);
    if (!ok)
        return std::nullopt;
    if (dirCount > kResourceDirectoryIndex) {
        const std::uint64_t dir = dirCountAt + 4 + 8 * kResourceDirectoryIndex;
        // The directory count may promise more than the optional header holds, and bytes beyond it
        // belong to the section table. For PE32 the entry lies at opt + 112, so the header must be
        // at least 120 bytes long.
        if (dir + 8 <= opt + optionalSize) {
            image.resourceRva = b.u32(dir, ok);
            image.resourceSize = b.u32(dir + 4, ok);
        }
    }
    // The section table follows the optional header at its declared size, not at a fixed distance;
    // each entry takes 40 bytes.
    const std::uint64_t table = opt + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount && ok; ++i) {
        const std::uint64_t s = table + 40 * std::uint64_t(i);
        Section section{b.u32(s + 12, ok), b.u32(s + 8, ok), b.u32(s + 16, ok), b.u32(s + 20, ok)};
        image.sections.push_back(section);
    }
    if (!ok)
        return std::nullopt;
    return image;
}

// Maps an address in the loaded image to a place in the file. With a section at address 0x2000
// whose data begins at file offset 0x600, the RVA 0x2010 becomes 0x610.
std::optional<std::uint64_t> fileOffsetOfRva(const PeImage& image, std::uint32_t rva)
{
    for (const Section& s : image.sections) {
        const std::uint32_t span = s.virtualSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
            const std::uint32_t delta = rva - s.virtualAddress;
            // A section can be larger in memory than in the file; the loader fills that tail with
            // zeros, so there is no offset to return for it.
            if (delta >= s.rawSize)
                return std::nullopt; // not backed by file data
            return std::uint64_t(s.rawOffset) + delta;
        }
    }
    return std::nullopt;
}

// The offset field of the first entry of a resource directory whose id is wantId (any entry
// when wantId is 0); bit 31 of it tells a subdirectory from a data entry.
std::optional<std::uint32_t> resourceEntry(const Bytes& b, std::uint64_t directory,
                                           std::uint32_t wantId)
{
    bool ok = true;
    // Named entries and numbered ones have separate counts but lie in one continuous array, hence
    // the sum.
    const std::uint32_t count = b.u16(directory + 12, ok) + b.u16(directory + 14, ok);
    for (std::uint32_t i = 0; i < count && ok; ++i) {
        const std::uint64_t entry = directory + 16 + 8 * std::uint64_t(i);
        const std::uint32_t name = b.u32(entry, ok);
        const std::uint32_t target = b.u32(entry + 4, ok);
        // With bit 31 set the field points to a string name, which must not be compared with a
        // numeric id.
        const bool isId = (name & 0x80000000u) == 0;
        if (ok && (wantId == 0 || (isId && name == wantId)))
            return target;
    }
    return std::nullopt;
}

// The VS_VERSIONINFO block: type RT_VERSION, then its first name, then its first language.
std::optional<std::string> versionResource(const Bytes& b, const PeImage& image)
{
    if (image.resourceRva == 0)
        return std::nullopt;
    const auto root = fileOffsetOfRva(image, image.resourceRva);
    if (!root)
        return std::nullopt;
    std::uint64_t directory = *root;
    std::uint32_t target = 0;
    const std::uint32_t levels[3] = {kRtVersion, 0, 0};
    for (int level = 0; level < 3; ++level) {
        const auto entry = resourceEntry(b, directory, levels[level]);
        const bool isDirectory = entry && (*entry & 0x80000000u) != 0;
        // The first two levels must lead to another directory and the third to a data entry. The
        // fixed depth also ends the walk when the offsets form a loop.
        if (!entry || isDirectory != (level < 2))
            return std::nullopt;
        target = *entry & 0x7FFFFFFFu;
        // Offsets within the tree count from the resource root, not from the directory that holds
        // the entry.
        directory = *root + target;
    }
    bool ok = true;
    // Unlike the directories, the data entry gives an RVA, so it has to go through the section
    // table again.
    const std::uint32_t dataRva = b.u32(directory, ok);
    const std::uint32_t dataSize = b.u32(directory + 4, ok);
    const auto data = ok ? fileOffsetOfRva(image, dataRva) : std::nullopt;
    if (!data || !b.has(*data, dataSize))
        return std::nullopt;
    // The block's own length is a 16-bit count: nothing beyond that is read.
    return b.slice(*data, std::min<std::uint32_t>(dataSize, 0xFFFF));
}

// Compares an ASCII key with UTF-16LE text, terminator included, so a longer key with the same
// beginning does not match. "VS_VERSION_INFO" has 15 characters and takes 32 bytes, so from offset
// 6 the block must hold at least 38.
bool keyIs(const std::string& block, std::size_t offset, const char* key)
{
    const std::size_t length = std::strlen(key);
    if (offset + 2 * (length + 1) > block.size())
        return false;
    for (std::size_t i = 0; i <= length; ++i) {
        const char wanted = i < length ? key[i] : '\0';
        if (block[offset + 2 * i] != wanted || block[offset + 2 * i + 1] != '\0')
            return false;
    }
    return true;
}

std::optional<FileVersion> peVersion(const Bytes& b)
{
    const auto image = parsePeHeaders(b);
    const auto block = image ? versionResource(b, *image) : std::nullopt;
    if (!block)
        return std::nullopt;
    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 32 bits,
    // then VS_FIXEDFILEINFO (signature, struct version, file version MS, LS, ...).
    const Bytes v(*block);
    bool ok = true;
    // A VS_FIXEDFILEINFO is 52 bytes long; a smaller value could not hold the fields read below.
    const std::uint32_t valueLength = v.u16(2, ok);
    if (!ok || valueLength < 52 || !keyIs(*block, 6, "VS_VERSION_INFO"))
        return std::nullopt;
    const std::uint64_t fixed = 40; // 6 + 32 bytes of key, aligned to 4
    if (v.u32(fixed, ok) != kFixedFileInfoSignature || !ok)
        return std::nullopt;
    FileVersion version{v.u32(fixed + 8, ok), v.u32(fixed + 12, ok)};
    if (!ok)
        return std::nullopt;
    return version;
}

// Finds the version note by walking the section headers rather than the program headers, so a file
// whose section table was removed yields no version.
std::optional<FileVersion> elfVersion(const Bytes& file)
{
    const auto ident = file.slice(0, 16);
    if (!ident || ident->compare(0, 4,
                                 "\x7f"
                                 "ELF") != 0)
        return std::nullopt;
    // The fifth identification byte gives the class (1 for 32-bit, 2 for 64-bit) and the sixth the
    // byte order (1 for little, 2 for big); other values are refused.
    const bool is64 = (*ident)[4] == 2;
    const bool big = (*ident)[5] == 2;
    if (((*ident)[4] != 1 && !is64) || ((*ident)[5] != 1 && !big))
        return std::nullopt;
    // The identification is read byte by byte; the multi-byte fields need the order it declares,
    // so they go through b and not file.
    const Bytes b = file.withOrder(big);
    bool ok = true;
    const std::uint64_t shoff = is64 ? b.u64(0x28, ok) : b.u32(0x20, ok);
    const std::uint32_t shentsize = b.u16(is64 ? 0x3A : 0x2E, ok);
    const std::uint32_t shnum = b.u16(is64 ? 0x3C : 0x30, ok);
    // Entries larger than the standard size are accepted, because the loop steps by the declared
    // size.
    if (!ok || shentsize < (is64 ? 64u : 40u))
        return std::nullopt;
    constexpr std::uint32_t kShtNote = 7;
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const std::uint64_t sh = shoff + std::uint64_t(shentsize) * i;
        // A failed read gives 0, which also differs from kShtNote, so ok is what tells a broken
        // table from an ordinary section.
        if (b.u32(sh + 4, ok) != kShtNote || !ok) {
            if (!ok)
                return std::nullopt;
            continue;
        }
        const std::uint64_t offset = is64 ? b.u64(sh + 0x18, ok) : b.u32(sh + 0x10, ok);
        const std::uint64_t size = is64 ? b.u64(sh + 0x20, ok) : b.u32(sh + 0x14, ok);
        if (!ok || !b.has(offset, size))
            return std::nullopt;
        // Notes: namesz, descsz, type, name (padded to 4), descriptor (padded to 4).
        std::uint64_t at = offset;
        const std::uint64_t end = offset + size;
        while (at + 12 <= end) {
            const std::uint64_t nameSize = b.u32(at, ok);
            const std::uint64_t descSize = b.u32(at + 4, ok);
            const std::uint32_t type = b.u32(at + 8, ok);
            const std::uint64_t name = at + 12;
            // Adding 3 and clearing the low two bits rounds up to a multiple of 4. The owner name
            // takes 10 bytes with its terminator, padded to 12; with an 8-byte descriptor the next
            // note starts 32 bytes after this one.
            const std::uint64_t desc = name + ((nameSize + 3) & ~std::uint64_t(3));
            const std::uint64_t next = desc + ((descSize + 3) & ~std::uint64_t(3));
            // A note that overruns its section ends the scan of that section, and the following
            // sections are still tried.
            if (!ok || next > end)
                break;
            // sizeof counts the terminating zero, as the note's name size does; strlen would be
            // one short and match nothing.
            if (type == kVersionNoteType && nameSize == sizeof kVersionNoteOwner && descSize == 8 &&
                b.equals(name, std::string_view(kVersionNoteOwner, sizeof kVersionNoteOwner))) {
                return FileVersion{b.u32(desc, ok), b.u32(desc + 4, ok)};
            }
            at = next;
        }
    }
    return std::nullopt;
}

// The order decides nothing for a well-formed file, as the two signatures exclude each other; a PE
// file without a version simply fails the ELF test as well.
std::optional<FileVersion> versionOf(const Bytes& b)
{
    auto version = peVersion(b);
    if (!version)
        version = elfVersion(b);
    return version;
}

} // namespace

std::optional<FileVersion> peFileVersion(const std::string& bytes)
{
    return peVersion(Bytes(bytes));
}

std::optional<FileVersion> elfFileVersion(const std::string& bytes)
{
    return elfVersion(Bytes(bytes));
}

std::string versionText(const FileVersion& version)
{
    return std::to_string(version.ms >> 16) + '.' + std::to_string(version.ms & 0xFFFF) + '.' +
           std::to_string(version.ls >> 16) + '.' + std::to_string(version.ls & 0xFFFF);
}

std::string fileVersionText(const std::string& path)
{
    const std::filesystem::path file = pathFromUtf8(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return {};
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || !in)
        return {}; // unreadable: no version
    // Only the headers and the version's place are read, so a large file costs no memory.
    const auto version = versionOf(Bytes(in, size));
    return version ? versionText(*version) : std::string();
}

std::optional<FileVersion> fileVersionOf(const std::string& bytes)
{
    return versionOf(Bytes(bytes));
}

std::optional<FileVersion> parseVersionText(const std::string& text)
{
    std::uint32_t parts[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != '.'))
            return std::nullopt;
        std::uint32_t value = 0;
        const std::size_t start = at;
        // Five digits at most keep value at 99999 or below, so it cannot overflow before the range
        // test. A sixth digit is left where a dot or the end is expected, and the text is refused.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5)
            value = value * 10 + static_cast<std::uint32_t>(text[at++] - '0');
        if (at == start || value > 0xFFFF)
            return std::nullopt;
        parts[i] = value;
    }
    if (at != text.size())
        return std::nullopt;
    return FileVersion{parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
}

bool versionGoesDown(const std::optional<FileVersion>& offered, const std::string& installedPath)
{
    // A missing or unreadable file gives an empty text, which does not parse, so a first
    // installation does not count as going down. Nor do equal versions.
    const auto installed = parseVersionText(fileVersionText(installedPath));
    return offered && installed && *offered < *installed;
}

} // namespace platform
