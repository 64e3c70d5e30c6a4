#include "support/demo_sites.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "support/gzip.h"
#include "support/offline_appdir.h"
#include "support/test_ca.h"

#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

struct Titles
{
    const char* id;
    const char* title;
};

// A few items with their own titles; any other id gets a generic one.
constexpr Titles kDouyinTitles[] = {{"7301000000000000001", "雪山日出 #旅行 #风景"},
                                    {"7301000000000000002", "海边的猫 #萌宠"}};
constexpr Titles kKuaishouTitles[] = {{"3xdemo01", "猫咪第一次见雪"}, {"3xdemo02", "家常红烧肉"}};
constexpr Titles kXiaohongshuTitles[] = {{"65770a1b000000003c01", "旅行日记"},
                                         {"65770a1b000000003c02", "秋天的第一杯奶茶"}};
constexpr Titles kBilibiliTitles[] = {{"BV1demo4k001", "【4K】雪山徒步全记录"}};

template <std::size_t N>
std::string titleOf(const Titles (&table)[N], const std::string& id, const std::string& generic)
{
    for (const Titles& t : table)
        if (id == t.id)
            return t.title;
    return generic + id;
}

std::string douyinDesc(const std::string& id)
{
    return titleOf(kDouyinTitles, id, "抖音作品") +
           (id.rfind("730100000000000000", 0) == 0 ? "" : " #演示");
}

std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string page(const std::string& title, const std::string& head, const std::string& body)
{
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title>" + head +
           "<style>body{margin:0;font:15px sans-serif;background:#f6f6f6}"
           "#app{max-width:720px;margin:24px auto;background:#fff;padding:16px}</style></head>"
           "<body>" +
           body + "</body></html>";
}

// Tells the demo server that the page has its data, for the load-time figures.
std::string readyBeacon(const std::string& site, const std::string& id)
{
    return "fetch('/__ready?site=" + site + "&id=" + id + "');";
}

} // namespace

// The discard port: closed on the test machines, as the offline service settings assume.
constexpr int kClosedPort = 9;

struct DemoSites::Impl
{
    std::unique_ptr<httplib::SSLServer> pages;
    std::unique_ptr<httplib::Server> shortLinks; // their plain-HTTP side
    std::unique_ptr<httplib::Server> media;
    std::unique_ptr<httplib::SSLServer> secureMedia;
    std::vector<std::thread> threads;
};

std::string DouyinVideoName(const std::string& id)
{
    return "dy-" + id + ".mp4";
}
std::string DouyinMusicName(const std::string& id)
{
    return "dy-" + id + ".mp3";
}
std::string DouyinCoverName(const std::string& id)
{
    return "dy-" + id + ".jpg";
}
std::string KuaishouVideoName(const std::string& id)
{
    return "ks-" + id + ".mp4";
}
std::string KuaishouCoverName(const std::string& id)
{
    return "ks-" + id + ".jpg";
}
std::string XiaohongshuVideoName(const std::string& id)
{
    return "xhs-" + id + ".mp4";
}
std::string XiaohongshuCoverName(const std::string& id)
{
    return "xhs-" + id + ".jpg";
}
std::string BilibiliVideoName(const std::string& id)
{
    return "bili-" + id + "-video.m4s";
}
std::string BilibiliAudioName(const std::string& id)
{
    return "bili-" + id + "-audio.m4s";
}
std::string BilibiliCoverName(const std::string& id)
{
    return "bili-" + id + ".jpg";
}

DemoItem DouyinItem(const std::string& id)
{
    std::string base = douyinDesc(id);
    base = base.substr(0, base.find(' '));
    return {"douyin", id, "https://www.douyin.com/video/" + id, base};
}

DemoItem KuaishouItem(const std::string& id)
{
    return {"kuaishou", id, "https://www.kuaishou.com/short-video/" + id,
            titleOf(kKuaishouTitles, id, "快手作品")};
}

