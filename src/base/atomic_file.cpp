#include "base/atomic_file.h"

#include "platform/utf8_path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define vh_getpid _getpid
#else
#include <unistd.h>
#define vh_getpid getpid
#endif

namespace fs = std::filesystem;

namespace base {

namespace {

// Short (so it fits wherever the target fits), hidden, and unique within the process and
// between running processes.
fs::path temporaryPathFor(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    const std::string name =
        ".vh-" + std::to_string(vh_getpid()) + "-" + std::to_string(++counter) + ".part";
    return target.parent_path() / platform::pathFromUtf8(name);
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
    m_temp = temporaryPathFor(m_target);
    errno = 0;
    m_out.open(m_temp, std::ios::binary | std::ios::trunc);
    if (!m_out) {
        m_temp.clear();
        return fail(WriteStep::Create, std::strerror(errno != 0 ? errno : EACCES));
    }
    return true;
}

bool AtomicFile::write(const char* data, std::size_t size)
{
    if (m_head.size() < 4)
        m_head.append(data, std::min(size, 4 - m_head.size()));
    errno = 0;
    m_out.write(data, static_cast<std::streamsize>(size));
    return m_out ? true : fail(WriteStep::Write, {});
}

bool AtomicFile::commit()
{
    if (m_temp.empty() || !m_result.ok())
        return false;
    errno = 0;
    m_out.close();
    if (m_out.fail())
        return fail(WriteStep::Write, {});
    setPermissions();
    std::error_code ec;
    fs::rename(m_temp, m_target, ec);
    if (ec)
        return fail(WriteStep::Replace, ec.message());
    m_temp.clear();
    return true;
}

void AtomicFile::discard()
{
    if (m_out.is_open())
        m_out.close();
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

} // namespace base
