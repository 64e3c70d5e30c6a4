#pragma once

#include <string>

namespace platform {

// A stable text identifying this machine: a hash of the OS's machine identifier
// (Linux: /etc/machine-id or /var/lib/dbus/machine-id; Windows: the MachineGuid registry
// value), never the identifier itself. When none is readable, a hash of the host name.
// 32 lower-case hex digits.
std::string machineId();

// The hash machineId applies to the raw identifier (exposed for tests).
std::string machineIdFromRaw(const std::string& raw);

} // namespace platform
