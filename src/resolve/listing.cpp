#include "resolve/listing.h"

#include "base/myfuns.h"
#include "resolve/douyin_listing.h"
#include "resolve/json_reading.h"

#include <algorithm>
#include <random>
#include <set>

namespace resolve {

namespace {

int jitteredPauseMs()
{
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> spread(kListPauseMeanMs - 800, kListPauseMeanMs + 800);
    return spread(generator);
}

// One listing in progress: what was listed, and when the last new item came.
class Listing
{
public:
    Listing(SiteMethodHost& host, const ListSource& source, const ListingOptions& options)
        : m_host(host), m_source(source), m_options(options), m_wantState(bool(source.readState))
    {
    }

    ItemValues run(const ListLink& list, const std::string& loadAddress)
    {
        m_host.setCapture(m_source.pattern, m_source.marker);
        m_host.clearPageSourceText();
        m_host.loadAddress(loadAddress);
        m_refusals = m_host.refusalCount();
        m_sources = m_host.pageSourceDeliveries();
        showFound();
        if (m_wantState)
            m_host.requestPageSource();
        bool going = true;
        while (going) {
            const int pauseStart = m_elapsed;
            going = waitAPause();
            if (going && m_elapsed - m_lastNew >= kListQuietMs)
                going = false;
            if (going && m_lastNew <= pauseStart)
                askForSource();
            if (going)
                loadMore();
        }
        m_host.setCapture("", "");
        return finish(list);
    }

private:
    // Takes what comes in during one pause; false when the listing is over.
    bool waitAPause()
    {
        const int pause = m_options.pauseMs ? m_options.pauseMs() : jitteredPauseMs();
        for (int waited = 0; waited < pause;) {
            const int step = std::max(1, m_host.waitForData(pause - waited));
            waited += step;
            m_elapsed += step;
            if (!take())
                return false;
            if (blocked()) {
                m_host.appendLog(kListBlockedLine);
                m_refused = true;
                return false;
            }
        }
        return true;
    }

    // A pause that brought nothing new: the page may have become the site's verification page.
    void askForSource()
    {
        if (!m_source.verifyPage || m_wantState || m_sourceAsked)
            return;
        m_host.clearPageSourceText();
        m_host.requestPageSource();
        m_sourceAsked = true;
    }

    bool blocked()
    {
        if (m_source.loginPage && m_source.loginPage(m_host.pageAddress()))
            return true;
        if (!m_sourceAsked || m_host.pageSourceText().empty())
            return false;
        m_sourceAsked = false;
        const bool verify = m_source.verifyPage(m_host.pageSourceText());
        m_host.clearPageSourceText();
        return verify;
    }

    // Until the page's state has been read, nothing more is loaded: its items come first.
    void loadMore()
    {
        if (m_wantState)
            m_host.requestPageSource();
        else if (m_source.loadMore)
            m_source.loadMore(m_host);
        else
            m_host.scrollPage();
    }

    bool take()
    {
        if (m_host.refusalCount() != m_refusals) {
            m_refused = true;
            return false;
        }
        if (m_wantState && m_host.pageSourceDeliveries() != m_sources) {
            m_sources = m_host.pageSourceDeliveries();
            if (std::optional<ListAnswer> state = m_source.readState(m_host.pageSourceText())) {
                m_wantState = false;
                if (!absorb(std::move(*state)))
                    return false;
            }
        }
        const std::string text = m_host.capturedText();
        if (text.empty() || text == m_lastText)
            return true;
        m_lastText = text;
        return absorb(m_source.readAnswer(text));
    }

    bool limitReached() const
    {
        return m_options.limit > 0 &&
               m_listed.items.size() >= static_cast<std::size_t>(m_options.limit);
    }

    bool absorb(ListAnswer answer)
    {
        if (answer.refused) {
            m_refused = true;
            return false;
        }
        if (!answer.readable) {
            // Told once; the listing goes on with the answers that follow.
            if (!m_unreadableTold)
                m_host.appendLog(kListAnswerUnreadable);
            m_unreadableTold = true;
            return true;
        }
        if (m_listed.listName.empty())
            m_listed.listName = answer.name;
        bool older = false;
        for (ListedItem& entry : answer.items) {
            if (limitReached())
                break;
            if (m_options.since > 0 && entry.publishTime == 0 && !m_untimedTold) {
                m_host.appendLog(kListUntimed);
                m_untimedTold = true;
            }
            if (m_options.since > 0 && entry.publishTime > 0 &&
                entry.publishTime < m_options.since) {
                older = older || (m_source.newestFirst && !entry.pinned);
                continue;
            }
            if (!m_seen.insert(entry.item.link).second)
                continue;
            m_listed.items.push_back(std::move(entry.item));
            m_lastNew = m_elapsed;
        }
        showFound();
        m_more = answer.hasMore && !older;
        return m_more && !limitReached();
    }

