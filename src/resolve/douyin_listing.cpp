#include "resolve/douyin_listing.h"

#include "base/myfuns.h"
#include "resolve/json_reading.h"
#include "resolve/page_sources.h"
#include "resolve/site_classification.h"
#include "resolve/uDouyinParser.h"

#include <algorithm>
#include <random>
#include <set>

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

int jitteredPauseMs()
{
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> spread(kListPauseMeanMs - 800, kListPauseMeanMs + 800);
    return spread(generator);
}

void showFound(SiteMethodHost& host, std::size_t count)
{
    host.showStatus(kListingStatus + std::to_string(count) + "个");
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
    const char* pattern =
        list.kind == ListKind::DouyinMix ? kDouyinMixListPattern : kDouyinPostListPattern;
    host.setCapture(pattern, kDouyinListMarker);
    host.loadAddress(loadAddress);

    ItemValues listed;
    const int refusals = host.refusalCount();
    bool refused = false;
    std::set<std::string> seen;
    std::string lastText;
    bool more = true;
    int elapsed = 0;
    int lastNew = 0;
    const auto limitReached = [&] {
        return options.limit > 0 && listed.items.size() >= static_cast<std::size_t>(options.limit);
    };
    // Reads an answer that came in; false when the listing is over.
    const auto take = [&]() {
        if (host.refusalCount() != refusals) {
            refused = true;
            return false;
        }
        const std::string text = host.capturedText();
        if (text.empty() || text == lastText)
            return true;
        lastText = text;
        DouyinListAnswer answer = readDouyinListAnswer(text, list.kind, host.videoQuality());
        if (answer.refused) {
            refused = true;
            return false;
        }
        if (!answer.readable)
            return true;
        if (listed.listName.empty())
            listed.listName = answer.name;
        bool older = false;
        for (ItemValues& post : answer.posts) {
            if (limitReached())
                break;
            if (options.since > 0 && post.publishTime > 0 && post.publishTime < options.since) {
                older = older || !post.pinned;
                continue;
            }
            if (!seen.insert(post.videoid).second)
                continue;
            LinkItem item;
            item.link = douyinPostLink(post.videoid);
            item.title = post.title;
            item.record = std::make_shared<const ItemValues>(std::move(post));
            listed.items.push_back(std::move(item));
            lastNew = elapsed;
        }
        showFound(host, listed.items.size());
        more = answer.hasMore && !older;
        return more && !limitReached();
    };

    // The page became the site's login page, or (its source, asked for once a pause brought
    // nothing new, tells) its verification page.
    bool sourceAsked = false;
    const auto blocked = [&] {
        if (isDouyinLoginPage(host.pageAddress()))
            return true;
        if (!sourceAsked || host.pageSourceText().empty())
            return false;
        sourceAsked = false;
        const bool verify = isDouyinVerifyPage(host.pageSourceText());
        host.clearPageSourceText();
        return verify;
    };

    showFound(host, 0);
    bool going = true;
    while (going) {
        const int pause = options.pauseMs ? options.pauseMs() : jitteredPauseMs();
        const int pauseStart = elapsed;
        for (int waited = 0; going && waited < pause;) {
            const int step = std::max(1, host.waitForData(pause - waited));
            waited += step;
            elapsed += step;
            going = take();
            if (going && blocked()) {
                host.appendLog(kListBlockedLine);
                refused = true;
                going = false;
            }
        }
        if (going && elapsed - lastNew >= kListQuietMs)
            going = false;
        if (going && lastNew <= pauseStart && !sourceAsked) {
            host.clearPageSourceText();
            host.requestPageSource();
            sourceAsked = true;
        }
        if (going)
            host.scrollPage();
    }
    host.setCapture("", "");
    listed.listName = SanitizeFileName(listed.listName);
    if (listed.listName.empty())
        listed.listName = list.id;
    listed.title = listed.listName;
    const std::string count = std::to_string(listed.items.size());
    if (refused) {
        listed.listRefusal = kListRefusedLine + count + "个作品";
        host.appendLog(listed.listRefusal);
        if (listed.items.empty())
            throw PageDataError(listed.listRefusal);
        return listed;
    }
    host.appendLog("作品列表获取完成：共" + count + "个作品" +
                   (more && !limitReached() ? "（已无新作品）" : ""));
    return listed;
}

} // namespace resolve
