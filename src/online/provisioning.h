#pragma once

// Fetching the browser runtime on first need: download the archive, check its digest, unpack
// it into AppDir + "cef109", announce the restart and start a new instance.

#include <functional>
#include <stdexcept>
#include <string>

namespace online {

// A failure that ends the caller's action (a digest mismatch, an archive that cannot be
// unpacked); its text is meant for the error box.
class ProvisioningError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ProvisioningHooks
{
    std::function<void(const std::string& text, int seconds)> toast;
    std::function<void(const std::string& url, const std::string& file)> downupdate;
    std::function<void(int milliseconds)> delays;
    // Starts the successor instance; its result does not matter, this instance ends anyway.
    std::function<void()> restart;
    // Ends this instance at once; when it returns (tests), run() reports Ended.
    std::function<void()> quit;
    // True once the program was asked to end: provisioning stops where it is, removes the
    // archive it fetched and never starts a successor.
    std::function<bool()> cancelled;
};

struct ProvisioningPlan
{
    std::string appDir;        // ends with the folder separator
    std::string downloadHost;  // host (+ port)
    std::string archiveDigest; // expected SHA-256 of the archive, hex
};

// The archive's address on the download host.
std::string runtimeArchiveUrl(const std::string& downloadHost);

// Extracts appDir + name + ".7z" into appDir + name; throws ProvisioningError on failure.
void un7z(const std::string& appDir, const std::string& name);

class RuntimeProvisioner
{
public:
    enum class Outcome
    {
        Present,   // the runtime was there, nothing done
        Busy,      // a provisioning of this instance is already running (or has ended it)
        Ended,     // fetched, unpacked, successor started, quit requested
        Cancelled, // the program was asked to end: no successor, the archive removed
    };

    explicit RuntimeProvisioner(ProvisioningHooks hooks) : m_hooks(std::move(hooks)) {}

    // Throws ProvisioningError when the archive is refused or cannot be unpacked.
    Outcome run(bool runtimePresent, const ProvisioningPlan& plan);

    bool running() const { return m_running; }

private:
    // False when it was cancelled.
    bool provision(const ProvisioningPlan& plan);
    bool cancelled() const { return m_hooks.cancelled && m_hooks.cancelled(); }

    ProvisioningHooks m_hooks;
    bool m_running = false;
    bool m_ended = false;
};

} // namespace online
