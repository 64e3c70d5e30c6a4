#pragma once

// The updater's logic without a window: the file list of the service's answer and which of
// its files this installation needs, the checked and atomic installation of one fetched file,
// and the progress bookkeeping of an upgrade run. The updater links nothing of the
// downloader's subsystems; where the service lives (service.ini), the atomic write and the
// signature check come from base, net and crypto, shared with the downloader.

#include "base/program_files.h"
#include "base/service_config.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace updater {

// Sizes as the program writes them: k = bytes / 1024 rounded half to even; "k KB" up to
// 1000 KB, above that "x.xx MB" of k / 1024.
std::string FormatSize(std::int64_t bytes);

// The row number of the list: "01" ... "09", then "10", "11", ...
std::string listNumber(int row);

// The integer conversion the service's numeric texts follow: decimal with an optional sign,
// "$" or "0x" for hexadecimal, the whole text and nothing else.
std::optional<std::int64_t> parseInteger(const std::string& text);

// One file of the list to fetch.
struct Tlistdata
{
    std::string id; // not filled
    std::string nob;
    std::string filename;
    std::string tofilename;
    std::string version; // the listed version, which a signature names for a plain file
    std::string size;    // as received
    std::string size1;   // FormatSize of the size
    std::string uptime;
    std::int64_t bytes = 0; // the size as a number, 0 when it is not a whole number
};

struct FileList
{
    std::vector<Tlistdata> rows;
    std::int64_t total = 0;
};

// The version of an installed file ("" when it is absent or carries none).
using VersionReader = std::function<std::string(const std::string& path)>;

// The version action's address with the machine's identifier (no time stamp).
std::string fileListUrl(const base::ServiceSettings& settings, const std::string& machineId);

// GET of the version action as the updater sends it: redirects and their cookies followed,
// HTTP/1.1, 10 s without data; "" on any failure, and at once when `cancelRequested` answers
// true.
std::string fetchFileList(const std::string& url, const std::function<void()>& onIdle,
                          const std::function<bool()>& cancelRequested = {});

// The list this installation needs from the service's answer: nullopt when the answer is no
// answer of the service (no "status" key, or not JSON). Elements that are not objects or have
// no text "filename" or "tofilename" are left out; any other field that is missing, null or
// of another kind takes its default (empty text, 0). A missing or malformed "data" gives an
// empty list.
std::optional<FileList> buildFileList(const std::string& body, const std::string& appDir,
                                      const VersionReader& versionOf);

// True when `tofilename` names a file inside the installation folder: relative, without a
// drive or stream colon, without "..".
bool isSafeTargetName(const std::string& tofilename);

// appDir + tofilename, with the service's backslashes as this system's separator.
std::string targetPath(const std::string& appDir, const std::string& tofilename);

// UpdateFilesBaseUrl + "/static/" + filename, blanks and non-ASCII bytes percent-encoded.
std::string fileUrl(const base::ServiceSettings& settings, const std::string& filename);

// Why a file was not installed, as the closing notice names it.
enum class Failure
{
    None,
    NotAllowed, // a target the updater may not write (outside, its own file, a link)
    Transfer,   // the file could not be fetched
    Unsigned,   // no signature is published beside it
    Tampered,   // the signature does not verify for this name, version and bytes
    Older,      // a program or library older than the installed one
    Unreplaceable,
};

struct Outcome
{
    bool ok = false;
    std::string error; // readable reason when !ok
    Failure failure = Failure::None;
};

// A listed file may be as large as its listed size, or this when the list states none.
inline constexpr std::int64_t kUnlistedSizeLimit = std::int64_t(1) << 30;

// The progress handlers and the wait hooks of one file's transfer.
struct TransferHooks
{
    std::function<void(std::int64_t announced)> onBegin;
    std::function<void(std::int64_t soFar)> onProgress;
    std::function<void()> onEnd;
    std::function<void()> onIdle;
    std::function<bool()> cancelRequested;
    // The limit of a file whose size the list does not state (tests take a smaller one).
    std::int64_t unlistedLimit = kUnlistedSizeLimit;
};

// The stamp of the package's copy of the programs, which the package's launcher keeps in the
// copy's folder: its first line names the package, each further line "<sha256>  <name>" is a
// file that the updater installed there after checking its signature (name relative to the
// folder, with "/"), and the launcher starts the copy's program only when it is the package's
// own or recorded here.
using base::kPackageStampName;

// Fetches one listed file and its signature (same address + ".sig") and installs it under
// appDir once the signature verifies for `tofilename` at the file's version (its listed
// version when it carries none) and, for a program or library, that version is not below the
// installed one: atomically, keeping an installed file's permissions and making a new program
// (ELF or script) executable. The body goes to a temporary file beside the target as it comes,
// and a body larger than the listed size (hooks.unlistedLimit without one) is refused at that
// limit. A target that leaves the installation folder, is the updater's own file, or is or
// lies under a symbolic link is refused before any request. An installed file is recorded
// in the installation's stamp when it has one (kPackageStampName).
Outcome upgradeFile(const Tlistdata& row, const std::string& appDir,
                    const base::ServiceSettings& settings, const TransferHooks& hooks);

// "%.2f%" of part / whole; "0.00%" when whole is not above 0, at most "100.00%".
std::string percentText(std::int64_t part, std::int64_t whole);

// The counters of an upgrade run and the texts its progress handlers show.
class UpgradeProgress
{
public:
    struct Work
    {
        std::string filePercent;
        std::string overallPercent;
        std::int64_t overallDone = 0; // bytes done + the current count
        // Shown once a second has passed and bytes have arrived.
        std::optional<std::string> received;  // FormatSize of the count
        std::optional<std::string> remaining; // seconds left, only with an announced length
        std::optional<std::string> elapsed;   // whole seconds since the start
    };

    void start(std::int64_t total, std::int64_t nowSeconds);
    void beginFile(std::int64_t announced);
    Work work(std::int64_t soFar, std::int64_t nowSeconds);
    // Adds the file's last count to the bytes done.
    void endFile();

    std::int64_t total() const { return m_total; }
    std::int64_t bytesDone() const { return m_bytesDone; }
    std::int64_t length() const { return m_length; }
    std::int64_t lastCount() const { return m_last; }

private:
    std::int64_t m_total = 0;
    std::int64_t m_start = 0;
    std::int64_t m_bytesDone = 0;
    std::int64_t m_last = 0;
    std::int64_t m_length = 0;
};

struct FailedFile
{
    std::string name; // tofilename
    Failure failure = Failure::None;
};

// The closing notice of an upgrade: success, or "升级失败：" with each failed file named once,
// with its reason.
std::string upgradeNotice(const std::vector<FailedFile>& failed);

// Seconds of the local clock read as UTC, minus eight hours, rounded up (the service's clock).
std::int64_t nowSeconds();

} // namespace updater