DemoItem XiaohongshuItem(const std::string& id)
{
    return {"xiaohongshu", id, "https://www.xiaohongshu.com/explore/" + id,
            titleOf(kXiaohongshuTitles, id, "小红书笔记")};
}

DemoItem BilibiliItem(const std::string& id)
{
    return {"bilibili", id, "https://www.bilibili.com/video/" + id,
            titleOf(kBilibiliTitles, id, "B站视频") + "_哔哩哔哩_bilibili"};
}

struct DemoSitesAccess
{
    static std::string douyinDetail(const DemoSites& s, const std::string& id)
    {
        const std::string plain = "127.0.0.1:" + std::to_string(s.m_mediaPort) + "/media/";
        const std::string secure = "127.0.0.1:" + std::to_string(s.m_secureMediaPort) + "/media/";
        auto list = [](const std::string& first, const std::string& second) {
            return "{\"url_list\":[" + jsonText(first) + "," + jsonText(second) + "]}";
        };
        // The video is named with https on the plain port: the program fetches it over http.
        const std::string video = "https://" + plain + DouyinVideoName(id);
        const std::string cover = "https://" + secure + DouyinCoverName(id);
        return "{\"aweme_detail\":{\"aweme_id\":" + jsonText(id) +
               ",\"desc\":" + jsonText(douyinDesc(id)) +
               ",\"author\":{\"nickname\":\"演示账号\"}," +
               "\"video\":{\"play_addr\":" + list(video + "?ratio=720p", video + "?backup=1") +
               ",\"download_addr\":" + list(video + "?watermark=1", video + "?backup=2") +
               ",\"cover\":" + list(cover, cover + "?backup=1") +
               ",\"dynamic_cover\":" + list(cover + "?dynamic=1", cover) +
               ",\"origin_cover\":" + list(cover + "?origin=1", cover) + ",\"duration\":3000}" +
               ",\"music\":{\"title\":\"原声\",\"play_url\":" +
               list("https://" + secure + DouyinMusicName(id), "https://backup.invalid/m.mp3") +
               "}},\"status_code\":0}";
    }

    static std::string douyinPage(const DemoSites& s, const std::string& id)
    {
        std::string ask;
        if (id != kNoDetailId) {
            ask = "setTimeout(function () {"
                  "  fetch('/aweme/v1/web/aweme/detail/?device_platform=webapp&aweme_id=" +
                  id +
                  "')"
                  "    .then(function (r) { return r.json(); })"
                  "    .then(function (d) {"
                  "      document.getElementById('desc').textContent = d.aweme_detail.desc;"
                  "      " +
                  readyBeacon("douyin", id) +
                  "    });"
                  "}, " +
                  std::to_string(s.m_detailDelayMs) + ");";
        }
        return page("抖音-记录美好生活", "",
                    "<div id=\"app\"><h2>抖音</h2><p id=\"desc\">加载中…</p></div><script>" + ask +
                        "</script>");
    }

