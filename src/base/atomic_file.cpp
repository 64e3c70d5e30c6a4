#include "base/atomic_file.h"

#include "platform/utf8_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace base {

namespace {

constexpr std::string_view kTempPrefix = ".vh-";
constexpr std::string_view kTempSuffix = ".part";

// Short (so it fits wherever the target fits), hidden, and unguessable: 64 random bits.
fs::path temporaryPathFor(const fs::path& target)
{
    static std::random_device random;
    const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    const std::string name = std::string(kTempPrefix) + hex + std::string(kTempSuffix);
    return target.parent_path() / platform::pathFromUtf8(name);
}

// A new file that did not exist before, opened for writing; a link at the name fails too.
int createExclusively(const fs::path& path)
{
#ifdef _WIN32
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
#ifdef _WIN32
        const unsigned step = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        const int n = _write(fd, data, step);
#else
        const ssize_t n = ::write(fd, data, size);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes the bytes to the disk (so a rename never exposes a file the disk does not hold)
// and closes the file; false with errno set on failure.
bool flushAndClose(int fd)
{
#ifdef _WIN32
    const bool synced = _commit(fd) == 0;
    const int err = errno;
    const bool closed = _close(fd) == 0;
#else
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync
    const int err = errno;
    const bool closed = ::close(fd) == 0;
#endif
    if (!synced)
        errno = err;
    return synced && closed;
}

void closeQuietly(int fd)
{
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
}

#ifndef _WIN32
bool looksLikeProgram(const std::string& head)
{
    return head.starts_with("\x7f"
                            "ELF") ||
           head.starts_with("#!");
}
#endif

} // namespace

AtomicFile::AtomicFile(const std::string& target, FileMode mode)
    : m_target(platform::pathFromUtf8(target)), m_mode(mode)
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open()
{
    if (m_target.filename().empty())
        return fail(WriteStep::Create, "no file name");
    // A name taken (by chance, or by someone who planted a file or link there) is passed by.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path temp = temporaryPathFor(m_target);
        errno = 0;
        m_fd = createExclusively(temp);
        if (m_fd >= 0) {
            m_temp = temp;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno != 0 ? errno : EACCES;
    return fail(WriteStep::Create, std::strerror(err));
}

bool AtomicFile::write(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return false;
    if (m_head.size() < 4)
        m_head.append(data, std::min(size, 4 - m_head.size()));
    errno = 0;
    if (writeAll(m_fd, data, size))
        return true;
    return fail(WriteStep::Write, std::strerror(errno != 0 ? errno : EIO));
}

bool AtomicFile::commit()
{
    if (m_temp.empty() || m_fd < 0 || !m_result.ok())
        return false;
    errno = 0;
    const int fd = m_fd;
    m_fd = -1;
    if (!flushAndClose(fd))
        return fail(WriteStep::Write, std::strerror(errno != 0 ? errno : EIO));
    setPermissions();
    std::error_code ec;
    fs::rename(m_temp, m_target, ec);
    if (ec) {
        errno = ec.value();
        return fail(WriteStep::Replace, ec.message());
    }
    m_temp.clear();
    return true;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        closeQuietly(m_fd);
        m_fd = -1;
    }
    if (m_temp.empty())
        return;
    std::error_code ec;
    fs::remove(m_temp, ec);
    m_temp.clear();
}

bool AtomicFile::fail(WriteStep step, std::string reason)
{
    if (m_result.ok())
        m_result = {step, std::move(reason), errno};
    discard();
    return false;
}

void AtomicFile::setPermissions()
{
#ifndef _WIN32
    std::error_code ec;
    const fs::file_status old = fs::status(m_target, ec);
    const bool replacing = fs::is_regular_file(old);
    if (replacing)
        fs::permissions(m_temp, old.permissions(), ec);
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (m_mode == FileMode::Executable ||
        (m_mode == FileMode::Program && !replacing && looksLikeProgram(m_head)))
        fs::permissions(m_temp, exec, fs::perm_options::add, ec);
#endif
}

WriteResult writeFileAtomically(const std::string& target, const std::string& bytes, FileMode mode)
{
    AtomicFile file(target, mode);
    if (file.open() && file.write(bytes.data(), bytes.size()))
        file.commit();
    return file.result();
}

std::string writeFailureText(const WriteResult& result)
{
    switch (result.code) {
    case ENOSPC:
        return "磁盘空间已满";
    case EACCES:
    case EPERM:
    case EROFS:
        return "没有写入权限";
    default:
        return "无法写入";
    }
}

fs::path makeTemporaryFolder(const fs::path& parent)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path folder = temporaryPathFor(parent / "x");
        std::error_code ec;
        // create_directory reports false for anything already at the name, a link included.
        if (fs::create_directory(folder, ec))
            return folder;
        if (ec && ec != std::errc::file_exists)
            break;
    }
    return {};
}

bool isTemporaryFileName(const std::string& name)
{
    return name.size() > kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
           name.ends_with(kTempSuffix);
}

namespace {

int removeStaleBelow(const fs::path& folder, int depth, fs::file_time_type before)
{
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code e;
        const fs::file_status status = entry.symlink_status(e);
        if (e || fs::is_symlink(status))
            continue;
        if (isTemporaryFileName(platform::utf8FromPath(entry.path().filename()))) {
            if (fs::last_write_time(entry.path(), e) < before && !e &&
                fs::remove_all(entry.path(), e) > 0 && !e)
                ++removed;
        } else if (depth > 0 && fs::is_directory(status)) {
            removed += removeStaleBelow(entry.path(), depth - 1, before);
        }
    }
    return removed;
}

} // namespace

int removeStaleTemporaryFiles(const std::string& folder, int depth, std::chrono::minutes age)
{
    if (folder.empty())
        return 0;
    const fs::file_time_type before = fs::file_time_type::clock::now() - age;
    return removeStaleBelow(platform::pathFromUtf8(folder), depth, before);
}

int removeStaleProgramTemporaryFiles(const std::vector<std::string>& programFolders,
                                     const std::string& saveRoot)
{
    int removed = 0;
    for (const std::string& folder : programFolders)
        removed += removeStaleTemporaryFiles(folder, 0);
    // Site, date, item and number folders lie at most four levels below it.
    return removed + removeStaleTemporaryFiles(saveRoot, 4);
}

} // namespace base
