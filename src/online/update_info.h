#pragma once

// The answer of the service's version action and the decisions taken on it.

#include <cstdint>
#include <optional>
#include <string>

namespace online {

// The fields the downloader reads; a missing or null field keeps its default.
struct UpdateInfo
{
    std::string version;
    std::string subversion;
    int isupdate = 0;
    std::string upstr;
    std::string gonggao;
    int isads = 0;
    std::string adsstr;
    std::string adsurl;
    std::string adscolor;
    int adssize = 0;
    int isupupdate = 0;
    std::string updateversion;
    std::string downupdateurl;
    std::string copyright;
    std::string firsturl;
};

// The start-up reading of an answer: nothing unless the body contains "\"status\":", parses
// as a JSON object, and carries no numeric status other than 1.
std::optional<UpdateInfo> parseUpdateAnswer(const std::string& body);

// The start-up offer: isupdate is 1 and the online version differs from the local one.
bool offersUpdate(const UpdateInfo& info, const std::string& localMainVersion);

// The updater file must be fetched again: isupupdate is 1 and its version (empty for a
// missing file) differs from updateversion.
bool updaterIsStale(const UpdateInfo& info, const std::string& updaterFileVersion);

// The text colour of the advertising entry as 0x00BBGGRR; nullopt unless the text is six
// hexadecimal digits after an optional "#".
std::optional<std::uint32_t> adsColor(const std::string& adscolor);

// Only web addresses are opened from the advertising entry.
bool isOpenableAdsUrl(const std::string& adsurl);

// The outcome of "版本在线比对": either a notice for the message strip or the message text.
struct VersionReport
{
    std::string notice;
    std::string message;
    std::string subversion; // the online sub-version read (replaces the kept one)
};
VersionReport compareVersions(const std::string& body, const std::string& localMainVersion,
                              const std::string& localSubVersion);

// The update offer's text.
std::string updateOfferText(const UpdateInfo& info);

} // namespace online
