#include "browser_rig.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "browser/browser_launch.h"
#include "support/offline_appdir.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

struct Credentials
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
};

// A self-signed certificate for the fixture hosts, made fresh for each run.
Credentials makeCredentials()
{
    Credentials c;
    c.key = EVP_EC_gen("P-256");
    c.cert = X509_new();
    X509_set_version(c.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.cert), 7 * 24 * 3600);
    X509_set_pubkey(c.cert, c.key);
    X509_NAME* name = X509_get_subject_name(c.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fixture.test"), -1, -1, 0);
    X509_set_issuer_name(c.cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, c.cert, c.cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(
            nullptr, &ctx, NID_subject_alt_name,
            "DNS:www.douyin.com,DNS:*.douyin.com,DNS:*.fixture.test,IP:127.0.0.1")) {
        X509_add_ext(c.cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(c.cert, c.key, EVP_sha256());
    return c;
}

std::string htmlPage(const std::string& title, const std::string& body)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{margin:0;font:16px sans-serif}</style></head><body>" + body +
           "</body></html>";
}

std::string jsString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '<') {
            out += "\\x3c";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string sharePage(const std::string& api, const std::string& mode)
{
    const std::string expected = DetailBody(mode != "nomarker");
    const std::string address =
        "/aweme/v1/web/aweme/detail/?aweme_id=7300000000000000001&mode=" + mode;
    std::string load;
    if (api == "xhr") {
        load = "var x = new XMLHttpRequest(); x.open('GET', '" + address +
               "'); x.onload = function () { done(x.responseText); }; x.send();";
    } else {
        load = "fetch('" + address + "').then(function (r) { return r.text(); }).then(done);";
    }
    const std::string script = "<script>var expected = " + jsString(expected) +
                               ";"
                               "function done(text) {"
                               "  document.getElementById('out').textContent ="
                               "      text === expected ? 'page-got-body' : 'page-bad-body';"
                               "  var v = document.createElement('video');"
                               "  v.setAttribute('crossorigin', 'anonymous');"
                               "  v.setAttribute('preload', 'none');"
                               "  v.setAttribute('src', '/media/cover.mp4');"
                               "  document.body.appendChild(v);"
                               "  document.title = 'done ' + Math.round(performance.now());"
                               "}" +
                               load + "</script>";
    return htmlPage("share " + api + " " + mode, "<div id=\"out\">loading</div>" + script);
}

} // namespace

std::string DetailBody(bool withMarker)
{
    std::string body = "{\"aweme_detail\":{\"aweme_id\":\"7300000000000000001\","
                       "\"desc\":\"测试视频 标题\",\"filler\":\"";
    for (int i = 0; i < 150000; ++i)
        body += static_cast<char>('a' + i % 26);
    body += "\",\"video\":{\"play_addr\":{\"url_list\":[\"https://media.fixture.test/v.mp4\"]}}}";
    body += withMarker ? ",\"status_code\":0}" : ",\"status_code\":8,\"status_msg\":\"busy\"}";
    return body;
}

struct FixtureSite::Impl
{
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::atomic<bool> stopping{false};
};

