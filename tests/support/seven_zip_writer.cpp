/*
 * Streams the items into one 7z file in the order given: the writer is opened first, then each
 * entry gets its header and, for a file with bytes, its data, and closing finishes the archive.
 */
#include "support/seven_zip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace testsupport {

void Write7z(const std::string& path, const std::vector<ArchiveItem>& items)
{
    archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.name.c_str());
        // One fixed time for each entry, so the stored times don't depend on when a test runs.
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (item.kind) {
        case ArchiveItem::File:
            archive_entry_set_filetype(e, AE_IFREG);
            // The size goes into the header, so it must be set before archive_write_header.
            archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveItem::Folder:
            archive_entry_set_filetype(e, AE_IFDIR);
            break;
        case ArchiveItem::Symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, item.content.c_str());
            break;
        }
        // Folders get 0755 whatever the item's mode, since the default 0644 has no search bit.
        archive_entry_set_perm(
            e, static_cast<mode_t>(item.kind == ArchiveItem::Folder ? 0755 : item.mode));
        if (archive_write_header(a, e) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
        if (item.kind == ArchiveItem::File && !item.content.empty())
            archive_write_data(a, item.content.data(), item.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

} // namespace testsupport
