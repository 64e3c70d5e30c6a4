#pragma once

// The one way both programs replace a file: the new bytes go to a temporary file in the
// target's folder, which is then renamed over the target, so the target is always either
// the old file or the whole new one. A failed or abandoned write leaves no temporary file.
// The temporary file has an unpredictable name (".vh-" + random hex + ".part") and is
// created exclusively: a file or link already at that name is never opened or followed.
// Paths are UTF-8.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace base {

// How the new file's permission bits are set (POSIX only). An existing target's permissions
// are always kept; a new file gets the usual ones, and then:
enum class FileMode
{
    Data,       // nothing more
    Program,    // a new file that starts as an ELF image or a script is made executable
    Executable, // the execute bits are added (downloaded programs)
};

// Where a write stopped.
enum class WriteStep
{
    None,    // it did not: the target holds the new bytes
    Create,  // the temporary file could not be created
    Write,   // the bytes could not be written
    Replace, // the temporary file could not take the target's place
};

struct WriteResult
{
    WriteStep failed = WriteStep::None;
    std::string reason; // the system's reason, when there is one
    int code = 0;       // the system's error number, when there is one (ENOSPC: disk full)

    bool ok() const { return failed == WriteStep::None; }
};

// The streaming form: open, write chunks, then commit or discard. Destroying an uncommitted
// file discards it.
class AtomicFile
{
public:
    explicit AtomicFile(const std::string& target, FileMode mode = FileMode::Data);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    bool write(const char* data, std::size_t size);
    // Moves the written bytes over the target; on failure the target is as it was.
    bool commit();
    void discard();

    const WriteResult& result() const { return m_result; }
    // The temporary file while it is open, so that what was written can be checked before
    // it is committed.
    const std::filesystem::path& tempPath() const { return m_temp; }

private:
    bool fail(WriteStep step, std::string reason);
    void setPermissions();

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    FileMode m_mode;
    int m_fd = -1;
    std::string m_head; // the first bytes, to recognise a program
    WriteResult m_result;
};

// The whole-bytes form.
WriteResult writeFileAtomically(const std::string& target, const std::string& bytes,
                                FileMode mode = FileMode::Data);

// Why a write failed, in the user's words: "磁盘空间已满", "没有写入权限" or "无法写入".
std::string writeFailureText(const WriteResult& result);

// A new, empty folder of the temporary pattern inside `parent` (made exclusively, so never an
// existing folder or a link); empty when none can be made. For work that is moved into place
// whole, such as an unpacked archive.
std::filesystem::path makeTemporaryFolder(const std::filesystem::path& parent);

// Whether a file name is one of the temporary files made here.
bool isTemporaryFileName(const std::string& name);

// Removes temporary files of this pattern that a program which ended early left behind in
// `folder` and its subfolders down to `depth` levels (links are not followed). Only files
// untouched for `age` go: a running transfer of another instance keeps its file fresh.
// Returns how many were removed.
int removeStaleTemporaryFiles(const std::string& folder, int depth,
                              std::chrono::minutes age = std::chrono::minutes(15));

// What processes of the program that ended early left of their temporary files in the folders
// it writes: `programFolders` themselves (the installation, its settings and logs) and the save
// folder `saveRoot` with the site, date, item and number folders below it. Every front end
// runs it as it starts. Returns how many were removed.
int removeStaleProgramTemporaryFiles(const std::vector<std::string>& programFolders,
                                     const std::string& saveRoot);

} // namespace base
