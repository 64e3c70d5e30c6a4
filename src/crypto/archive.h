#pragma once

#include <string>

namespace crypto {

// Extracts every entry of a 7z archive into a folder (created when missing), keeping the
// entries' relative paths and permission bits. The archive is checked whole before anything
// is written: an entry with an absolute path, a ".." component, a link that leads outside the
// folder, or a kind other than file, folder or link makes the extraction fail. Returns an
// empty text on success, otherwise a description of the failure.
std::string extract7z(const std::string& archivePath, const std::string& folder);

} // namespace crypto
