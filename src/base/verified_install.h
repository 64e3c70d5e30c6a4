#pragma once

// Installing a downloaded file only once it passes a check: the bytes are verified first and
// then written over the target atomically. A refused or failed installation leaves the target
// as it was. The check itself (the publisher's signature) is the caller's.

#include "base/atomic_file.h"

#include <functional>
#include <string>

namespace base {

// True when the bytes may be installed.
using BytesVerifier = std::function<bool(const std::string& bytes)>;

enum class InstallStatus
{
    Installed,
    Missing,     // the downloaded file is not there or cannot be read
    Refused,     // the check said no
    WriteFailed, // see InstallResult::write
};

struct InstallResult
{
    InstallStatus status = InstallStatus::Missing;
    WriteResult write;

    bool ok() const { return status == InstallStatus::Installed; }
};

InstallResult installVerified(const std::string& bytes, const BytesVerifier& verify,
                              const std::string& target, FileMode mode);

// The same for a downloaded file, which is deleted whatever the outcome.
InstallResult installVerifiedFile(const std::string& downloaded, const BytesVerifier& verify,
                                  const std::string& target, FileMode mode);

} // namespace base
