#include "resolve/site_methods.h"

#include "base/myfuns.h"
#include "resolve/list_links.h"
#include "resolve/page_sources.h"
#include "resolve/uDouyinParser.h"

#include <algorithm>
#include <functional>

namespace resolve {

namespace {

enum class DumpWriter
{
    Ansi, // WriteTextFile: the system's code page, with a line end
    Utf8, // SaveTextUtf8: as it is
};

void dump(SiteMethodHost& host, const std::string& name, const std::string& text,
          DumpWriter writer = DumpWriter::Ansi)
{
    // Read at every dump point, so switching test mode during a batch takes effect at once.
    if (!host.testMode()) {
        return;
    }
    const std::string path = host.logDir() + name;
    if (writer == DumpWriter::Utf8) {
        SaveTextUtf8(text, path);
    } else {
        WriteTextFile(text, path);
    }
}

std::string roundDumpName(const std::string& prefix, int round)
{
    return prefix + std::to_string(round) + ".txt";
}

bool holds(const std::string& text, const std::string& marker)
{
    return text.find(marker) != std::string::npos;
}

// The moment of the fixed schedule's point `n` (1 … 7), in milliseconds after the load.
int schedulePoint(int n)
{
    return n * kDataWaitStepMs;
}

constexpr int kSchedulePoints = kDataWaitRounds + 1;

// The fixed schedule: loads the page, then waits 2 s and up to six more 2 s while the captured
// answer lacks the marker. Dumps cefcont_ys_1 … cefcont_ys_7.
void fixedCaptureWait(SiteMethodHost& host, const std::string& loadAddress,
                      const std::string& marker)
{
    host.loadAddress(loadAddress);
    host.wait(kDataWaitStepMs);
    dump(host, roundDumpName("cefcont_ys_", 1), host.capturedText());
    for (int k = 0; k < kDataWaitRounds; ++k) {
        if (!holds(host.capturedText(), marker)) {
            host.wait(kDataWaitStepMs);
            dump(host, roundDumpName("cefcont_ys_", k + 2), host.capturedText());
        }
    }
}

// The same wait, watched: it ends as soon as an answer holding the marker has been accepted,
// or as soon as `leave` says the page is not the one waited for. The schedule's points still
// come at 2 s, 4 s, … 14 s; each one reached writes its dump and ends the wait when the answer
// is there by then, as the fixed schedule would.
void captureWait(SiteMethodHost& host, const std::string& loadAddress, const std::string& marker,
                 const std::function<bool()>& leave = {})
{
    if (host.fixedWait()) {
        fixedCaptureWait(host, loadAddress, marker);
        return;
    }
    host.loadAddress(loadAddress);
    int elapsed = 0;
    for (int point = 1; point <= kSchedulePoints; ++point) {
        while (elapsed < schedulePoint(point)) {
            // A host that returns without time passing still moves the wait on.
            elapsed += std::max(1, host.waitForData(schedulePoint(point) - elapsed));
            if (elapsed < schedulePoint(point) && holds(host.capturedText(), marker)) {
                return;
            }
            if (leave && leave())
                return;
        }
        const std::string captured = host.capturedText();
        dump(host, roundDumpName("cefcont_ys_", point), captured);
        if (holds(captured, marker)) {
            return;
        }
    }
}

// The fixed schedule: loads the page and asks for its source after every 2 s wait until the
// source holds the marker, seven times at most. A source request is answered only during a
// later wait. Dumps <key>_sourcecont_1 … <key>_sourcecont_7.
void fixedSourceWait(SiteMethodHost& host, const std::string& loadAddress,
                     const std::string& prefix, const std::string& pageMarker)
{
    host.loadAddress(loadAddress);
    host.wait(kDataWaitStepMs);
    host.requestPageSource();
    dump(host, roundDumpName(prefix, 1), host.pageSourceText());
    if (holds(host.pageSourceText(), pageMarker)) {
        return;
    }
    for (int k = 0; k < kDataWaitRounds; ++k) {
        if (!holds(host.pageSourceText(), pageMarker)) {
            host.wait(kDataWaitStepMs);
            host.requestPageSource();
            dump(host, roundDumpName(prefix, k + 2), host.pageSourceText());
        }
    }
}

// Asks for the page source, one request at a time: the next one as soon as the last was
// answered, but not sooner than kSourceRequestGapMs after it.
class SourceRequests
{
public:
    explicit SourceRequests(SiteMethodHost& host) : m_host(host) {}

