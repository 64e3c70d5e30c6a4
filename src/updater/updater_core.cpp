/*
 * Decides which files an installation needs and replaces them one at a time, without touching the
 * window. buildFileList reads the service's answer and drops the entries that the local files
 * already satisfy; upgradeFile then downloads one remaining row into a temporary file and puts it
 * in place after the name, signature and version checks have passed. UpgradeProgress turns byte
 * counts into display texts and expects start once, then beginFile, work and endFile for a
 * transferred file. Failures come back as empty optionals, empty strings or an Outcome, so the
 * caller can go on with the next file.
 */
#include "updater/updater_core.h"

#include "base/atomic_file.h"
#include "base/program_files.h"
#include "crypto/signature.h"
#include "net/http_client.h"
#include "net/signature_fetch.h"
#include "platform/file_version.h"
#include "platform/utf8_path.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace updater {

namespace {

// Returns -1 for anything that is not a hexadecimal digit, which parseInteger takes as the end of
// a valid number.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A field of a list element as text: strings as they are, numbers as JSON writes them.
std::optional<std::string> fieldText(const nlohmann::ordered_json& element, const char* key)
{
    // The element must be an object, which rowFromElement checks first. Because numbers become
    // text, 1 and "1" are treated alike; null, booleans, arrays and objects count as missing.
    const auto it = element.find(key);
    if (it == element.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return it->dump();
    return std::nullopt;
}

bool isOne(const std::string& text)
{
    // Goes through parseInteger, so "01", "+1" and "0x1" are one as well, while an empty or
    // non-numeric text is not.
    const auto value = parseInteger(text);
    return value && *value == 1;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    // The overload with an error code does not throw for a file system error; such a path counts
    // as not existing.
    return fs::exists(platform::pathFromUtf8(path), ec);
}

// An empty result means either an unusable element or a file that needs no upgrade; buildFileList
// skips both in the same way.
std::optional<Tlistdata> rowFromElement(const nlohmann::ordered_json& element,
                                        const std::string& appDir, const VersionReader& versionOf)
{
    if (!element.is_object())
        return std::nullopt;
    // Without the two names there is nothing to fetch or replace.
    const auto filename = fieldText(element, "filename");
    const auto tofilename = fieldText(element, "tofilename");
    if (!filename || !tofilename)
        return std::nullopt;
    // The other fields follow the service's rule for missing ones: a field that is missing,
    // null or of another kind takes its default.
    const auto version = fieldText(element, "version").value_or("");
    const auto checkLocal = fieldText(element, "ischeck_local").value_or("0");
    const auto checkVersion = fieldText(element, "ischeck_version").value_or("0");
    const auto size = fieldText(element, "size").value_or("");
    const auto uptime = fieldText(element, "uptime").value_or("");

    // A name that leaves the installation folder is listed (and fails at the upgrade), but
    // nothing outside the folder is looked at.
    if (isSafeTargetName(*tofilename)) {
        const std::string target = targetPath(appDir, *tofilename);
        // With this flag the mere presence of the file is enough, whatever its version.
        if (isOne(checkLocal) && fileExists(target))
            return std::nullopt;
        if (isOne(checkVersion) && versionOf(target) == version)
            return std::nullopt;
    }
    // nob stays empty here: the number depends on how many rows were kept before, which
    // buildFileList knows.
    Tlistdata row;
    row.filename = *filename;
    row.tofilename = *tofilename;
    row.version = version;
    row.size = size;
    row.uptime = uptime;
    // Sizes are only for display and the total: anything but a whole count of bytes is 0.
    row.bytes = std::max<std::int64_t>(parseInteger(size).value_or(0), 0);
    row.size1 = FormatSize(row.bytes);
    return row;
}

std::vector<std::string> nameParts(const std::string& name)
{
    // Splits at both kinds of slash. The vector starts with one part, so back() is valid even for
    // an empty name. "a\b/c" gives a, b, c; a leading, trailing or doubled slash gives an empty
    // part, which the callers have to handle.
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Windows drops trailing dots and blanks of a name, so "..." or ".. " would climb as well.
bool climbs(const std::string& part)
{
    // True for "..", "..." and ".. ", false for ".", an empty part and names such as "a..", which
    // contain something besides dots and blanks.
    return !part.empty() && part != "." && part.find_first_not_of(". ") == std::string::npos;
}

Outcome failure(Failure why, std::string error)
{
    return {false, std::move(error), why};
}

// The updater's wording of a failed installation.
Outcome writeFailure(const base::WriteResult& write)
{
    switch (write.failed) {
    case base::WriteStep::Create:
        return failure(Failure::Unreplaceable, "cannot create a file in the target's folder");
    case base::WriteStep::Write:
        return failure(Failure::Unreplaceable, "cannot write the temporary file");
    default:
        return failure(Failure::Unreplaceable, "cannot replace the file: " + write.reason);
    }
}

// The name without "." parts, trailing dots and blanks (Windows drops them) and case.
std::string comparableName(const std::string& name)
{
    // "Bin\.\Update.EXE." becomes "bin/update.exe". Letters beyond ASCII keep their case. The
    // result is for comparing and is not used as a path.
    std::string out;
    for (std::string part : nameParts(name)) {
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        if (part.empty())
            continue;
        if (!out.empty())
            out += '/';
        for (char c : part)
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

bool isUpdaterItself(const std::string& appDir, const std::string& tofilename)
{
    if (comparableName(tofilename) == comparableName(base::kUpdaterFileName))
        return true;
    // Another name for the same file (a hard link, a case-insensitive file system).
    std::error_code ec;
    // If a file is missing, the call returns false and reports through ec instead of throwing, so
    // a target that does not exist yet is not taken for the updater.
    return fs::equivalent(platform::pathFromUtf8(targetPath(appDir, tofilename)),
                          platform::pathFromUtf8(appDir + base::kUpdaterFileName), ec);
}

// True when the target, or a folder between the installation folder and it, is a symbolic
// link: a write there would land wherever the link points.
bool passesThroughLink(const std::string& appDir, const std::string& tofilename)
{
    // Walks down from the installation folder and tests the path after each added part.
    // symlink_status looks at the link itself rather than at what it points to, and a part that
    // does not exist yet is no link.
    fs::path at = platform::pathFromUtf8(appDir);
    for (const std::string& part : nameParts(tofilename)) {
        if (part.empty() || part == ".")
            continue;
        at /= platform::pathFromUtf8(part);
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(at, ec)))
            return true;
    }
    return false;
}

// The file's name as the stamp records it: relative to the installation, with "/".
std::string recordName(const std::string& tofilename)
{
    std::string name;
    for (const std::string& part : nameParts(tofilename)) {
        if (part.empty() || part == ".")
            continue;
        name += (name.empty() ? "" : "/") + part;
    }
    return name;
}

// Replaces the stamp's record of the file, if any, by one of its new digest. A stamp that
// cannot be written only costs the upgrade: the launcher then starts the package's program.
void recordInstalled(const std::string& appDir, const std::string& tofilename,
                     const std::string& digest)
{
    const std::string stamp = appDir + kPackageStampName;
    std::ifstream in(platform::pathFromUtf8(stamp), std::ios::binary);
    if (!in)
        return; // not the package's copy
    const std::string name = recordName(tofilename);
    const std::string record = digest + "  " + name;
    std::string text;
    std::string line;
    // The first line is copied unchanged, whatever it holds. A later line is dropped when it is as
    // long as the new record and equal to it after the digest, so the old digest's value does not
    // matter. The length test comes first and keeps compare from starting beyond the end of a
    // short line.
    for (bool first = true; std::getline(in, line); first = false) {
        const bool sameFile = !first && line.size() == record.size() &&
                              line.compare(digest.size(), std::string::npos, "  " + name) == 0;
        if (!sameFile)
            text += line + "\n";
    }
    // The new record goes to the end, so the order of the lines can change.
    base::writeFileAtomically(stamp, text + record + "\n");
}

const char* failureText(Failure failure)
{
    switch (failure) {
    case Failure::NotAllowed:
        return "不允许替换";
    case Failure::Transfer:
        return "下载失败";
    case Failure::Unsigned:
        return "未签名";
    case Failure::Tampered:
        return "签名校验失败";
    case Failure::Older:
        return "版本低于已安装的版本";
    case Failure::Unreplaceable:
        return "无法替换";
    case Failure::None:
        break;
    }
    return "";
}

} // namespace

std::string FormatSize(std::int64_t bytes)
{
    // k = bytes / 1024 rounded half to even, in integers (floor division for negatives).
    std::int64_t k = bytes >= 0 ? bytes / 1024 : -((-bytes + 1023) / 1024);
    const std::int64_t rest = bytes - k * 1024;
    if (rest > 512 || (rest == 512 && (k % 2 != 0)))
        ++k;
    // The unit changes above 1000 KB, not at 1024, so 1001 KB is shown as "0.98 MB".
    if (k <= 1000)
        return std::to_string(k) + " KB";
    // Hundredths of k / 1024, rounded half up as the two-decimal format does.
    const std::int64_t hundredths = (k * 100 * 2 + 1024) / 2048;
    std::string cents = std::to_string(hundredths % 100);
    if (cents.size() < 2)
        cents.insert(0, "0");
    return std::to_string(hundredths / 100) + "." + cents + " MB";
}

std::string listNumber(int row)
{
    return row <= 9 ? "0" + std::to_string(row) : std::to_string(row);
}

// Reads the whole text as one integer: an optional sign, then "$" or "0x" for hexadecimal, then
// digits. Blanks or any other character make it fail, as does a value outside 64 bits. "-$10"
// gives -16.
std::optional<std::int64_t> parseInteger(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Catches an empty text and a sign or prefix without digits, such as "+" or "0x".
    if (i == text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign.
    const std::uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    for (; i < text.size(); ++i) {
        const int d =
            hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0)
            return std::nullopt;
        const std::uint64_t base = hex ? 16 : 10;
        // Tests before multiplying, so the product cannot overflow. Near the positive limit,
        // 922337203685477580 may be followed by 7 but not by 8, for which the quotient is
        // 922337203685477579.
        if (value > (limit - static_cast<std::uint64_t>(d)) / base)
            return std::nullopt;
        value = value * base + static_cast<std::uint64_t>(d);
    }
    // The lowest value has no positive counterpart in int64_t, so it cannot be made by negating
    // and is returned directly.
    if (negative)
        return value == 0x8000000000000000ull ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

std::string fileListUrl(const base::ServiceSettings& settings, const std::string& machineId)
{
    return settings.ServiceBaseUrl + "/api/index.php?s=Update&a=index_json&diskid=" + machineId;
}

std::string fetchFileList(const std::string& url, const std::function<void()>& onIdle,
                          const std::function<bool()>& cancelRequested)
{
    // Blocks until the answer is there, calling onIdle meanwhile. A failed or cancelled request
    // gives an empty string, which buildFileList reports as no list.
    net::Request request;
    request.url = url;
    request.version = net::HttpVersion::Http11;
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(10000);
    request.connectTimeout = std::chrono::milliseconds(10000);
    request.totalTimeout = net::kServiceRequestDeadline;
    request.maxBodyBytes = net::kServiceAnswerLimit;
    request.onIdle = onIdle;
    request.cancelRequested = cancelRequested;
    const net::Response response = net::perform(request);
    return response.ok ? response.body : std::string();
}

std::optional<FileList> buildFileList(const std::string& body, const std::string& appDir,
                                      const VersionReader& versionOf)
{
    // Tells two cases apart: no result when the body is not the service's answer, and an empty
    // list when it is but names no files. The text search is a cheap first test that also turns
    // away an empty body.
    if (body.find("\"status\"") == std::string::npos)
        return std::nullopt;
    // The false switches exceptions off; invalid JSON then comes back as a discarded value.
    const auto answer = nlohmann::ordered_json::parse(body, nullptr, false);
    if (answer.is_discarded())
        return std::nullopt;
    FileList list;
    if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_array())
        return list;
    for (const auto& element : answer["data"]) {
        std::optional<Tlistdata> row = rowFromElement(element, appDir, versionOf);
        if (!row)
            continue;
        // Numbers follow the kept rows, so they have no gaps: if the second of three elements is
        // dropped, the third gets "02".
        row->nob = listNumber(static_cast<int>(list.rows.size()) + 1);
        list.total += row->bytes;
        list.rows.push_back(std::move(*row));
    }
    return list;
}

// Accepts names that stay below the installation folder. A leading slash or a colon could make the
// path absolute or name a drive, and a zero byte would cut the name short in system calls.
bool isSafeTargetName(const std::string& tofilename)
{
    if (tofilename.empty() || tofilename.front() == '/' || tofilename.front() == '\\' ||
        tofilename.find(':') != std::string::npos || tofilename.find('\0') != std::string::npos)
        return false;
    const std::vector<std::string> parts = nameParts(tofilename);
    // A name ending in a slash or in "." denotes a folder, which cannot be replaced by a file.
    if (parts.back().empty() || parts.back() == ".")
        return false;
    return std::none_of(parts.begin(), parts.end(), climbs);
}

std::string targetPath(const std::string& appDir, const std::string& tofilename)
{
    std::string target = appDir + tofilename;
#ifndef _WIN32
    // Outside Windows a backslash is an ordinary character in a file name, so it is turned into a
    // separator. The replacement starts behind appDir and leaves the folder's own path alone.
    std::replace(target.begin() + static_cast<std::ptrdiff_t>(appDir.size()), target.end(), '\\',
                 '/');
#endif
    return target;
}

std::string fileUrl(const base::ServiceSettings& settings, const std::string& filename)
{
    static const char* hex = "0123456789ABCDEF";
    std::string url = settings.UpdateFilesBaseUrl + "/static/";
    // Bytes outside 0x21..0x7E are percent-encoded, so a blank becomes "%20" and "中" becomes
    // "%E4%B8%AD". Slashes pass unchanged and keep subfolders working. The bytes are read as
    // unsigned because a negative char would give a wrong index after the shift.
    for (unsigned char c : filename) {
        if (c <= 0x20 || c >= 0x7F) {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        } else {
            url += static_cast<char>(c);
        }
    }
    return url;
}

// Installs one row. The name checks come first, before a folder is created or anything is fetched.
// The installed file stays as it is until commit, so an earlier return leaves it in use.
Outcome upgradeFile(const Tlistdata& row, const std::string& appDir,
                    const base::ServiceSettings& settings, const TransferHooks& hooks)
{
    if (!isSafeTargetName(row.tofilename))
        return failure(Failure::NotAllowed, "the target leaves the installation folder");
    if (isUpdaterItself(appDir, row.tofilename))
        return failure(Failure::NotAllowed, "the updater never replaces its own file");
    if (passesThroughLink(appDir, row.tofilename))
        return failure(Failure::NotAllowed, "the target is or lies under a symbolic link");
    const std::string target = targetPath(appDir, row.tofilename);
    std::error_code ec;
    // An error here is not examined: if the folder is missing, opening the temporary file fails
    // and reports it.
    fs::create_directories(platform::pathFromUtf8(target).parent_path(), ec);
    base::AtomicFile temp(target, base::FileMode::Program);
    if (!temp.open())
        return writeFailure(temp.result());

    net::Request request;
    request.url = fileUrl(settings, row.filename);
    request.version = net::HttpVersion::Http11;
    request.maxRedirects = 15;
    // A listed size is also the upper limit of the transfer; a row without a usable size has bytes
    // 0 and falls back to the general limit.
    request.maxBodyBytes = row.bytes > 0 ? row.bytes : hooks.unlistedLimit;
    request.bodySink = [&temp](const char* data, std::size_t size) {
        return temp.write(data, size);
    };
    request.onBegin = hooks.onBegin;
    request.onProgress = hooks.onProgress;
    request.onEnd = hooks.onEnd;
    request.onIdle = hooks.onIdle;
    request.cancelRequested = hooks.cancelRequested;
    const net::Response response = net::perform(request);
    // Has to be tested before the general failure, or a local write error would be reported as a
    // failed download.
    if (response.failure == net::Failure::Sink)
        return writeFailure(temp.result());
    if (!response.ok)
        return failure(Failure::Transfer,
                       response.error.empty() ? "the transfer failed" : response.error);
    const std::string signature =
        net::fetchSignature(request.url, hooks.onIdle, hooks.cancelRequested);
    if (signature.empty())
        return failure(Failure::Unsigned, "no signature for the file");
    const std::string written = platform::utf8FromPath(temp.tempPath());
    // The check reads the finished temporary file, together with the row's target name and
    // version. An empty digest means failure; otherwise it is kept for the stamp.
    const std::string digest = crypto::verifiedReleaseFile(
        written, signature, settings.PublisherKey, row.tofilename, row.version);
    if (digest.empty())
        return failure(Failure::Tampered,
                       "the publisher's signature does not verify for this file");
    // Compares the version inside the new file with the installed target, so this must happen
    // before commit replaces that target.
    if (platform::versionGoesDown(platform::parseVersionText(platform::fileVersionText(written)),
                                  target))
        return failure(Failure::Older, "the file is older than the installed one");
    if (!temp.commit())
        return writeFailure(temp.result());
    // Comes after commit, so the stamp does not record a digest for a file that was never put in
    // place.
    recordInstalled(appDir, row.tofilename, digest);
    return {true, {}, Failure::None};
}

std::string percentText(std::int64_t part, std::int64_t whole)
{
    // An unknown or zero whole gives "0.00%", and more bytes than expected stop at "100.00%". One
    // of three gives "33.33%".
    double percent = 0;
    if (whole > 0)
        percent =
            std::clamp(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 0.0, 100.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", percent);
    return text;
}

void UpgradeProgress::start(std::int64_t total, std::int64_t nowSeconds)
{
    m_total = total;
    m_start = nowSeconds;
    m_bytesDone = 0;
    m_last = 0;
    m_length = 0;
}

void UpgradeProgress::beginFile(std::int64_t announced)
{
    // A negative announced length is treated like 0, meaning unknown; percentages then stay at
    // zero and no remaining time is given.
    m_length = std::max<std::int64_t>(announced, 0);
    m_last = 0;
}

UpgradeProgress::Work UpgradeProgress::work(std::int64_t soFar, std::int64_t nowSeconds)
{
    Work w;
    w.filePercent = percentText(soFar, m_length);
    const std::int64_t elapsed = nowSeconds - m_start;
    m_last = soFar;
    // Both must be positive: they are the divisors of the rate and of the remaining time. For the
    // first file, 2,000,000 of 6,000,000 bytes after 4 seconds is 500,000 a second, so "8.00 秒"
    // remain and "1.91 MB" are received.
    if (elapsed > 0 && soFar > 0) {
        w.received = FormatSize(soFar);
        if (m_length > 0) {
            const double rate = static_cast<double>(soFar) / static_cast<double>(elapsed);
            const double left = std::max<double>(static_cast<double>(m_length - soFar), 0) / rate;
            char text[48];
            std::snprintf(text, sizeof text, "%.2f 秒", left);
            w.remaining = text;
        }
        w.elapsed = std::to_string(elapsed) + " 秒";
    }
    // soFar is cumulative for the current file, so it is added to the finished files without being
    // stored in m_bytesDone; endFile does that once.
    w.overallDone = m_bytesDone + soFar;
    w.overallPercent = percentText(w.overallDone, m_total);
    return w;
}

void UpgradeProgress::endFile()
{
    // Moves the last count into the finished sum. Clearing m_last keeps a next file that fails
    // before beginFile from adding the same bytes again.
    m_bytesDone += m_last;
    m_last = 0;
}

std::string upgradeNotice(const std::vector<FailedFile>& failed)
{
    if (failed.empty())
        return "软件升级成功,正在打开主程序";
    std::string text = "升级失败：";
    std::vector<std::string> named;
    // A name that occurs twice is shown once, with its first reason. Two failures read
    // "升级失败：a.dll（未签名）、b.dll（下载失败）", and the window can break the line after those separators.
    for (const FailedFile& file : failed) {
        if (std::find(named.begin(), named.end(), file.name) != named.end())
            continue;
        text += (named.empty() ? "" : "、") + file.name + "（" + failureText(file.failure) + "）";
        named.push_back(file.name);
    }
    return text;
}

std::int64_t nowSeconds()
{
    using namespace std::chrono;
    // The local wall clock read as if it were UTC, as the rest of the program keeps time.
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const std::time_t secs = system_clock::to_time_t(time_point_cast<seconds>(now));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    // tm counts years from 1900 and months from 0, while the calendar types expect the real year
    // and months from 1.
    const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                              day{static_cast<unsigned>(tm.tm_mday)}};
    const auto subsecond = now - time_point_cast<seconds>(now);
    const std::int64_t ms =
        duration_cast<milliseconds>(sys_days{date}.time_since_epoch() + hours{tm.tm_hour} +
                                    minutes{tm.tm_min} + seconds{tm.tm_sec} + subsecond)
            .count();
    // A started second counts as a whole one: 1500 ms gives 2. The fixed shift has no effect on
    // elapsed times, which are differences of two such values.
    return ms / 1000 + (ms % 1000 > 0 ? 1 : 0) - 28800;
}

} // namespace updater
