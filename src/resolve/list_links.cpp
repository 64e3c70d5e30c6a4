#include "resolve/list_links.h"

#include "resolve/site_classification.h"

#include <string_view>
#include <vector>

namespace resolve {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A link taken apart: host in lower case, the path's segments as written, the query.
struct LinkParts
{
    std::string host;
    std::vector<std::string> segments; // without empty ones (a trailing slash adds none)
    std::string query;
};

std::optional<LinkParts> partsOf(const std::string& link)
{
    const std::size_t scheme = link.find("://");
    if (scheme == std::string::npos)
        return std::nullopt;
    // The scheme as the link box takes it, so that every list link has its site.
    const std::string schemeText = link.substr(0, scheme);
    if (schemeText != "http" && schemeText != "https")
        return std::nullopt;
    const std::size_t start = scheme + 3;
    std::size_t end = link.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = link.size();
    LinkParts parts;
    parts.host = lower(link.substr(start, end - start));
    if (const std::size_t port = parts.host.find(':'); port != std::string::npos)
        parts.host.resize(port);
    const std::size_t fragment = link.find('#', end);
    const std::string rest =
        link.substr(end, fragment == std::string::npos ? std::string::npos : fragment - end);
    const std::size_t query = rest.find('?');
    const std::string path = rest.substr(0, query);
    if (query != std::string::npos)
        parts.query = rest.substr(query + 1);
    for (std::size_t at = 0; at < path.size();) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos)
            next = path.size();
        if (next > at)
            parts.segments.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    return parts;
}

// The value of the query parameter `name` (matched without regard to case); nothing when
// the query has none.
std::optional<std::string> queryValue(const std::string& query, const std::string& name)
{
    for (std::size_t at = 0; at <= query.size();) {
        std::size_t next = query.find('&', at);
        if (next == std::string::npos)
            next = query.size();
        const std::string param = query.substr(at, next - at);
        const std::size_t eq = param.find('=');
        if (lower(param.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : param.substr(eq + 1);
        at = next + 1;
    }
    return std::nullopt;
}

bool segmentIs(const LinkParts& parts, std::size_t i, std::string_view text)
{
    return i < parts.segments.size() && lower(parts.segments[i]) == text;
}

bool allDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An identifier as the sites write them: letters, digits, '_' and '-'.
bool plainId(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// The site's web host (the bare domain is no host SiteKeyOf gives the site).
bool hostIsSite(const std::string& host, std::string_view domain)
{
    return host == "www." + std::string(domain);
}

std::optional<ListLink> douyinList(const LinkParts& p)
{
    if (!hostIsSite(p.host, SiteDomains.douyin) || p.segments.size() != 2)
        return std::nullopt;
    if (segmentIs(p, 0, "user") && plainId(p.segments[1]) && lower(p.segments[1]) != "self") {
        // A creator page that opens one of its videos is that video's link.
        if (const auto modal = queryValue(p.query, "modal_id"); modal && !modal->empty())
            return std::nullopt;
        return ListLink{ListKind::DouyinCreator, "douyin", p.segments[1], {}};
    }
    if (segmentIs(p, 0, "collection") && allDigits(p.segments[1]))
        return ListLink{ListKind::DouyinMix, "douyin", p.segments[1], {}};
    return std::nullopt;
}

std::optional<ListLink> xiaohongshuList(const LinkParts& p)
{
    if (!hostIsSite(p.host, SiteDomains.xiaohongshu) || p.segments.size() != 3 ||
        !segmentIs(p, 0, "user") || !segmentIs(p, 1, "profile") || !plainId(p.segments[2]))
        return std::nullopt;
    return ListLink{ListKind::XiaohongshuProfile, "xiaohongshu", p.segments[2], {}};
}

std::optional<ListLink> kuaishouList(const LinkParts& p)
{
    if (!hostIsSite(p.host, SiteDomains.kuaishou) || p.segments.size() != 2 ||
        !segmentIs(p, 0, "profile") || !plainId(p.segments[1]))
        return std::nullopt;
    return ListLink{ListKind::KuaishouProfile, "kuaishou", p.segments[1], {}};
}

std::optional<ListLink> bilibiliList(const LinkParts& p)
{
    if (p.host != "space." + std::string(SiteDomains.bilibili) || p.segments.empty() ||
        !allDigits(p.segments[0]))
        return std::nullopt;
    const std::string& mid = p.segments[0];
    const std::size_t n = p.segments.size();
    // The space itself, or its list of videos.
    if (n == 1 || (n == 2 && segmentIs(p, 1, "video")) ||
        (n == 3 && segmentIs(p, 1, "upload") && segmentIs(p, 2, "video")))
        return ListLink{ListKind::BilibiliSpace, "bilibili", mid, {}};
    const auto sid = queryValue(p.query, "sid");
    if (n == 3 && segmentIs(p, 1, "channel") && sid && allDigits(*sid)) {
        if (segmentIs(p, 2, "collectiondetail"))
            return ListLink{ListKind::BilibiliCollection, "bilibili", *sid, mid};
        if (segmentIs(p, 2, "seriesdetail"))
            return ListLink{ListKind::BilibiliSeries, "bilibili", *sid, mid};
    }
    if (n == 3 && segmentIs(p, 1, "lists") && allDigits(p.segments[2])) {
        const std::string type = lower(queryValue(p.query, "type").value_or("season"));
        if (type == "season")
            return ListLink{ListKind::BilibiliCollection, "bilibili", p.segments[2], mid};
        if (type == "series")
            return ListLink{ListKind::BilibiliSeries, "bilibili", p.segments[2], mid};
    }
    return std::nullopt;
}

} // namespace

std::optional<ListLink> listLinkOf(const std::string& link)
{
    const auto parts = partsOf(link);
    if (!parts)
        return std::nullopt;
    for (const auto rule : {douyinList, xiaohongshuList, kuaishouList, bilibiliList})
        if (auto list = rule(*parts))
            return list;
    return std::nullopt;
}

std::string listKindText(ListKind kind)
{
    switch (kind) {
    case ListKind::DouyinCreator:
        return "douyin_creator";
    case ListKind::DouyinMix:
        return "douyin_mix";
    case ListKind::XiaohongshuProfile:
        return "xiaohongshu_profile";
    case ListKind::KuaishouProfile:
        return "kuaishou_profile";
    case ListKind::BilibiliSpace:
        return "bilibili_space";
    case ListKind::BilibiliCollection:
        return "bilibili_collection";
    case ListKind::BilibiliSeries:
        return "bilibili_series";
    }
    return {};
}

} // namespace resolve
