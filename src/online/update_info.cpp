#include "online/update_info.h"

#include "base/myfuns.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>

namespace online {

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> parseObject(const std::string& body)
{
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

std::string textField(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->dump();
    return {};
}

int numberField(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return 0;
    if (it->is_number_integer())
        return static_cast<int>(it->get<std::int64_t>());
    if (it->is_number_unsigned())
        return static_cast<int>(it->get<std::uint64_t>());
    if (it->is_number_float()) {
        const double v = it->get<double>();
        return std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int>(v) : 0;
    }
    // Some answers carry numbers as numeric text.
    if (it->is_string())
        return base::toIntDef(it->get<std::string>(), 0);
    return 0;
}

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<UpdateInfo> parseUpdateAnswer(const std::string& body)
{
    if (body.find("\"status\":") == std::string::npos)
        return std::nullopt;
    const std::optional<Json> json = parseObject(body);
    if (!json)
        return std::nullopt;
    const auto status = json->find("status");
    if (status != json->end() && status->is_number() && *status != 1)
        return std::nullopt;

    UpdateInfo info;
    info.version = textField(*json, "version");
    info.subversion = textField(*json, "subversion");
    info.isupdate = numberField(*json, "isupdate");
    info.upstr = textField(*json, "upstr");
    info.gonggao = textField(*json, "gonggao");
    info.isads = numberField(*json, "isads");
    info.adsstr = textField(*json, "adsstr");
    info.adsurl = textField(*json, "adsurl");
    info.adscolor = textField(*json, "adscolor");
    info.adssize = numberField(*json, "adssize");
    info.isupupdate = numberField(*json, "isupupdate");
    info.updateversion = textField(*json, "updateversion");
    info.downupdateurl = textField(*json, "downupdateurl");
    info.copyright = textField(*json, "copyright");
    info.firsturl = textField(*json, "firsturl");
    return info;
}

bool offersUpdate(const UpdateInfo& info, const std::string& localMainVersion)
{
    return info.isupdate == 1 && info.version != localMainVersion;
}

bool updaterIsStale(const UpdateInfo& info, const std::string& updaterFileVersion)
{
    return info.isupupdate == 1 && info.updateversion != updaterFileVersion;
}

std::optional<std::uint32_t> adsColor(const std::string& adscolor)
{
    const std::string digits =
        !adscolor.empty() && adscolor[0] == '#' ? adscolor.substr(1) : adscolor;
    if (digits.size() != 6)
        return std::nullopt;
    for (char c : digits) {
        if (!isHex(c))
            return std::nullopt;
    }
    return HexColorToColor(digits);
}

bool isOpenableAdsUrl(const std::string& adsurl)
{
    return (startsWithNoCase(adsurl, "http://") && adsurl.size() > 7) ||
           (startsWithNoCase(adsurl, "https://") && adsurl.size() > 8);
}

VersionReport compareVersions(const std::string& body, const std::string& localMainVersion,
                              const std::string& localSubVersion)
{
    VersionReport report;
    const auto at = body.find("\"status\"");
    if (at == std::string::npos || at == 0) {
        report.notice = "您还未连网,请检查您的网络连";
        return report;
    }
    const std::optional<Json> json = parseObject(body);
    if (!json) {
        report.notice = "JSON解析失败";
        return report;
    }
    const std::string online = textField(*json, "version");
    report.subversion = textField(*json, "subversion");
    const bool current = online == localMainVersion && report.subversion == localSubVersion;
    report.message = std::string(current ? "当前软件为最新版本无须升级" : "当前软件可以升级") +
                     "\r\n\r\n线上主版本：" + online + "\r\n当前主版本：" + localMainVersion +
                     "\r\n\r\n线上子版本：" + report.subversion + "\r\n当前子版本：" +
                     localSubVersion;
    return report;
}

std::string updateOfferText(const UpdateInfo& info)
{
    return "检测到软件有新的更新\r\n" + info.upstr;
}

} // namespace online
