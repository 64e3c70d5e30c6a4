#include "crypto/archive.h"

#include "platform/utf8_path.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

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

bool isRooted(const fs::path& path)
{
    return path.is_absolute() || path.has_root_name() || path.has_root_directory();
}

// The archive's symbolic links: entry path -> link target.
using Links = std::map<fs::path, fs::path>;

// Where a path below the folder lands once the archive's own links along it are followed
// (the last part only when `followLast`); nullopt when it leaves the folder at any step, or
// the links go round in circles. Lexical checks alone miss chains: "a" -> "." makes "a/.."
// the folder's parent.
std::optional<fs::path> resolveInside(const fs::path& path, const Links& links, bool followLast)
{
    std::vector<fs::path> todo; // parts still to walk, the next one last
    for (const auto& part : path)
        todo.insert(todo.begin(), part);
    fs::path at;
    int hops = 0;
    while (!todo.empty()) {
        const fs::path part = todo.back();
        todo.pop_back();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return std::nullopt;
            at = at.parent_path();
            continue;
        }
        at /= part;
        if (todo.empty() && !followLast)
            break;
        const auto link = links.find(at);
        if (link == links.end())
            continue;
        if (++hops > 64 || isRooted(link->second))
            return std::nullopt;
        at = at.parent_path();
        const std::vector<fs::path> target(link->second.begin(), link->second.end());
        todo.insert(todo.end(), target.rbegin(), target.rend());
    }
    return at;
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

const char* symlinkTarget(archive_entry* entry)
{
    const char* target = archive_entry_symlink_utf8(entry);
    return target ? target : archive_entry_symlink(entry);
}

// What the first pass keeps of an entry.
struct EntryInfo
{
    fs::path name;
    std::string shown;
    unsigned type = 0;
    fs::path hardlink;
};

std::string checkKind(archive_entry* entry)
{
    const std::string shown = entryPath(entry);
    if (!staysInside(entryName(entry)))
        return "archive entry leaves the target folder: " + shown;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return {};
    case AE_IFLNK:
        if (!symlinkTarget(entry))
            return "archive link points outside the target folder: " + shown;
        return {};
    default:
        return "archive entry of an unsupported kind: " + shown;
    }
}

// Every entry, and every link once resolved through the archive's other links, stays inside
// the folder.
std::string checkPlaces(const std::vector<EntryInfo>& entries, const Links& links)
{
    for (const EntryInfo& e : entries) {
        bool inside = resolveInside(e.name, links, false).has_value();
        if (inside && e.type == AE_IFLNK)
            inside = resolveInside(e.name, links, true).has_value();
        if (inside && !e.hardlink.empty())
            inside = staysInside(e.hardlink) && resolveInside(e.hardlink, links, false);
        if (!inside)
            return "archive link points outside the target folder: " + e.shown;
    }
    return {};
}

std::string checkAll(const std::string& archivePath, std::uint64_t maxBytes)
{
    std::string error;
    Reader reader = openArchive(archivePath, error);
    if (!reader)
        return error;
    std::vector<EntryInfo> entries;
    Links links;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (std::string bad = checkKind(entry); !bad.empty())
            return bad;
        EntryInfo info{entryName(entry), entryPath(entry), archive_entry_filetype(entry), {}};
        if (info.type == AE_IFLNK)
            links[info.name] = platform::pathFromUtf8(symlinkTarget(entry));
        if (const char* hard = archive_entry_hardlink(entry))
            info.hardlink = platform::pathFromUtf8(hard).lexically_normal();
        if (info.type == AE_IFREG && archive_entry_size(entry) > 0)
            total += static_cast<std::uint64_t>(archive_entry_size(entry));
        if (total > maxBytes)
            return "archive unpacks to more than " + std::to_string(maxBytes) + " bytes";
        entries.push_back(std::move(info));
    }
    if (r != ARCHIVE_EOF)
        return libraryError(reader.get(), "cannot read archive " + archivePath);
    return checkPlaces(entries, links);
}

std::string copyData(archive* reader, archive* writer, std::uint64_t& budget)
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
        // The sizes in the headers could understate what the data holds.
        if (size > budget)
            return "archive unpacks to more than its stated size";
        budget -= size;
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return libraryError(writer, "cannot write file");
    }
}

// The places an extraction created, so that a failed one can take them away again.
class CreatedPaths
{
public:
    // Notes the entry's place and its missing parents below the root, before it is written.
    void note(const fs::path& root, const fs::path& name)
    {
        fs::path at = root;
        for (const auto& part : name) {
            at /= part;
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(at, ec)) &&
                std::find(m_paths.begin(), m_paths.end(), at) == m_paths.end())
                m_paths.push_back(at);
        }
    }
    void removeAll()
    {
        for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it) {
            std::error_code ec;
            fs::remove_all(*it, ec);
        }
        m_paths.clear();
    }

private:
    std::vector<fs::path> m_paths;
};

std::string extractAll(const std::string& archivePath, const fs::path& root, std::uint64_t maxBytes,
                       CreatedPaths& created)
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

    std::uint64_t budget = maxBytes;
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // Checked again here: the archive could have changed since the first pass.
        if (std::string bad = checkKind(entry); !bad.empty())
            return bad;
        const fs::path name = entryName(entry);
        created.note(root, name);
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
            if (std::string bad = copyData(reader.get(), writer.get(), budget); !bad.empty())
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

std::string extract7z(const std::string& archivePath, const std::string& folder,
                      std::uint64_t maxBytes)
{
    if (std::string bad = checkAll(archivePath, maxBytes); !bad.empty())
        return bad;
    const fs::path wanted = platform::pathFromUtf8(folder);
    std::error_code ec;
    const bool existed = fs::exists(wanted, ec);
    fs::create_directories(wanted, ec);
    // Entries are written below the folder's resolved path, so that a link among the folder's
    // own parents does not count as a link inside the archive.
    const fs::path root = fs::canonical(wanted, ec);
    if (ec || !fs::is_directory(root))
        return "cannot create folder " + folder;
    CreatedPaths created;
    const std::string error = extractAll(archivePath, root, maxBytes, created);
    if (!error.empty()) {
        created.removeAll();
        if (!existed)
            fs::remove(root, ec);
    }
    return error;
}

} // namespace crypto