    void showFound()
    {
        m_host.showStatus(kListingStatus + std::to_string(m_listed.items.size()) + "个");
    }

    ItemValues finish(const ListLink& list)
    {
        m_listed.listName = SanitizeFileName(m_listed.listName);
        if (m_listed.listName.empty())
            m_listed.listName = list.id;
        m_listed.title = m_listed.listName;
        const std::string count = std::to_string(m_listed.items.size());
        if (m_refused) {
            m_listed.listRefusal = kListRefusedLine + count + "个作品";
            m_host.appendLog(m_listed.listRefusal);
            if (m_listed.items.empty())
                throw PageDataError(m_listed.listRefusal);
            return std::move(m_listed);
        }
        m_host.appendLog("作品列表获取完成：共" + count + "个作品" +
                         (m_more && !limitReached() ? "（已无新作品）" : ""));
        return std::move(m_listed);
    }

    SiteMethodHost& m_host;
    const ListSource& m_source;
    const ListingOptions& m_options;
    bool m_wantState;
    ItemValues m_listed;
    std::set<std::string> m_seen;
    std::string m_lastText;
    int m_refusals = 0;
    std::uint64_t m_sources = 0;
    bool m_refused = false;
    bool m_sourceAsked = false; // for the verification page
    bool m_unreadableTold = false;
    bool m_untimedTold = false;
    bool m_more = true;
    int m_elapsed = 0;
    int m_lastNew = 0;
};

const Json kNone = Json::array();

// A flag as the sites write it: a boolean, a number, or their text.
bool flagOf(const Json* value)
{
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0;
    const std::string text = jsonValueText(*value);
    return !text.empty() && text != "0" && text != "false";
}

std::string textAt(const Json& object, std::initializer_list<const char*> path)
{
    const Json* at = &object;
    for (const char* name : path)
        if (!(at = memberOf(*at, name)))
            return {};
    return jsonValueText(*at);
}

std::int64_t numberAt(const Json& object, const char* name)
{
    const Json* value = memberOf(object, name);
    if (value && value->is_number())
        return value->get<std::int64_t>();
    const std::string text = value ? jsonValueText(*value) : std::string();
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
        return 0;
    return std::stoll(text);
}

// An identifier fit to be put into a link: letters and digits only.
bool plainId(const std::string& id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The text as a query value: everything but the unreserved characters percent-encoded.
std::string queryValueOf(const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

// Each list's items: the answer is refused when it lists none while it says there is more.
void endOfItems(ListAnswer& answer)
{
    answer.readable = true;
    answer.refused = answer.items.empty() && answer.hasMore;
}

ListedItem xiaohongshuNote(const std::string& id, const std::string& token,
                           const std::string& title)
{
    ListedItem note;
    note.item.link = xiaohongshuNoteLink(id);
    note.item.title = title;
    if (!token.empty())
        note.item.address =
            note.item.link + "?xsec_token=" + queryValueOf(token) + "&xsec_source=pc_user";
    return note;
}

} // namespace

ItemValues runListing(SiteMethodHost& host, const ListLink& list, const std::string& loadAddress,
                      const ListSource& source, const ListingOptions& options)
{
    return Listing(host, source, options).run(list, loadAddress);
}

std::string xiaohongshuNoteLink(const std::string& noteId)
{
    return "https://www.xiaohongshu.com/explore/" + noteId;
}

ListAnswer readXiaohongshuListAnswer(const std::string& text)
{
    ListAnswer answer;
    const auto doc = parseJsonObject(text);
    if (!doc)
        return answer;
    const Json* code = memberOf(*doc, "code");
    const Json* success = memberOf(*doc, "success");
    const Json* data = memberOf(*doc, "data");
    const Json* notes = data ? memberOf(*data, "notes") : nullptr;
    if ((code && jsonValueText(*code) != "0") || (success && !flagOf(success)) || !notes ||
        !notes->is_array()) {
        answer.refused = true;
        return answer;
    }
    answer.hasMore = flagOf(memberOf(*data, "has_more"));
    for (const Json& note : *notes) {
        const std::string id = textAt(note, {"note_id"});
        if (!plainId(id))
            continue;
        if (answer.name.empty())
            answer.name = textAt(note, {"user", "nickname"});
        answer.items.push_back(
            xiaohongshuNote(id, textAt(note, {"xsec_token"}), textAt(note, {"display_title"})));
    }
    endOfItems(answer);
    return answer;
}

std::optional<ListAnswer> readXiaohongshuProfileState(const std::string& pageSource)
{
    const std::string start = "<script>window.__INITIAL_STATE__=";
    const std::size_t at = pageSource.find(start);
    const std::size_t end = at == std::string::npos ? at : pageSource.find("</script>", at);
    // A source taken while the page was still being parsed is asked for again.
    if (end == std::string::npos)
        return std::nullopt;
    const std::string text = pageSource.substr(at + start.size(), end - at - start.size());
    if (endsUnfinished(text))
        return std::nullopt;
    ListAnswer answer;
    const auto state = parseScriptObject(text);
    const Json* user = state ? memberOf(*state, "user") : nullptr;
    const Json* notes = user ? memberOf(*user, "notes") : nullptr;
    // A state that cannot be read leaves the notes to the answers.
    if (!notes || !notes->is_array())
        return answer;
    // One list per tab of the profile; the first is the user's own notes.
    const Json* posted = !notes->empty() && notes->front().is_array() ? &notes->front() : notes;
    answer.name = textAt(*user, {"userPageData", "basicInfo", "nickname"});
    for (const Json& entry : *posted) {
        const Json* card = memberOf(entry, "noteCard");
        if (!card)
            continue;
        std::string id = textAt(entry, {"id"});
        if (id.empty())
            id = textAt(*card, {"noteId"});
        std::string token = textAt(entry, {"xsecToken"});
        if (token.empty())
            token = textAt(*card, {"xsecToken"});
        if (!plainId(id))
            continue;
        if (answer.name.empty())
            answer.name = textAt(*card, {"user", "nickname"});
        answer.items.push_back(xiaohongshuNote(id, token, textAt(*card, {"displayTitle"})));
    }
    // The page asks for more while the query of its first tab says so; without one it may.
    const Json* queries = memberOf(*user, "noteQueries");
    const Json* first =
        queries && queries->is_array() && !queries->empty() ? &queries->front() : nullptr;
    const Json* more = first ? memberOf(*first, "hasMore") : nullptr;
    answer.hasMore = more ? flagOf(more) : true;
    answer.readable = true;
    return answer;
}

std::string kuaishouVideoLink(const std::string& photoId)
{
    return "https://www.kuaishou.com/short-video/" + photoId;
}

ListAnswer readKuaishouListAnswer(const std::string& text)
{
    ListAnswer answer;
    const auto doc = parseJsonObject(text);
    if (!doc)
        return answer;
    const Json* data = memberOf(*doc, "data");
    const Json* list = data ? memberOf(*data, "visionProfilePhotoList") : nullptr;
    const Json* feeds = list ? memberOf(*list, "feeds") : nullptr;
    // result 1 is an answer; anything else (2 and the like: log in, verify) the site declining.
    if (!list || textAt(*list, {"result"}) != "1" ||
        (feeds && !feeds->is_array() && !feeds->is_null())) {
        answer.refused = true;
        return answer;
    }
    const std::string cursor = textAt(*list, {"pcursor"});
    answer.hasMore = !cursor.empty() && cursor != "no_more";
    for (const Json& feed : feeds && feeds->is_array() ? *feeds : kNone) {
        const Json* photo = memberOf(feed, "photo");
        const std::string id = photo ? textAt(*photo, {"id"}) : std::string();
        if (!plainId(id))
            continue;
        if (answer.name.empty())
            answer.name = textAt(feed, {"author", "name"});
        ListedItem item;
        item.item.link = kuaishouVideoLink(id);
        item.item.title = textAt(*photo, {"caption"});
        item.publishTime = numberAt(*photo, "timestamp") / 1000; // milliseconds
        item.pinned = flagOf(memberOf(*photo, "profileUserTopPhoto"));
        answer.items.push_back(std::move(item));
    }
    endOfItems(answer);
    return answer;
}

std::string bilibiliVideoLink(const std::string& bvid)
{
    return "https://www.bilibili.com/video/" + bvid;
}

namespace {

// A video of a space's lists: its bvid (left out when it is no plain id), title and the time
// under `timeName`.
void addBilibiliVideo(ListAnswer& answer, const Json& video, const char* timeName)
{
    const std::string bvid = textAt(video, {"bvid"});
    if (!plainId(bvid))
        return;
    ListedItem item;
    item.item.link = bilibiliVideoLink(bvid);
    item.item.title = textAt(video, {"title"});
    item.publishTime = numberAt(video, timeName);
    answer.items.push_back(std::move(item));
}

// Whether a page of `size` items numbered `number` (from 1) leaves some of `total`.
bool pagesLeft(std::int64_t number, std::int64_t size, std::int64_t total)
{
    return number > 0 && size > 0 && number * size < total;
}

} // namespace

ListAnswer readBilibiliArchivesAnswer(const std::string& text)
{
    ListAnswer answer;
    const auto doc = parseJsonObject(text);
    if (!doc)
        return answer;
    const Json* data = memberOf(*doc, "data");
    const Json* archives = data ? memberOf(*data, "archives") : nullptr;
    const Json* page = data ? memberOf(*data, "page") : nullptr;
    if (textAt(*doc, {"code"}) != "0" || !archives ||
        !(archives->is_array() || archives->is_null()) || !page) {
        answer.refused = true;
        return answer;
    }
    // A collection's pager counts in page_num and page_size, a series' in num and size.
    const bool collection = memberOf(*page, "page_num") != nullptr;
    answer.hasMore =
        pagesLeft(numberAt(*page, collection ? "page_num" : "num"),
                  numberAt(*page, collection ? "page_size" : "size"), numberAt(*page, "total"));
    answer.name = textAt(*data, {"meta", "name"});
    for (const Json& video : archives->is_array() ? *archives : kNone)
        addBilibiliVideo(answer, video, "pubdate");
    endOfItems(answer);
    return answer;
}

ListAnswer readBilibiliListAnswer(const std::string& text)
{
    ListAnswer answer;
    const auto doc = parseJsonObject(text);
    if (!doc)
        return answer;
    const Json* data = memberOf(*doc, "data");
    const Json* list = data ? memberOf(*data, "list") : nullptr;
    const Json* vlist = list ? memberOf(*list, "vlist") : nullptr;
    const Json* page = data ? memberOf(*data, "page") : nullptr;
    // A code other than 0 (-352, -799: risk control, too many requests) is the site declining.
    if (textAt(*doc, {"code"}) != "0" || !vlist || !(vlist->is_array() || vlist->is_null()) ||
        !page) {
        answer.refused = true;
        return answer;
    }
    answer.hasMore =
        pagesLeft(numberAt(*page, "pn"), numberAt(*page, "ps"), numberAt(*page, "count"));
    for (const Json& video : vlist->is_array() ? *vlist : kNone) {
        if (answer.name.empty() && plainId(textAt(video, {"bvid"})))
            answer.name = textAt(video, {"author"});
        addBilibiliVideo(answer, video, "created");
    }
    endOfItems(answer);
    return answer;
}

ItemValues runSiteListing(SiteMethodHost& host, const ListLink& list,
                          const std::string& loadAddress, const ListingOptions& options)
{
    const auto clickNext = [](SiteMethodHost& h) { h.clickText(kBilibiliNextPage); };
    ListSource source;
    switch (list.kind) {
    case ListKind::DouyinCreator:
    case ListKind::DouyinMix:
        return runDouyinListing(host, list, loadAddress, options);
    case ListKind::XiaohongshuProfile:
        source = {kXiaohongshuListPattern,
                  "\"code\"",
                  readXiaohongshuListAnswer,
                  readXiaohongshuProfileState,
                  {}};
        break;
    case ListKind::KuaishouProfile:
        source = {kKuaishouListPattern, kKuaishouListMarker, readKuaishouListAnswer, {}, {}};
        break;
    case ListKind::BilibiliSpace:
        // The space's list of uploads is the page with the whole pager.
        source = {kBilibiliListPattern, "\"code\"", readBilibiliListAnswer, {}, clickNext};
        return runListing(host, list, "https://space.bilibili.com/" + list.id + "/upload/video",
                          source, options);
    case ListKind::BilibiliCollection:
    case ListKind::BilibiliSeries:
        source = {list.kind == ListKind::BilibiliCollection ? kBilibiliCollectionPattern
                                                            : kBilibiliSeriesPattern,
                  "\"code\"",
                  readBilibiliArchivesAnswer,
                  {},
                  clickNext,
                  list.kind == ListKind::BilibiliSeries};
        break;
    }
    return runListing(host, list, loadAddress, source, options);
}

} // namespace resolve
