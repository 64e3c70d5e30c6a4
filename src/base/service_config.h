#pragma once

// Where the maker's service lives and how its downloads are verified. The built-in values
// below are the shipped deployment; an optional "service.ini" beside the executable
// (section [Service]) overrides any of them for another deployment or a test rig. Both
// programs read it with LoadServiceSettings.

#include <string>

namespace base {

inline constexpr const char* kDefaultServiceBaseUrl = "http://api.vidharbor.com";
inline constexpr const char* kDefaultUpdateFilesBaseUrl = "http://dl.vidharbor.com";
inline constexpr const char* kDefaultDownloadHost = "dl.vidharbor.com";
// "{n}" is replaced by a random mirror digit 0-9 at every download.
inline constexpr const char* kDefaultRemoteToolUrl =
    "http://mirror{n}.vidharbor.com/Public/remo.exe";
// The publisher's Ed25519 public key (base64 of its 32 raw bytes) and the SHA-256 of the
// runtime archive belong to a release: the CMake options VH_PUBLISHER_KEY and
// VH_RUNTIME_DIGEST set them, empty otherwise. Without them the program does not attempt the
// downloads it would have to verify.
extern const char* const kDefaultPublisherKey;
extern const char* const kDefaultRuntimeDigest;

inline constexpr const char* kServiceIniName = "service.ini";

// What both programs say instead of attempting a download that, without a publisher key,
// could never be verified.
inline constexpr const char* kNoPublisherKeyText = "此版本未配置发布者公钥，无法在线更新";

struct RuntimeDigests
{
    std::string archive; // hex SHA-256 of "cef109.7z"
};

struct ServiceSettings
{
    std::string ServiceBaseUrl = kDefaultServiceBaseUrl;         // scheme + host (+ port)
    std::string UpdateFilesBaseUrl = kDefaultUpdateFilesBaseUrl; // scheme + host (+ port)
    std::string DownloadHost = kDefaultDownloadHost;             // host (+ port) only
    std::string RemoteToolUrl = kDefaultRemoteToolUrl;
    std::string PublisherKey = kDefaultPublisherKey;
    base::RuntimeDigests RuntimeDigests{kDefaultRuntimeDigest};
};

// The built-in values overridden by the keys present in the file (a missing file changes
// nothing). Section and key names ignore case, a UTF-8 byte order mark is skipped. Blanks
// and a trailing "; comment" around a value are dropped; a trailing "/" of the two base
// addresses (and of the download host) is removed.
ServiceSettings loadServiceSettings(const std::string& iniPath);

// The settings of this process, as the program's start set them (AppDir + "service.ini"
// read once); the built-in values before that.
const ServiceSettings& service();

// Sets the process's settings: once at start-up, and by test rigs that build their AppDir
// later.
void setService(const ServiceSettings& settings);

// The version action of the service.
std::string indexJsonUrl(const ServiceSettings& settings);

} // namespace base