    static std::string kuaishouPage(const DemoSites& s, const std::string& id)
    {
        const std::string media = "https://127.0.0.1:" + std::to_string(s.m_mediaPort) + "/media/";
        const std::string title = titleOf(kKuaishouTitles, id, "快手作品");
        // A player fed by the page's own stream has a blob address and no poster.
        const bool blob = id.rfind("blob", 0) == 0;
        const std::string poster =
            blob ? std::string()
                 : "  poster.setAttribute('style', 'background-image: url(\"" + media +
                       KuaishouCoverName(id) +
                       "?tag=1&clientCacheKey=c.jpg\"); background-size: cover;');";
        const std::string src = blob ? "blob:https://www.kuaishou.com/5f0c1d2e-" + id
                                     : media + KuaishouVideoName(id) + "?pkey=AAA&tag=1-1702300000";
        // The page arrives empty; its script renders the player a moment later.
        const std::string script = "setTimeout(function () {"
                                   "  document.title = " +
                                   jsonText(title) +
                                   ";"
                                   "  var app = document.getElementById('app');"
                                   "  var poster = document.createElement('div');"
                                   "  poster.className = 'poster';" +
                                   poster +
                                   "  app.appendChild(poster);"
                                   "  var v = document.createElement('video');"
                                   "  v.setAttribute('crossorigin', 'anonymous');"
                                   "  v.setAttribute('class', 'player-video');"
                                   "  v.setAttribute('preload', 'none');"
                                   "  v.setAttribute('src', '" +
                                   src +
                                   "');"
                                   "  app.appendChild(v);" +
                                   readyBeacon("kuaishou", id) + "}, 600);";
        // A page that opens another note in a new window when it is clicked anywhere.
        const std::string opener =
            id.rfind("popup", 0) == 0
                ? "<a id=\"open\" href=\"/short-video/3xdemo02\" target=\"_blank\" "
                  "style=\"position:fixed;left:0;top:0;right:0;bottom:0\">看看别的</a>"
                : "";
        return page("快手", "", opener + "<div id=\"app\"></div><script>" + script + "</script>");
    }

    static std::string xiaohongshuPage(const DemoSites& s, const std::string& id)
    {
        // A note whose media host is down names a loopback port nothing listens on.
        const bool down = id.rfind("closed", 0) == 0;
        const std::string plain =
            "http:\\u002F\\u002F127.0.0.1:" + std::to_string(down ? kClosedPort : s.m_mediaPort) +
            "\\u002Fmedia\\u002F";
        const std::string cover =
            "https://127.0.0.1:" + std::to_string(down ? kClosedPort : s.m_secureMediaPort) +
            "/media/" + XiaohongshuCoverName(id);
        const std::string title = titleOf(kXiaohongshuTitles, id, "小红书笔记");
        const std::string state =
            "{\"global\":{\"serverTime\":1702300000123},\"user\":{\"loggedIn\":false},"
            "\"note\":{\"currentNoteId\":" +
            jsonText(id) + ",\"noteDetailMap\":{" + jsonText(id) +
            ":{\"comments\":{\"list\":[]},\"note\":{\"type\":\"video\",\"noteId\":" + jsonText(id) +
            ",\"title\":" + jsonText(title) +
            ",\"desc\":\"演示笔记\",\"user\":{\"nickname\":\"阿楠\\u002F旅行\"},"
            "\"video\":{\"media\":{\"stream\":{\"h264\":[{\"masterUrl\":\"" +
            plain + XiaohongshuVideoName(id) + "\"}]}}}}}}}}";
        return page(title + " - 小红书",
                    "<meta name=\"og:type\" content=\"video\"><meta name=\"og:video\" content=\"" +
                        plain + XiaohongshuVideoName(id) + "\">",
                    "<div id=\"app\"><div class=\"player-el\" elementtiming=\"note-cover\" "
                    "style=\"background-image:url(" +
                        cover + ");height:120px;background-size:cover\"></div><h3>" + title +
                        "</h3></div><script>window.__INITIAL_STATE__=" + state +
                        "</script><script>" + readyBeacon("xiaohongshu", id) + "</script>");
    }

    static std::string bilibiliPage(const DemoSites& s, const std::string& id)
    {
        const std::string secure =
            "https://127.0.0.1:" + std::to_string(s.m_secureMediaPort) + "/media/";
        const std::string title = titleOf(kBilibiliTitles, id, "B站视频") + "_哔哩哔哩_bilibili";
        const std::string playInfo =
            "{\"code\":0,\"message\":\"0\",\"data\":{\"quality\":80,\"dash\":{\"duration\":3,"
            "\"video\":[{\"id\":64,\"baseUrl\":\"" +
            secure + "low.m4s\",\"bandwidth\":600000},{\"id\":80,\"baseUrl\":\"" + secure +
            BilibiliVideoName(id) +
            "\",\"bandwidth\":2100000}],\"audio\":[{\"id\":30280,\"baseUrl\":\"" + secure +
            BilibiliAudioName(id) + "\",\"bandwidth\":192000}]}}}";
        return page(title,
                    "<meta property=\"og:image\" content=\"//127.0.0.1:" +
                        std::to_string(s.m_secureMediaPort) + "/media/" + BilibiliCoverName(id) +
                        "\"><script>window.__playinfo__=" + playInfo + "</script>",
                    "<div id=\"app\"><h3>" + title + "</h3></div><script>" +
                        readyBeacon("bilibili", id) + "</script>");
    }
};

