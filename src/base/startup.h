#pragma once

// Start-up steps that need no window: the write probe and the move of an installation whose
// folder is not writable.

#include <string>
#include <vector>

namespace base {

// The probe file's name in the program folder.
inline constexpr const char* ProbeFileName = "t1e2s3t4.txt";

// What the write probe found out about the program folder.
enum class FolderAccess
{
    Writable,
    Unwritable, // the probe could not be created or written
    DiskFull,   // the probe could not be written for want of space
};

// Writes the probe file into `appDir` and removes it again (a stale one too). The folder is
// writable only when the whole probe was written and is there.
FolderAccess probeProgramFolder(const std::string& appDir);
bool programFolderWritable(const std::string& appDir);

// The first candidate that PrepareRelocationFolder accepts; "" when none does.
std::string chooseRelocationTarget(const std::vector<std::string>& candidates);

} // namespace base

// EnsureFolder on the folder and then on its "config" subfolder.
bool PrepareRelocationFolder(const std::string& folder);

// Copies each named file from `fromDir` into `toDir` when it exists there and is missing in
// the target; never overwrites, and a failed copy is passed over.
void CopyProgramFiles(const std::string& fromDir, const std::string& toDir,
                      const std::vector<std::string>& names);
