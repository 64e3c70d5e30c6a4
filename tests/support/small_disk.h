#pragma once

// A small tmpfs mounted for a test and gone after it (mounting needs root; error() says why
// when it could not be mounted, so the test can skip).

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

class SmallDisk
{
public:
    SmallDisk(const std::filesystem::path& at, const std::string& size) : m_at(at)
    {
        std::filesystem::create_directories(at);
        if (geteuid() != 0)
            m_error = "mounting a tmpfs needs root";
        else if (mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            m_error = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (m_error.empty())
            umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty once mounted.
    const std::string& error() const { return m_error; }

    // Takes the remaining room with a filler file.
    void fill() const
    {
        std::ofstream out(m_at / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
    }

    // Mounts it again read-only.
    bool makeReadOnly()
    {
        return mount("tmpfs", m_at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::filesystem::path m_at;
    std::string m_error;
};

} // namespace testsupport
