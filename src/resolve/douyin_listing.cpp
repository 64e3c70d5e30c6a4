#include "resolve/douyin_listing.h"

#include "base/myfuns.h"
#include "resolve/json_reading.h"
#include "resolve/page_sources.h"
#include "resolve/site_classification.h"
#include "resolve/uDouyinParser.h"

namespace resolve {

namespace {

bool hasMoreOf(const Json& doc)
{
    const Json* more = memberOf(doc, "has_more");
    if (!more)
        return false;
    if (more->is_boolean())
        return more->get<bool>();
    if (more->is_number())
        return more->get<double>() != 0;
    return jsonValueText(*more) != "0" && !jsonValueText(*more).empty();
}

std::string nameOf(const Json& record, ListKind kind)
{
    if (kind == ListKind::DouyinMix) {
        const Json* mix = memberOf(record, "mix_info");
        const Json* name = mix ? memberOf(*mix, "mix_name") : nullptr;
        return name ? jsonValueText(*name) : std::string();
    }
    const Json* author = memberOf(record, "author");
    const Json* name = author ? memberOf(*author, "nickname") : nullptr;
    return name ? jsonValueText(*name) : std::string();
}

std::string hostOf(const std::string& address)
{
    const std::size_t scheme = address.find("://");
    if (scheme == std::string::npos)
        return {};
    const std::size_t start = scheme + 3;
    std::string host = address.substr(start, address.find_first_of("/?#:", start) - start);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return host;
}

} // namespace

bool isDouyinLoginPage(const std::string& address)
{
    return hostOf(address) == "sso." + std::string(SiteDomains.douyin);
}

bool isDouyinVerifyPage(const std::string& pageSource)
{
    return base::trim(titleElementText(pageSource)) == kDouyinVerifyTitle;
}

std::string douyinPostLink(const std::string& id)
{
    return "https://www.douyin.com/video/" + id;
}

DouyinListAnswer readDouyinListAnswer(const std::string& text, ListKind kind, VideoQuality quality)
{
    DouyinListAnswer answer;
    const auto doc = parseJsonObject(text);
    if (!doc)
        return answer;
    const Json* status = memberOf(*doc, "status_code");
    const Json* list = memberOf(*doc, "aweme_list");
    answer.hasMore = hasMoreOf(*doc);
    if ((status && jsonValueText(*status) != "0") || !list ||
        !(list->is_array() || list->is_null())) {
        answer.refused = true;
        return answer;
    }
    answer.readable = true;
    const bool empty = !list->is_array() || list->empty();
    answer.refused = empty && answer.hasMore;
    if (!list->is_array())
        return answer;
    for (const Json& record : *list) {
        if (!record.is_object())
            continue;
        ItemValues item = douyinItemValues(ReadDouyinRecord(record, quality));
        if (item.videoid.empty())
            continue;
        if (answer.name.empty())
            answer.name = nameOf(record, kind);
        answer.posts.push_back(std::move(item));
    }
    return answer;
}

ItemValues runDouyinListing(SiteMethodHost& host, const ListLink& list,
                            const std::string& loadAddress, const ListingOptions& options)
{
    const VideoQuality quality = host.videoQuality();
    ListSource source;
    source.pattern =
        list.kind == ListKind::DouyinMix ? kDouyinMixListPattern : kDouyinPostListPattern;
    source.marker = kDouyinListMarker;
    // A mix lists its episodes in their order.
    source.newestFirst = list.kind != ListKind::DouyinMix;
    source.readAnswer = [&list, quality](const std::string& text) {
        DouyinListAnswer posts = readDouyinListAnswer(text, list.kind, quality);
        ListAnswer answer{{}, posts.hasMore, posts.name, posts.readable, posts.refused};
        for (ItemValues& post : posts.posts) {
            ListedItem entry;
            entry.item.link = douyinPostLink(post.videoid);
            entry.item.title = post.title;
            entry.publishTime = post.publishTime;
            entry.pinned = post.pinned;
            entry.item.record = std::make_shared<const ItemValues>(std::move(post));
            answer.items.push_back(std::move(entry));
        }
        return answer;
    };
    // The site's own pages in place of the list: its sign-on page and its slider puzzle.
    source.loginPage = isDouyinLoginPage;
    source.verifyPage = isDouyinVerifyPage;
    return runListing(host, list, loadAddress, source, options);
}

} // namespace resolve
