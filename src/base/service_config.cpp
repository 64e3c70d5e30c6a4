#include "base/service_config.h"

#include "base/config_store.h"
#include "base/myfuns.h"

#include <mutex>
#include <optional>

namespace base {

const char* const kDefaultPublisherKey = VH_PUBLISHER_KEY;
const char* const kDefaultRuntimeDigest = VH_RUNTIME_DIGEST;

namespace {

// INI readers keep what follows "=" whole; a comment after blanks is not part of the value.
std::string withoutComment(const std::string& value)
{
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return trim(value.substr(0, i));
    }
    return trim(value);
}

void applyKey(const ConfigStore& ini, const char* key, std::string& value)
{
    // A sentinel default tells a missing key from an empty one.
    static const std::string missing = "\x01missing";
    const std::string read = ini.readString("Service", key, missing);
    if (read != missing)
        value = withoutComment(read);
}

void dropTrailingSlash(std::string& url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
}

std::mutex g_lock;
std::optional<ServiceSettings> g_settings;

} // namespace

ServiceSettings loadServiceSettings(const std::string& iniPath)
{
    ServiceSettings s;
    const ConfigStore ini(iniPath);
    applyKey(ini, "ServiceBaseUrl", s.ServiceBaseUrl);
    applyKey(ini, "UpdateFilesBaseUrl", s.UpdateFilesBaseUrl);
    applyKey(ini, "DownloadHost", s.DownloadHost);
    applyKey(ini, "RemoteToolUrl", s.RemoteToolUrl);
    applyKey(ini, "PublisherKey", s.PublisherKey);
    applyKey(ini, "RuntimeDigest", s.RuntimeDigests.archive);
    dropTrailingSlash(s.ServiceBaseUrl);
    dropTrailingSlash(s.UpdateFilesBaseUrl);
    dropTrailingSlash(s.DownloadHost);
    return s;
}

const ServiceSettings& service()
{
    std::lock_guard lock(g_lock);
    if (!g_settings)
        g_settings.emplace();
    return *g_settings;
}

void setService(const ServiceSettings& settings)
{
    std::lock_guard lock(g_lock);
    g_settings = settings;
}

std::string indexJsonUrl(const ServiceSettings& settings)
{
    return settings.ServiceBaseUrl + "/api/index.php?s=Update&a=index_json";
}

} // namespace base
