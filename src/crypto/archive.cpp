#include "crypto/archive.h"

#include "platform/utf8_path.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace crypto {

namespace fs = std::filesystem;

namespace {

struct ReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;

std::string libraryError(archive* a, const std::string& what)
{
    const char* text = archive_error_string(a);
    return what + ": " + (text ? text : "unknown error");
}

const char* entryPath(archive_entry* entry)
{
    const char* utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? utf8 : archive_entry_pathname(entry);
}

fs::path entryName(archive_entry* entry)
{
    return platform::pathFromUtf8(entryPath(entry)).lexically_normal();
}

// Points the entry (and a hard link's target) at its place below the folder.
void relocate(archive_entry* entry, const fs::path& place)
{
#ifdef _WIN32
    archive_entry_copy_pathname_w(entry, place.wstring().c_str());
#else
    archive_entry_copy_pathname(entry, place.c_str());
#endif
}

// A relative path that stays below its base: not absolute, no root name, no "..".
bool staysInside(const fs::path& relative)
{
    if (relative.empty() || relative.is_absolute() || relative.has_root_name() ||
        relative.has_root_directory())
        return false;
    for (const auto& part : relative) {
        if (part == "..")
            return false;
    }
    return true;
}

// Where a symbolic link's target lands, relative to the extraction folder.
bool linkStaysInside(const fs::path& entry, const fs::path& target)
{
    if (target.empty() || target.is_absolute() || target.has_root_name() ||
        target.has_root_directory())
        return false;
    int depth = 0;
    for (const auto& part : entry.parent_path() / target) {
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

Reader openArchive(const std::string& path, std::string& error)
{
    Reader reader(archive_read_new());
    archive_read_support_format_7zip(reader.get());
    // The narrow form would read the name in the ANSI code page on Windows.
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(
        reader.get(), platform::pathFromUtf8(path).wstring().c_str(), 1 << 16);
#else
    const int opened = archive_read_open_filename(reader.get(), path.c_str(), 1 << 16);
#endif
    if (opened != ARCHIVE_OK) {
        error = libraryError(reader.get(), "cannot open archive " + path);
        return nullptr;
    }
    return reader;
}

std::string checkEntry(archive_entry* entry)
{
    const fs::path name = entryName(entry);
    const std::string shown = entryPath(entry);
    if (!staysInside(name))
        return "archive entry leaves the target folder: " + shown;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        break;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink_utf8(entry);
        if (!target)
            target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(name, platform::pathFromUtf8(target)))
            return "archive link points outside the target folder: " + shown;
        break;
    }
    default:
        return "archive entry of an unsupported kind: " + shown;
    }
    // A hard link names another entry of the archive.
    if (const char* hard = archive_entry_hardlink(entry)) {
        if (!staysInside(platform::pathFromUtf8(hard).lexically_normal()))
            return "archive link points outside the target folder: " + shown;
    }
    return {};
}

std::string checkAll(const std::string& archivePath)
{
    std::string error;
    Reader reader = openArchive(archivePath, error);
    if (!reader)
        return error;
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (std::string bad = checkEntry(entry); !bad.empty())
            return bad;
    }
    if (r != ARCHIVE_EOF)
        return libraryError(reader.get(), "cannot read archive " + archivePath);
    return {};
}

std::string copyData(archive* reader, archive* writer)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return {};
        if (r != ARCHIVE_OK)
            return libraryError(reader, "cannot read archive data");
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return libraryError(writer, "cannot write file");
    }
}

std::string extractAll(const std::string& archivePath, const fs::path& root)
{
    std::string error;
    Reader reader = openArchive(archivePath, error);
    if (!reader)
        return error;
    Writer writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());

    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // Checked again here: the archive could have changed since the first pass.
        if (std::string bad = checkEntry(entry); !bad.empty())
            return bad;
        const fs::path name = entryName(entry);
        relocate(entry, root / name);
        if (const char* hard = archive_entry_hardlink(entry)) {
            const fs::path target = root / platform::pathFromUtf8(hard).lexically_normal();
#ifdef _WIN32
            archive_entry_copy_hardlink_w(entry, target.wstring().c_str());
#else
            archive_entry_copy_hardlink(entry, target.c_str());
#endif
        }
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return libraryError(writer.get(), "cannot create " + (root / name).string());
        if (archive_entry_size(entry) > 0) {
            if (std::string bad = copyData(reader.get(), writer.get()); !bad.empty())
                return bad;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return libraryError(writer.get(), "cannot finish " + (root / name).string());
    }
    if (r != ARCHIVE_EOF)
        return libraryError(reader.get(), "cannot read archive " + archivePath);
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return libraryError(writer.get(), "cannot finish extraction");
    return {};
}

} // namespace

std::string extract7z(const std::string& archivePath, const std::string& folder)
{
    if (std::string bad = checkAll(archivePath); !bad.empty())
        return bad;
    // Entries are written below the folder's resolved path, so that a link among the folder's
    // own parents does not count as a link inside the archive.
    std::error_code ec;
    fs::create_directories(platform::pathFromUtf8(folder), ec);
    const fs::path root = fs::canonical(platform::pathFromUtf8(folder), ec);
    if (ec || !fs::is_directory(root))
        return "cannot create folder " + folder;
    return extractAll(archivePath, root);
}

} // namespace crypto