    // Asks when it is time to; the moment at which it may ask next (or -1: once answered).
    int askIfDue(int now)
    {
        if (!m_open && now >= m_askedAt + kSourceRequestGapMs) {
            ask(now);
        }
        return m_open ? -1 : m_askedAt + kSourceRequestGapMs;
    }
    // A request that has not been answered within a whole round is taken as lost.
    void askAgainIfLost(int now)
    {
        if (m_open && now - m_askedAt >= kDataWaitStepMs) {
            ask(now);
        }
    }
    // True when a source has been delivered since the last look.
    bool answered()
    {
        const std::uint64_t count = m_host.pageSourceDeliveries();
        if (count == m_seen) {
            return false;
        }
        m_seen = count;
        m_open = false;
        return true;
    }

private:
    void ask(int now)
    {
        m_seen = m_host.pageSourceDeliveries();
        m_host.requestPageSource();
        m_open = true;
        m_askedAt = now;
    }

    SiteMethodHost& m_host;
    bool m_open = false;
    int m_askedAt = -kSourceRequestGapMs;
    std::uint64_t m_seen = 0;
};

// The same wait, watched: the source is asked for again as soon as the last answer arrived,
// and the wait ends as soon as an answer holds the marker and every value `complete` looks
// for. The schedule's points still come at 2 s, 4 s, … 14 s; each one reached writes its dump
// and ends the wait when the source holds the marker by then, as the fixed schedule would.
// `completeWithoutMarker`, when given, names a page that is whole without the marker (an
// image note has no video to name): it ends the watched wait too.
void sourceWait(SiteMethodHost& host, const std::string& loadAddress, const std::string& key,
                const std::string& pageMarker,
                const std::function<bool(const std::string& source)>& complete,
                const std::function<bool(const std::string& source)>& completeWithoutMarker = {})
{
    const auto whole = [&](const std::string& source) {
        return (holds(source, pageMarker) && complete(source)) ||
               (completeWithoutMarker && completeWithoutMarker(source));
    };
    const std::string prefix = key + "_sourcecont_";
    if (host.fixedWait()) {
        fixedSourceWait(host, loadAddress, prefix, pageMarker);
        return;
    }
    host.loadAddress(loadAddress);
    SourceRequests requests(host);
    int elapsed = 0;
    for (int point = 1; point <= kSchedulePoints; ++point) {
        while (elapsed < schedulePoint(point)) {
            const int nextAsk = requests.askIfDue(elapsed);
            const int until =
                nextAsk > elapsed ? std::min(nextAsk, schedulePoint(point)) : schedulePoint(point);
            elapsed += std::max(1, host.waitForData(until - elapsed));
            if (requests.answered() && elapsed < schedulePoint(point)) {
                if (whole(host.pageSourceText())) {
                    return;
                }
            }
        }
        const std::string source = host.pageSourceText();
        dump(host, roundDumpName(prefix, point), source);
        if (holds(source, pageMarker) || whole(source)) {
            return;
        }
        if (point < kSchedulePoints) {
            requests.askAgainIfLost(elapsed);
        }
    }
}

// Whether a page yields every value its method cuts: title, video and cover.
template <class Page> bool pageComplete(const Page& page)
{
    return !page.title.empty() && !page.videourl.empty() && !page.coverurl.empty();
}

// The values every page-source site yields: title, video and cover.
template <class Page> ItemValues pageItem(const Page& page)
{
    ItemValues item;
    item.title = page.title;
    item.videourl = page.videourl;
    item.coverurl = page.coverurl;
    return item;
}

} // namespace

namespace {

// The scheme in lower case, so that a secure address written in capitals is fetched too.
std::string withLowerScheme(const std::string& address)
{
    const std::size_t colon = address.find("://");
    if (colon == std::string::npos)
        return address;
    std::string scheme = address.substr(0, colon);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return scheme + address.substr(colon);
}

} // namespace

std::vector<std::string> fallbacksOf(const std::vector<std::string>& urls, const std::string& first)
{
    std::vector<std::string> rest;
    for (const std::string& url : urls) {
        if (url != first && std::find(rest.begin(), rest.end(), url) == rest.end()) {
            rest.push_back(url);
        }
    }
    return rest;
}

ItemValues douyinItemValues(const DouyinDetail& detail)
{
    const TDouyinUrls& urls = detail.urls;
    ItemValues item;
    item.title = SanitizeFileName(detail.title);
    // Every address keeps its scheme; the output step goes without TLS only when it fails.
    // An image post's play_addr holds no video of it: its pictures are the content.
    if (urls.Images.empty()) {
        item.videourl = withLowerScheme(urls.VideoUrl);
        item.videoFallbacks = fallbacksOf(urls.VideoUrls, urls.VideoUrl);
    }
    for (const TDouyinImage& image : urls.Images) {
        item.pictures.push_back({image.Urls, image.ClipUrls});
    }
    item.musicurl = urls.MusicUrl;
    item.musicFallbacks = fallbacksOf(urls.MusicUrls, urls.MusicUrl);
    item.coverurl = urls.CoverUrl;
    item.coverFallbacks = fallbacksOf(urls.CoverUrls, urls.CoverUrl);
    item.videoid = detail.videoid;
    item.publishTime = detail.createTime;
    item.pinned = detail.pinned;
    return item;
}

ItemValues runDouyinMethod(SiteMethodHost& host, const std::string& loadAddress)
{
    host.setCapture(douyinCapturePattern(), kDouyinCaptureMarker);
    // A share link may lead to a creator's page or a mix: known once the page is there.
    const auto listPage = [&host] { return listLinkOf(host.pageAddress()).has_value(); };
    captureWait(host, loadAddress, kDouyinCaptureMarker, listPage);
    if (listPage() && !holds(host.capturedText(), kDouyinCaptureMarker)) {
        ItemValues list;
        list.listAddress = host.pageAddress();
        host.setCapture("", "");
        return list;
    }

    const DouyinDetail detail = ReadDouyinDetail(host.capturedText(), host.videoQuality());
    for (const std::string& line : douyinLogLines(detail.urls)) {
        host.appendLog(line);
    }
    ItemValues item = douyinItemValues(detail);
    host.showStatus(item.title);
    dump(host, "cefcont_videourl.txt", item.videourl, DumpWriter::Utf8);
    return item;
}

ItemValues runKuaishouMethod(SiteMethodHost& host, const std::string& loadAddress)
{
    const std::string key = siteKeyText(TMyStrSel::kuaishou);
    host.setCapture("", "");
    host.clearPageSourceText();
    sourceWait(host, loadAddress, key, kKuaishouPageMarker,
               [](const std::string& source) { return pageComplete(readKuaishouPage(source)); });

    const KuaishouPage page = readKuaishouPage(host.pageSourceText());
    dump(host, key + "_sourcecont_last.txt", page.source);
    host.showStatus(page.title);
    dump(host, key + "_videourl.txt", page.videourl, DumpWriter::Utf8);
    dump(host, key + "_coverurl.txt", page.coverurl, DumpWriter::Utf8);

    return pageItem(page);
}

ItemValues runXiaohongshuMethod(SiteMethodHost& host, const std::string& loadAddress)
{
    const std::string key = siteKeyText(TMyStrSel::xiaohongshu);
    host.clearPageSourceText();
    // An image note names no video, so it never shows the marker: its pictures end the wait.
    // A state that cannot be read will not become readable by waiting.
    sourceWait(
        host, loadAddress, key, kXiaohongshuPageMarker,
        [](const std::string& source) { return pageComplete(readXiaohongshuPage(source)); },
        [](const std::string& source) {
            const XiaohongshuPage page = readXiaohongshuPage(source);
            return !page.pictures.empty() || page.stateUnreadable;
        });

    const XiaohongshuPage page = readXiaohongshuPage(host.pageSourceText());
    dump(host, key + "_title.txt", page.state);
    dump(host, key + "_title_last.txt", page.note);
    host.showStatus(page.title);
    dump(host, key + "_sourcecont_last.txt", page.source);
    if (page.stateUnreadable)
        throw PageDataError(kPageDataUnreadable);

    ItemValues item = pageItem(page);
    item.videoFallbacks = page.videoFallbacks;
    item.coverFallbacks = page.coverFallbacks;
    item.pictures = page.pictures;
    return item;
}

std::string linkOfLoadAddress(const std::string& loadAddress)
{
    const std::size_t at = loadAddress.find_last_of("?&");
    if (at == std::string::npos || loadAddress.compare(at + 1, 2, "t=") != 0 ||
        loadAddress.find_first_not_of("0123456789", at + 3) != std::string::npos)
        return loadAddress;
    return loadAddress.substr(0, at);
}

int bilibiliPartAsked(const std::string& link)
{
    const std::size_t query = link.find('?');
    if (query == std::string::npos)
        return 0;
    const std::size_t end = link.find('#', query);
    const std::string params =
        link.substr(query + 1, end == std::string::npos ? end : end - query - 1);
    for (std::size_t at = 0; at <= params.size();) {
        const std::size_t next = std::min(params.find('&', at), params.size());
        const std::string param = params.substr(at, next - at);
        if (param.size() > 2 && param.size() <= 8 && param.compare(0, 2, "p=") == 0 &&
            param.find_first_not_of("0123456789", 2) == std::string::npos)
            return std::stoi(param.substr(2));
        at = next + 1;
    }
    return 0;
}

std::string bilibiliPartLink(const std::string& link, int page)
{
    const std::size_t fragment = link.find('#');
    const std::string base = link.substr(0, fragment);
    return base + (base.find('?') == std::string::npos ? "?p=" : "&p=") + std::to_string(page);
}

namespace {

// The variable of a video page's state.
constexpr const char* kBilibiliStateVariable = "__INITIAL_STATE__";

// A multi-part video: without a part asked for, the link stands for every part, each on its
// own page under the name "<title>_P<n>_<part title>"; a link that asks for one part gets
// that name for its item.
void bilibiliParts(const BilibiliPage& page, const std::string& link, ItemValues& item)
{
    if (page.parts.size() < 2)
        return;
    const auto nameOf = [&page](const BilibiliPart& part) {
        return SanitizeFileName(page.title + "_P" + std::to_string(part.page) + "_" + part.title);
    };
    if (const int asked = bilibiliPartAsked(link)) {
        for (const BilibiliPart& part : page.parts)
            if (part.page == asked)
                item.title = nameOf(part);
        return;
    }
    // The page's own address: a short link would lose the part on its way.
    const std::string base =
        page.pageAddress.rfind("http", 0) == 0 && SiteKeyOf(page.pageAddress) == "bilibili"
            ? page.pageAddress
            : link;
    for (const BilibiliPart& part : page.parts)
        item.items.push_back({bilibiliPartLink(base, part.page), nameOf(part)});
}

} // namespace

ItemValues runBilibiliMethod(SiteMethodHost& host, const std::string& loadAddress)
{
    const std::string key = siteKeyText(TMyStrSel::bilibili);
    host.clearPageSourceText();
    // The state (which names the parts) comes later in the document than the playback info:
    // a page still being parsed may lack it. Its script removes itself once it has run, so a
    // source without it is followed by the page's variable. Without it the wait still ends at
    // the schedule's first point.
    sourceWait(host, loadAddress, key, kBilibiliPageMarker, [&host](const std::string& source) {
        const BilibiliPage page = readBilibiliPage(source);
        return pageComplete(page) &&
               (page.hasState || !host.pageVariable(kBilibiliStateVariable).empty());
    });

    BilibiliPage page = readBilibiliPage(host.pageSourceText());
    if (!page.hasState)
        page.parts = bilibiliPartsOf(host.pageVariable(kBilibiliStateVariable));
    host.showStatus(page.title);
    dump(host, key + "_videourl_last.txt", page.videourl);

    ItemValues item = pageItem(page);
    // The audio stream travels as the item's audio track.
    item.musicurl = page.audiourl;
    item.videoFallbacks = page.videoFallbacks;
    item.musicFallbacks = page.audioFallbacks;
    item.separateStreams = !page.videourl.empty() && !page.audiourl.empty();
    item.videoSegments = page.videoSegments;
    bilibiliParts(page, linkOfLoadAddress(loadAddress), item);
    return item;
}

ItemValues runSiteMethod(TMyStrSel site, SiteMethodHost& host, const std::string& loadAddress)
{
    switch (site) {
    case TMyStrSel::douyin:
        return runDouyinMethod(host, loadAddress);
    case TMyStrSel::kuaishou:
        return runKuaishouMethod(host, loadAddress);
    case TMyStrSel::xiaohongshu:
        return runXiaohongshuMethod(host, loadAddress);
    case TMyStrSel::bilibili:
        return runBilibiliMethod(host, loadAddress);
    }
    return {};
}

} // namespace resolve
