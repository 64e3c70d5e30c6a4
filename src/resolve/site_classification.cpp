#include "resolve/site_classification.h"

#include <array>

using namespace resolve;

namespace {

bool contains(const std::string& text, std::string_view part)
{
    return !part.empty() && text.find(part) != std::string::npos;
}

// The first label of a domain ("douyin" of "douyin.com").
std::string_view firstLabel(std::string_view domain)
{
    return domain.substr(0, domain.find('.'));
}

// Where the host of a link ends: at its port, path, query or fragment.
std::size_t hostEnd(const std::string& link, std::size_t start)
{
    const std::size_t end = link.find_first_of(":/?#", start);
    return end == std::string::npos ? link.size() : end;
}

// The host of a link: after "://" up to the port, path, query or fragment.
std::string hostOf(const std::string& link)
{
    const std::size_t scheme = link.find("://");
    if (scheme == std::string::npos) {
        return {};
    }
    const std::size_t start = scheme + 3;
    return link.substr(start, hostEnd(link, start) - start);
}

// Host names are case-insensitive, so a link whose host is written in capitals is the site's
// like any other; the rest of the link keeps its letters. Only a link with a scheme as the
// link box takes one ("http://" or "https://", lower case) has its host read so: a link
// written all in capitals is no link to the box and stays without a site.
std::string withLowerCaseHost(const std::string& link)
{
    std::size_t start = 0;
    if (link.rfind("https://", 0) == 0) {
        start = 8;
    } else if (link.rfind("http://", 0) == 0) {
        start = 7;
    } else {
        return link;
    }
    std::string lowered = link;
    const std::size_t end = hostEnd(link, start);
    for (std::size_t i = start; i < end; ++i) {
        if (lowered[i] >= 'A' && lowered[i] <= 'Z') {
            lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
        }
    }
    return lowered;
}

bool hostIsOrUnder(const std::string& host, std::string_view domain)
{
    if (host == domain) {
        return true;
    }
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// The sites known only by their host: links the substring tests give no site.
std::string keyOfShareHost(const std::string& link)
{
    const std::string host = hostOf(link);
    if (hostIsOrUnder(host, SiteDomains.b23)) {
        return "bilibili";
    }
    if (hostIsOrUnder(host, SiteDomains.iesdouyin)) {
        return "douyin";
    }
    return {};
}

std::string homePageOf(std::string_view domain)
{
    return "https://www." + std::string(domain) + "/";
}

constexpr std::array<std::string_view, 4> kKeyTexts{"douyin", "kuaishou", "xiaohongshu",
                                                    "bilibili"};
constexpr std::array<std::string_view, 4> kLabels{"抖音", "快手", "小红书", "哔哩哔哩"};

} // namespace

std::string resolve::siteKeyText(TMyStrSel site)
{
    return std::string(kKeyTexts.at(static_cast<std::size_t>(site)));
}

std::optional<TMyStrSel> resolve::siteOfKey(const std::string& key)
{
    for (std::size_t i = 0; i < kKeyTexts.size(); ++i) {
        if (key == kKeyTexts[i]) {
            return static_cast<TMyStrSel>(i);
        }
    }
    return std::nullopt;
}

std::string SiteKeyOf(const std::string& written)
{
    const std::string link = withLowerCaseHost(written);
    const auto dotted = [](std::string_view domain) {
        return "." + std::string(firstLabel(domain)) + ".";
    };
    // Later tests win: a Douyin link whose query names Xiaohongshu counts as Xiaohongshu.
    std::string key;
    if (contains(link, dotted(SiteDomains.douyin))) {
        key = "douyin";
    }
    if (contains(link, dotted(SiteDomains.kuaishou))) {
        key = "kuaishou";
    }
    if (contains(link, SiteDomains.xiaohongshu)) {
        key = "xiaohongshu";
    }
    if (contains(link, SiteDomains.xhslink)) {
        key = "xiaohongshu";
    }
    if (contains(link, "." + std::string(SiteDomains.bilibili))) {
        key = "bilibili";
    }
    // Every link the tests above classify keeps its site.
    if (key.empty()) {
        key = keyOfShareHost(link);
    }
    return key;
}

std::string SiteLabelOf(const std::string& key)
{
    const auto site = siteOfKey(key);
    return site ? std::string(kLabels.at(static_cast<std::size_t>(*site))) : "其它";
}

std::string SiteHomePage(const std::string& written)
{
    const std::string link = withLowerCaseHost(written);
    const auto labelDot = [](std::string_view domain) {
        return std::string(firstLabel(domain)) + ".";
    };
    std::string page = homePageOf(SiteDomains.douyin);
    for (const auto domain : {SiteDomains.kuaishou, SiteDomains.xiaohongshu, SiteDomains.xhslink,
                              SiteDomains.bilibili}) {
        if (contains(link, labelDot(domain))) {
            page = homePageOf(domain);
        }
    }
    if (page == homePageOf(SiteDomains.douyin) && keyOfShareHost(link) == "bilibili") {
        page = homePageOf(SiteDomains.bilibili);
    }
    return page;
}