namespace {

void html(httplib::Response& res, const std::string& body)
{
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "text/html; charset=utf-8");
}

std::string hostOf(const httplib::Request& req)
{
    std::string host = req.get_header_value("Host");
    return host.substr(0, host.find(':'));
}

void serveMedia(httplib::Server& server, DemoSites& sites)
{
    server.Get(R"(/media/([^/?]+))", [&sites](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        if (name.find("gone") != std::string::npos) {
            res.status = 404; // a media host that lost the file
            return;
        }
        sites.record("media-begin " + name);
        const auto bytes = std::make_shared<std::string>(sites.mediaBytes(name));
        res.set_content_provider(
            bytes->size(), "application/octet-stream",
            [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(bytes->data() + offset, std::min<std::size_t>(length, 65536));
            },
            [&sites, name](bool) { sites.record("media-end " + name); });
    });
}

template <typename Server> int start(Server& server, std::vector<std::thread>& threads)
{
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("a demo server cannot listen");
    threads.emplace_back([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

} // namespace

DemoSites::DemoSites(const std::filesystem::path& certFolder) : m_impl(std::make_unique<Impl>())
{
    const TestCertificates certs = makeTestCertificates(certFolder);
    m_caFile = certs.caFile;
    m_impl->pages = std::make_unique<httplib::SSLServer>(certs.serverCertFile.c_str(),
                                                         certs.serverKeyFile.c_str());
    m_impl->secureMedia = std::make_unique<httplib::SSLServer>(certs.serverCertFile.c_str(),
                                                               certs.serverKeyFile.c_str());
    m_impl->media = std::make_unique<httplib::Server>();
    m_impl->shortLinks = std::make_unique<httplib::Server>();
    if (!m_impl->pages->is_valid() || !m_impl->secureMedia->is_valid())
        throw std::runtime_error("the demo servers have no usable certificate");

    servePages(*m_impl->pages, "page ");
    servePages(*m_impl->shortLinks, "plain page ");
    serveMedia(*m_impl->media, *this);
    serveMedia(*m_impl->secureMedia, *this);
    m_pagePort = start(*m_impl->pages, m_impl->threads);
    m_shortLinkPort = start(*m_impl->shortLinks, m_impl->threads);
    m_mediaPort = start(*m_impl->media, m_impl->threads);
    m_secureMediaPort = start(*m_impl->secureMedia, m_impl->threads);
}

void DemoSites::servePages(httplib::Server& server, const std::string& event)
{
    server.Get(R"(/(.*))", [this, event](const httplib::Request& req, httplib::Response& res) {
        const std::string host = hostOf(req);
        const std::string path = req.matches[1];
        record(event + host + req.target);
        auto after = [&](const std::string& prefix) {
            return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
        };
        auto trimSlash = [](std::string s) { return s.substr(0, s.find('/')); };
        if (path == "__ready") {
            record("ready " + req.get_param_value("site") + " " + req.get_param_value("id"));
            res.set_content("", "text/plain");
        } else if (path == "favicon.ico") {
            res.status = 404;
        } else if (host == "v.douyin.com") {
            res.set_redirect("https://www.douyin.com/video/" + trimSlash(path) +
                             "?previous_page=app_code_link");
        } else if (host == "v.kuaishou.com") {
            res.set_redirect("https://www.kuaishou.com/short-video/" + trimSlash(path));
        } else if (host == "xhslink.com") {
            res.set_redirect("https://www.xiaohongshu.com/explore/" + trimSlash(path));
        } else if (host == "www.douyin.com" && path == "aweme/v1/web/aweme/detail/") {
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Encoding", "gzip");
            res.set_content(
                Gzip(DemoSitesAccess::douyinDetail(*this, req.get_param_value("aweme_id"))),
                "application/json; charset=utf-8");
        } else if (host == "www.douyin.com" && !after("video/").empty()) {
            html(res, DemoSitesAccess::douyinPage(*this, trimSlash(after("video/"))));
        } else if (host == "www.kuaishou.com" && !after("short-video/").empty()) {
            html(res, DemoSitesAccess::kuaishouPage(*this, trimSlash(after("short-video/"))));
        } else if (host == "www.xiaohongshu.com" && !after("explore/").empty()) {
            html(res, DemoSitesAccess::xiaohongshuPage(*this, trimSlash(after("explore/"))));
        } else if (host == "www.bilibili.com" && !after("video/").empty()) {
            html(res, DemoSitesAccess::bilibiliPage(*this, trimSlash(after("video/"))));
        } else {
            res.status = 404;
            html(res, page("404", "", "<p>没有这个页面</p>"));
        }
        const std::string script = pageScript(path);
        if (const auto body = res.body.find("<body>"); !script.empty() && body != std::string::npos)
            res.body.insert(body + 6, "<script>" + script + "</script>");
    });
}

void DemoSites::setPageScript(const std::string& path, const std::string& script)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pageScripts[path] = script;
}

std::string DemoSites::pageScript(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_pageScripts.find(path);
    return it != m_pageScripts.end() ? it->second : std::string();
}

DemoSites::~DemoSites()
{
    m_impl->pages->stop();
    m_impl->shortLinks->stop();
    m_impl->media->stop();
    m_impl->secureMedia->stop();
    for (std::thread& t : m_impl->threads)
        t.join();
}

std::string DemoSites::browserArgs(bool plainShortLinks) const
{
    const std::string to = "127.0.0.1:" + std::to_string(m_pagePort);
    const std::string plain = "127.0.0.1:" + std::to_string(m_shortLinkPort);
    std::string rules;
    // Share links name the short-link hosts with the plain scheme. Douyin's is always asked
    // securely (the browser knows the domain as secure only); the others answer their plain
    // address too, and with `plainShortLinks` only that one, so that the browser cannot move
    // to a secure address of theirs.
    for (const char* host : {"v.douyin.com", "v.kuaishou.com", "xhslink.com"})
        rules += std::string("MAP ") + host + ":80 " + plain + ", ";
    if (plainShortLinks)
        for (const char* host : {"v.kuaishou.com", "xhslink.com"})
            rules += std::string("MAP ") + host + ":443 " + plain + ", ";
    for (const char* host : {"www.douyin.com", "v.douyin.com", "www.kuaishou.com", "v.kuaishou.com",
                             "www.xiaohongshu.com", "xhslink.com", "www.bilibili.com"})
        rules += std::string("MAP ") + host + " " + to + ", ";
    return "\"--host-resolver-rules=" + rules + offlineHostRules() +
           "\" --ignore-certificate-errors";
}

void DemoSites::setMediaForExtension(const std::string& extension, const std::string& bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_mediaByExtension[extension] = bytes;
}

std::string DemoSites::mediaBytes(const std::string& name) const
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& [extension, bytes] : m_mediaByExtension)
            if (name.size() >= extension.size() &&
                name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
                return bytes;
    }
    // A filler that tells the files apart: the name and a counter, about 48 KiB.
    std::string bytes;
    for (int i = 0; bytes.size() < 48 * 1024; ++i)
        bytes += name + ":" + std::to_string(i) + "\n";
    return bytes;
}

std::vector<DemoSites::Event> DemoSites::events() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
}

void DemoSites::record(const std::string& what)
{
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back({t, what});
}

} // namespace testsupport
