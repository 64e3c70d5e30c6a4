#include "resolve/site_methods.h"

#include "base/myfuns.h"
#include "resolve/page_sources.h"
#include "resolve/uDouyinParser.h"

#include <algorithm>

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

// Loads the page, then waits 2 s and up to six more 2 s while the captured answer lacks the
// marker. Dumps cefcont_ys_1 … cefcont_ys_7.
void captureWait(SiteMethodHost& host, const std::string& loadAddress, const std::string& marker)
{
    host.loadAddress(loadAddress);
    host.wait(kDataWaitStepMs);
    dump(host, roundDumpName("cefcont_ys_", 1), host.capturedText());
    for (int k = 0; k < kDataWaitRounds; ++k) {
        if (host.capturedText().find(marker) == std::string::npos) {
            host.wait(kDataWaitStepMs);
            dump(host, roundDumpName("cefcont_ys_", k + 2), host.capturedText());
        }
    }
}

bool hasMarker(SiteMethodHost& host, const std::string& pageMarker)
{
    return host.pageSourceText().find(pageMarker) != std::string::npos;
}

// Loads the page and asks for its source after every 2 s wait until the source holds the
// marker, seven times at most. A source request is answered only during a later wait.
// Dumps <key>_sourcecont_1 … <key>_sourcecont_7.
void sourceWait(SiteMethodHost& host, const std::string& loadAddress, const std::string& key,
                const std::string& pageMarker)
{
    const std::string prefix = key + "_sourcecont_";
    host.loadAddress(loadAddress);
    host.wait(kDataWaitStepMs);
    host.requestPageSource();
    dump(host, roundDumpName(prefix, 1), host.pageSourceText());
    if (hasMarker(host, pageMarker)) {
        return;
    }
    for (int k = 0; k < kDataWaitRounds; ++k) {
        if (!hasMarker(host, pageMarker)) {
            host.wait(kDataWaitStepMs);
            host.requestPageSource();
            dump(host, roundDumpName(prefix, k + 2), host.pageSourceText());
        }
    }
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

ItemValues runDouyinMethod(SiteMethodHost& host, const std::string& loadAddress)
{
    host.setCapture(douyinCapturePattern(), kDouyinCaptureMarker);
    captureWait(host, loadAddress, kDouyinCaptureMarker);

    const std::string captured = host.capturedText();
    const TDouyinUrls urls = ParseDouyinDetail(captured);
    for (const std::string& line : douyinLogLines(urls)) {
        host.appendLog(line);
    }
    ItemValues item;
    item.title = SanitizeFileName(DouyinTitleOf(captured));
    host.showStatus(item.title);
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
    item.videoid = DouyinVideoIdOf(captured);
    dump(host, "cefcont_videourl.txt", item.videourl, DumpWriter::Utf8);
    return item;
}

ItemValues runKuaishouMethod(SiteMethodHost& host, const std::string& loadAddress)
{
    const std::string key = siteKeyText(TMyStrSel::kuaishou);
    host.setCapture("", "");
    host.clearPageSourceText();
    sourceWait(host, loadAddress, key, kKuaishouPageMarker);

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
    sourceWait(host, loadAddress, key, kXiaohongshuPageMarker);

    const XiaohongshuPage page = readXiaohongshuPage(host.pageSourceText());
    dump(host, key + "_title.txt", page.state);
    dump(host, key + "_title_last.txt", page.note);
    host.showStatus(page.title);
    dump(host, key + "_sourcecont_last.txt", page.source);

    ItemValues item = pageItem(page);
    item.pictures = page.pictures;
    return item;
}

ItemValues runBilibiliMethod(SiteMethodHost& host, const std::string& loadAddress)
{
    const std::string key = siteKeyText(TMyStrSel::bilibili);
    host.clearPageSourceText();
    sourceWait(host, loadAddress, key, kBilibiliPageMarker);

    const BilibiliPage page = readBilibiliPage(host.pageSourceText());
    host.showStatus(page.title);
    dump(host, key + "_videourl_last.txt", page.videourl);

    ItemValues item = pageItem(page);
    // The audio stream travels as the item's audio track.
    item.musicurl = page.audiourl;
    item.videoFallbacks = page.videoFallbacks;
    item.musicFallbacks = page.audioFallbacks;
    item.separateStreams = !page.videourl.empty() && !page.audiourl.empty();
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
