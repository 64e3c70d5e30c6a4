#pragma once

// Start-up steps that need no window: the write probe and the move of an installation whose
// folder is not writable.

#include <string>
#include <vector>

namespace base {

// The probe file's name in the program folder.
inline constexpr const char* ProbeFileName = "t1e2s3t4.txt";

// Writes the probe file into `appDir`, then reports whether it is there (and removes it).
// The answer rests on the file's presence, so a stale probe file in a writable folder is
// found and removed too.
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