namespace {

void installShareSite(httplib::Server& server, std::atomic<int>& detailRequests,
                      const std::atomic<bool>& stopping)
{
    server.Get(
        R"(/share/(fetch|xhr)/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(sharePage(req.matches[1], req.matches[2]), "text/html; charset=utf-8");
        });
    server.Get("/aweme/v1/web/aweme/detail/", [&detailRequests](const httplib::Request& req,
                                                                httplib::Response& res) {
        ++detailRequests;
        const std::string mode = req.get_param_value("mode");
        const std::string body = DetailBody(mode != "nomarker");
        res.set_header("Cache-Control", "no-store");
        if (mode == "gzip") {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(Gzip(body), "application/json");
        } else if (mode == "chunked") {
            auto shared = std::make_shared<std::string>(body);
            res.set_chunked_content_provider(
                "application/json", [shared](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= shared->size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t n = std::min<std::size_t>(7000, shared->size() - offset);
                    sink.write(shared->data() + offset, n);
                    return true;
                });
        } else if (mode.rfind("status", 0) == 0) {
            // "status461": the service refuses with that status.
            res.status = std::atoi(mode.c_str() + 6);
            res.set_content("{}", "application/json");
        } else {
            res.set_content(body, "application/json");
        }
    });
    server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::atoi(req.matches[1].str().c_str());
        res.set_content(htmlPage("status", "<h1>" + req.matches[1].str() + "</h1>"),
                        "text/html; charset=utf-8");
    });
    server.Get(R"(/page/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        res.set_content(htmlPage(name, "<h1 id=\"name\">" + name +
                                           "</h1><a id=\"next\" href=\"/page/next\">next</a>"),
                        "text/html; charset=utf-8");
    });
    server.Get("/popup", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            htmlPage("popup", "<button style=\"position:absolute;left:20px;top:20px;width:200px;"
                              "height:40px\" onclick=\"window.open('/page/popped')\">open</button>"
                              "<a target=\"_blank\" href=\"/page/blank\" style=\"position:absolute;"
                              "left:20px;top:80px;width:200px;height:40px;display:block;"
                              "background:#ccc\">blank</a>"),
            "text/html; charset=utf-8");
    });
    server.Get("/frames", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(htmlPage("frames", "<iframe src=\"/page/inner\"></iframe>"),
                        "text/html; charset=utf-8");
    });
    server.Get("/form", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            htmlPage("form", "<input id=\"field\" style=\"position:absolute;left:20px;top:20px;"
                             "width:300px;height:30px\" oninput=\"document.getElementById('echo')"
                             ".textContent = '[' + this.value + ']'\"><p style=\"position:absolute;"
                             "top:80px\">echo <span id=\"echo\"></span></p>"),
            "text/html; charset=utf-8");
    });
    server.Get("/ua", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(htmlPage("ua", "<pre id=\"ua\"></pre><script>document.getElementById('ua')"
                                       ".textContent = navigator.userAgent + ' webdriver=' + "
                                       "navigator.webdriver;</script>"),
                        "text/html; charset=utf-8");
    });
    server.Get("/dialogs", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(htmlPage("dialogs", "<p id=\"answers\"></p><script>var a = [alert('a'), "
                                            "confirm('b'), prompt('c', 'd')];document."
                                            "getElementById('answers').textContent = "
                                            "'answers=' + a.join(',');</script>"),
                        "text/html; charset=utf-8");
    });
    server.Get("/leave", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(htmlPage("leave", "<h1>leave</h1><script>window.onbeforeunload = "
                                          "function (e) { e.preventDefault(); return 'stay'; };"
                                          "</script>"),
                        "text/html; charset=utf-8");
    });
    server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(htmlPage("endless", "<h1>endless</h1><script>while (true) {}</script>"),
                        "text/html; charset=utf-8");
    });
    server.Get("/alerts", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(htmlPage("alerts", "<h1>alerts</h1><script>for (;;) { alert('a'); "
                                           "confirm('b'); prompt('c', 'd'); }</script>"),
                        "text/html; charset=utf-8");
    });
    server.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect("/redirect/" + std::to_string(std::stoi(req.matches[1]) + 1));
    });
    server.Get("/hops", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(htmlPage("hops", "<script>location.replace('/hops?n=' + "
                                         "(Number(location.search.slice(3)) + 1));</script>"),
                        "text/html; charset=utf-8");
    });
    server.Get("/slow", [&stopping](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 100 && !stopping; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.set_content(htmlPage("slow", "late"), "text/html; charset=utf-8");
    });
}

} // namespace

FixtureSite::FixtureSite() : m_impl(std::make_unique<Impl>())
{
    const Credentials c = makeCredentials();
    m_impl->server = std::make_unique<httplib::SSLServer>(c.cert, c.key);
    X509_free(c.cert);
    EVP_PKEY_free(c.key);
    auto& server = *m_impl->server;
    if (!server.is_valid())
        throw std::runtime_error("the fixture site has no usable certificate");
    installShareSite(server, m_detailRequests, m_impl->stopping);
    m_port = server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the fixture site cannot listen");
    m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureSite::~FixtureSite()
{
    m_impl->stopping = true;
    m_impl->server->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string FixtureSite::browserArgs() const
{
    const std::string to = "127.0.0.1:" + std::to_string(m_port);
    return "\"--host-resolver-rules=MAP www.douyin.com " + to + ", MAP *.fixture.test " + to +
           ", " + offlineHostRules() + "\" --ignore-certificate-errors";
}

std::string TestBrowser()
{
    return browser::findBrowser({}, std::getenv("VIDHARBOR_BROWSER"));
}

} // namespace testsupport
