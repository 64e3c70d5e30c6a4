#pragma once

#include <cstdint>
#include <string>

namespace crypto {

// The most an archive may unpack to unless the caller says otherwise: 10 GB.
inline constexpr std::uint64_t kMaxUnpackedBytes = 10ull * 1000 * 1000 * 1000;

// Extracts every entry of a 7z archive into a folder (created when missing), keeping the
// entries' relative paths and permission bits. The archive is checked whole before anything
// is written: an entry with an absolute path, a ".." component, a symbolic or hard link that
// leads outside the folder once the archive's other links along its way are followed, a kind
// other than file, folder or link, or more than `maxBytes` of file data makes the extraction
// fail. A failure while writing removes what the extraction had created. Returns an empty
// text on success, otherwise a description of the failure.
std::string extract7z(const std::string& archivePath, const std::string& folder,
                      std::uint64_t maxBytes = kMaxUnpackedBytes);

} // namespace crypto
