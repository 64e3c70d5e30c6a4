#include "support/demo_lists.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "support/demo_sites.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>

namespace testsupport {
namespace {

using Json = nlohmann::ordered_json;

std::string hostOf(const httplib::Request& req)
{
    const std::string host = req.get_header_value("Host");
    return host.substr(0, host.find(':'));
}

void html(httplib::Response& res, const std::string& title, const std::string& head,
          const std::string& body)
{
    res.set_header("Cache-Control", "no-store");
    res.set_content("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" +
                        title + "</title>" + head + "</head><body>" + body + "</body></html>",
                    "text/html; charset=utf-8");
}

void json(httplib::Response& res, const Json& doc)
{
    res.set_header("Cache-Control", "no-store");
    res.set_content(doc.dump(), "application/json; charset=utf-8");
}

// Xiaohongshu's tokens: each load of the profile hands out its own, and a note's page checks
// that its token was made for it.
std::atomic<int> g_profileLoads{0};

std::string xsecToken(const std::string& noteId, int load)
{
    const std::size_t sum = std::hash<std::string>{}(noteId + "/" + std::to_string(load)) % 100000;
    return "AB" + std::to_string(load) + "_" + std::to_string(sum) + "=";
}

bool tokenFits(const std::string& noteId, const std::string& token)
{
    const std::size_t cut = token.find('_');
    if (token.rfind("AB", 0) != 0 || cut == std::string::npos || cut == 2)
        return false;
    const std::string load = token.substr(2, cut - 2);
    if (load.find_first_not_of("0123456789") != std::string::npos || load.size() > 6)
        return false;
    return token == xsecToken(noteId, std::stoi(load));
}

std::string xhsTitle(const std::string& id)
{
    return XiaohongshuItem(id).fileBase;
}

Json xhsStateNote(const std::string& id, int load)
{
    const std::string token = xsecToken(id, load);
    return {{"id", id},
            {"xsecToken", token},
            {"noteCard",
             {{"type", "video"},
              {"displayTitle", xhsTitle(id)},
              {"user", {{"nickname", kDemoXhsCreatorName}, {"userId", kDemoXhsUserId}}},
              {"interactInfo", {{"liked", false}, {"likedCount", "12"}}},
              {"noteId", id},
              {"xsecToken", token}}},
            {"index", 0},
            {"exposed", false}};
}

void xhsProfile(httplib::Response& res)
{
    const int load = ++g_profileLoads;
    const std::vector<std::string> notes = DemoXhsNotes();
    Json first = Json::array();
    for (int i = 0; i < kDemoXhsStateNotes; ++i)
        first.push_back(xhsStateNote(notes[i], load));
    Json queries = Json::array();
    for (int tab = 0; tab < 3; ++tab)
        queries.push_back({{"num", 30},
                           {"cursor", tab == 0 ? notes[kDemoXhsStateNotes - 1] : ""},
                           {"userId", kDemoXhsUserId},
                           {"hasMore", tab == 0}});
    const Json state = {
        {"global", {{"serverTime", 1717400000123}}},
        {"user",
         {{"userPageData",
           {{"basicInfo", {{"nickname", kDemoXhsCreatorName}, {"redId", "99010001"}}},
            {"interactions", Json::array()}}},
          {"notes", Json::array({first, Json::array(), Json::array()})},
          {"noteQueries", queries},
          {"activeTab", {{"key", 0}, {"index", 0}, {"query", "note"}}}}}};
    // The page writes its state as a script, `undefined` where a value is missing.
    std::string stateText = state.dump();
    stateText.insert(stateText.size() - 1, ",\"loginUserInfo\":undefined");
    const std::string script =
        "var cursor = " + Json(notes[kDemoXhsStateNotes - 1]).dump() +
        ", more = true, busy = false;"
        "function load() {"
        "  if (!more || busy) return; busy = true;"
        "  fetch('/api/sns/web/v1/user_posted?num=30&cursor=' + cursor + '&user_id=" +
        kDemoXhsUserId + "&image_formats=jpg,webp,avif&load=" + std::to_string(load) +
        "')"
        "    .then(function (r) { return r.json(); })"
        "    .then(function (d) {"
        "      d.data.notes.forEach(function (n) {"
        "        var li = document.createElement('li'); li.textContent = n.display_title;"
        "        document.getElementById('notes').appendChild(li);"
        "      });"
        "      cursor = d.data.cursor; more = d.data.has_more; busy = false;"
        "    });"
        "}"
        "window.addEventListener('wheel', load);";
    html(res, std::string(kDemoXhsCreatorName) + " - 小红书", "",
         "<div id=\"app\"><h2>" + std::string(kDemoXhsCreatorName) +
             "</h2><ul id=\"notes\"></ul><div style=\"height:3000px\"></div></div>"
             "<script>window.__INITIAL_STATE__=" +
             stateText + "</script><script>" + script + "</script>");
}

// The notes after the state's, at once: the profile has no more.
void xhsPosted(const httplib::Request& req, httplib::Response& res)
{
    const int load = std::atoi(req.get_param_value("load").c_str());
    const std::vector<std::string> notes = DemoXhsNotes();
    Json list = Json::array();
    for (std::size_t i = kDemoXhsStateNotes; i < notes.size(); ++i)
        list.push_back({{"type", "video"},
                        {"display_title", xhsTitle(notes[i])},
                        {"user",
                         {{"nickname", kDemoXhsCreatorName},
                          {"user_id", kDemoXhsUserId},
                          {"avatar", "https://127.0.0.1/avatar.jpg"}}},
                        {"interact_info", {{"liked", false}, {"liked_count", "3"}}},
                        {"xsec_token", xsecToken(notes[i], load)},
                        {"note_id", notes[i]},
                        {"cover", {{"height", 1920}, {"width", 1080}}}});
    json(res, {{"code", 0},
               {"success", true},
               {"msg", "成功"},
               {"data", {{"cursor", notes.back()}, {"has_more", false}, {"notes", list}}}});
}

// A note of the profile, in the form of the demo's other video notes; without a token the
// profile gave it, the site's "cannot be viewed" page.
void xhsNote(const DemoSites& sites, const httplib::Request& req, httplib::Response& res,
             const std::string& id)
{
    if (!tokenFits(id, req.get_param_value("xsec_token"))) {
        html(res, "小红书", "", "<div id=\"app\"><p>当前笔记暂时无法浏览</p></div>");
        return;
    }
    const std::string video = "http://127.0.0.1:" + std::to_string(sites.mediaPort()) + "/media/" +
                              XiaohongshuVideoName(id);
    const std::string cover = "https://127.0.0.1:" + std::to_string(sites.secureMediaPort()) +
                              "/media/" + XiaohongshuCoverName(id);
    const Json state = {
        {"note",
         {{"currentNoteId", id},
          {"noteDetailMap",
           {{id,
             {{"note",
               {{"type", "video"},
                {"noteId", id},
                {"title", xhsTitle(id)},
                {"desc", "演示笔记"},
                {"user", {{"nickname", kDemoXhsCreatorName}}},
                {"video",
                 {{"media",
                   {{"stream", {{"h264", Json::array({{{"masterUrl", video}}})}}}}}}}}}}}}}}}};
    html(res, xhsTitle(id) + " - 小红书",
         "<meta name=\"og:type\" content=\"video\"><meta name=\"og:image\" content=\"" + cover +
             "\"><meta name=\"og:video\" content=\"" + video + "\">",
         "<div id=\"app\"><h3>" + xhsTitle(id) +
             "</h3></div><script>window.__INITIAL_STATE__=" + state.dump() + "</script>");
}

constexpr std::int64_t kKuaishouNewestMs = 1717416000000; // 2024-06-03 12:00 UTC

std::int64_t kuaishouTime(const std::string& id)
{
    const std::vector<std::string> all = DemoKuaishouPhotos();
    const auto at = std::find(all.begin(), all.end(), id) - all.begin();
    return kKuaishouNewestMs - at * 86400000LL;
}

void kuaishouProfile(httplib::Response& res, const std::string& userId)
{
    const std::string query =
        "query visionProfilePhotoList($pcursor: String, $userId: String, $page: String) {"
        " visionProfilePhotoList(pcursor: $pcursor, userId: $userId, page: $page) {"
        " result llsid feeds { type author { id name } photo { id caption timestamp } } pcursor"
        " } }";
    const std::string script =
        "var cursor = '', more = true, busy = false;"
        "function load() {"
        "  if (!more || busy) return; busy = true;"
        "  fetch('/graphql', {method: 'POST', headers: {'content-type': 'application/json'},"
        "    body: JSON.stringify({operationName: 'visionProfilePhotoList', variables:"
        "      {userId: " +
        Json(userId).dump() + ", pcursor: cursor, page: 'profile'}, query: " + Json(query).dump() +
        "})})"
        "    .then(function (r) { return r.json(); })"
        "    .then(function (d) {"
        "      var l = d.data.visionProfilePhotoList;"
        "      (l.feeds || []).forEach(function (f) {"
        "        var li = document.createElement('li'); li.textContent = f.photo.caption;"
        "        document.getElementById('feeds').appendChild(li);"
        "      });"
        "      cursor = l.pcursor; more = l.result === 1 && cursor !== 'no_more'; busy = false;"
        "    });"
        "}"
        "window.addEventListener('wheel', load); load();";
    html(res, std::string(kDemoKuaishouCreatorName) + "的个人主页 - 快手", "",
         "<div id=\"app\"><h2>" + std::string(kDemoKuaishouCreatorName) +
             "</h2><ul id=\"feeds\"></ul><div style=\"height:3000px\"></div></div><script>" +
             script + "</script>");
}

Json kuaishouFeed(const std::string& userId, const std::string& id)
{
    return {{"type", 1},
            {"author", {{"id", userId}, {"name", kDemoKuaishouCreatorName}, {"following", false}}},
            {"photo",
             {{"id", id},
              {"duration", 3000},
              {"caption", KuaishouItem(id).fileBase + " #演示"},
              {"likeCount", "7"},
              {"timestamp", kuaishouTime(id)},
              {"profileUserTopPhoto", false},
              {"__typename", "PhotoEntity"}}},
            {"__typename", "Feed"}};
}

// The answer to the page's query: the first page for an empty pcursor, then the second; the
// refusing profile's second one declined.
void kuaishouGraphql(const httplib::Request& req, httplib::Response& res)
{
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || body.value("operationName", "") != "visionProfilePhotoList") {
        res.status = 400;
        return;
    }
    const Json variables = body.value("variables", Json::object());
    const std::string userId = variables.value("userId", "");
    const int n = variables.value("pcursor", "").empty() ? 1 : 2;
    Json list = {{"result", 1},
                 {"llsid", "2008" + std::to_string(n)},
                 {"webPageArea", nullptr},
                 {"feeds", Json::array()},
                 {"hostName", "demo"},
                 {"pcursor", n < kDemoKuaishouPages ? "1.717e12" : "no_more"},
                 {"__typename", "VisionProfilePhotoList"}};
    if (userId == kDemoKuaishouRefusingUserId && n > 1) {
        list["result"] = 2;
        list["pcursor"] = nullptr;
    } else {
        for (const std::string& id : DemoKuaishouPage(n))
            list["feeds"].push_back(kuaishouFeed(userId, id));
    }
    json(res, {{"data", {{"visionProfilePhotoList", list}}}});
}

constexpr std::int64_t kSpaceNewest = 1717416000; // 2024-06-03 12:00 UTC

// A page of a space's list with the site's pager: each page asked from `ask` + its number; the
// script reads the uploads' answer (data.list.vlist, data.page pn, ps, count) and the
// collection's (data.archives, data.page page_num, page_size, total) alike.
void spaceListPage(httplib::Response& res, const std::string& title, const std::string& ask)
{
    const std::string script =
        "var pn = 1, busy = false;"
        "function show(n) {"
        "  busy = true;"
        "  fetch('" +
        ask +
        "' + n)"
        "    .then(function (r) { return r.json(); })"
        "    .then(function (d) {"
        "      var list = document.getElementById('list'); list.innerHTML = '';"
        "      (d.data.list ? d.data.list.vlist : d.data.archives).forEach(function (v) {"
        "        var li = document.createElement('li'); li.textContent = v.title;"
        "        list.appendChild(li);"
        "      });"
        "      var p = d.data.page; pn = p.pn || p.page_num;"
        "      var size = p.ps || p.page_size, total = p.count || p.total;"
        "      document.getElementById('pn').textContent = pn;"
        "      document.getElementById('next').disabled = pn * size >= total; busy = false;"
        "    });"
        "}"
        // Only a real click turns the page, as the site's pager takes one.
        "document.getElementById('next').addEventListener('click', function (e) {"
        "  if (!busy && e.isTrusted) show(pn + 1);"
        "});"
        "show(1);";
    html(res, title + "-哔哩哔哩", "",
         "<div id=\"app\"><h2>" + title +
             "</h2><ul id=\"list\"></ul><div style=\"height:1500px\"></div>"
             "<div class=\"pager\"><button>上一页</button><span id=\"pn\">1</span>"
             "<button id=\"next\">下一页</button></div></div><script>" +
             script + "</script>");
}

std::string videoTitle(const std::string& bvid)
{
    const std::string base = BilibiliItem(bvid).fileBase;
    return base.substr(0, base.find("_哔哩哔哩"));
}

// The videos of a page of `all`, two a page.
std::vector<std::string> pageOf(const std::vector<std::string>& all, int n)
{
    std::vector<std::string> page;
    for (std::size_t i = (n - 1) * 2; n >= 1 && i < all.size() && page.size() < 2; ++i)
        page.push_back(all[i]);
    return page;
}

void spaceSearch(const httplib::Request& req, httplib::Response& res)
{
    const int pn = std::max(1, std::atoi(req.get_param_value("pn").c_str()));
    const std::vector<std::string> all = DemoSpaceVideos();
    Json vlist = Json::array();
    for (const std::string& bvid : DemoSpacePage(pn)) {
        const auto at = std::find(all.begin(), all.end(), bvid) - all.begin();
        vlist.push_back({{"comment", 0},
                         {"typeid", 17},
                         {"play", 100},
                         {"pic", "//127.0.0.1/cover.jpg"},
                         {"title", videoTitle(bvid)},
                         {"author", kDemoSpaceName},
                         {"mid", std::atoll(kDemoSpaceMid)},
                         {"created", kSpaceNewest - at * 86400},
                         {"length", "00:03"},
                         {"aid", 1500000 + at},
                         {"bvid", bvid},
                         {"is_union_video", 0}});
    }
    json(res, {{"code", 0},
               {"message", "0"},
               {"ttl", 1},
               {"data",
                {{"list", {{"tlist", Json::object()}, {"vlist", vlist}, {"slist", Json::array()}}},
                 {"page", {{"pn", pn}, {"ps", 2}, {"count", all.size()}}},
                 {"episodic_button", Json::object()}}}});
}

// The collection in its episodes' order: the oldest first, one day apart.
void collectionArchives(const httplib::Request& req, httplib::Response& res)
{
    const int n = std::max(1, std::atoi(req.get_param_value("page_num").c_str()));
    const std::vector<std::string> all = DemoCollectionVideos();
    Json archives = Json::array();
    for (const std::string& bvid : pageOf(all, n)) {
        const auto at = std::find(all.begin(), all.end(), bvid) - all.begin();
        const std::int64_t time = kSpaceNewest - (all.size() - 1 - at) * 86400;
        archives.push_back({{"aid", 1600000 + at},
                            {"bvid", bvid},
                            {"ctime", time},
                            {"duration", 3},
                            {"pic", "http://127.0.0.1/cover.jpg"},
                            {"pubdate", time},
                            {"stat", {{"view", 10}}},
                            {"state", 0},
                            {"title", videoTitle(bvid)},
                            {"ugc_pay", 0}});
    }
    Json data = {{"aids", Json::array()}, {"archives", archives}};
    data["meta"] = {{"mid", std::atoll(kDemoSpaceMid)},
                    {"name", kDemoCollectionName},
                    {"season_id", std::atoll(kDemoCollectionId)},
                    {"total", all.size()}};
    data["page"] = {{"page_num", n}, {"page_size", 2}, {"total", all.size()}};
    json(res, {{"code", 0}, {"message", "0"}, {"ttl", 1}, {"data", data}});
}

} // namespace

std::vector<std::string> DemoXhsNotes()
{
    return {"6601c0d1000000001e00a001", "6601c0d1000000001e00a002", "6601c0d1000000001e00a003",
            "6601c0d1000000001e00a004"};
}

std::vector<std::string> DemoKuaishouPage(int n)
{
    if (n == 1)
        return {"3xlist0001", "3xlist0002"};
    if (n == 2)
        return {"3xlist0003"};
    return {};
}

std::vector<std::string> DemoKuaishouPhotos()
{
    std::vector<std::string> all;
    for (int n = 1; n <= kDemoKuaishouPages; ++n)
        for (const std::string& id : DemoKuaishouPage(n))
            all.push_back(id);
    return all;
}

std::vector<std::string> DemoSpacePage(int n)
{
    return pageOf(DemoSpaceVideos(), n);
}

std::vector<std::string> DemoSpaceVideos()
{
    return {"BV1ls4List01", "BV1ls4List02", "BV1ls4List03"};
}

std::vector<std::string> DemoCollectionVideos()
{
    return {"BV1ls4Coll01", "BV1ls4Coll02", "BV1ls4Coll03"};
}

void ServeDemoLists(httplib::Server& server, DemoSites& sites)
{
    const auto seen = [&sites](const httplib::Request& req) {
        sites.record("page " + hostOf(req) + req.target);
    };
    server.Get("/user/profile/" + std::string(kDemoXhsUserId),
               [seen](const httplib::Request& req, httplib::Response& res) {
                   seen(req);
                   xhsProfile(res);
               });
    server.Get("/api/sns/web/v1/user_posted",
               [seen](const httplib::Request& req, httplib::Response& res) {
                   seen(req);
                   xhsPosted(req, res);
               });
    server.Get(R"(/explore/(6601[0-9a-f]+))",
               [seen, &sites](const httplib::Request& req, httplib::Response& res) {
                   seen(req);
                   xhsNote(sites, req, res, req.matches[1]);
               });
    server.Get(R"(/profile/(3xlist\w+))",
               [seen](const httplib::Request& req, httplib::Response& res) {
                   seen(req);
                   kuaishouProfile(res, req.matches[1]);
               });
    server.Post("/graphql", [seen](const httplib::Request& req, httplib::Response& res) {
        seen(req);
        kuaishouGraphql(req, res);
    });
    const std::string space = "/" + std::string(kDemoSpaceMid);
    server.Get(space + "(/video|/upload/video)?/?",
               [seen](const httplib::Request& req, httplib::Response& res) {
                   seen(req);
                   spaceListPage(res, std::string(kDemoSpaceName) + "的个人空间",
                                 "/x/space/wbi/arc/search?mid=" + std::string(kDemoSpaceMid) +
                                     "&ps=2&tid=0&order=pubdate&platform=web&w_rid=5e6f"
                                     "&wts=1717400000&pn=");
               });
    server.Get(space + "/lists/" + kDemoCollectionId, [seen](const httplib::Request& req,
                                                             httplib::Response& res) {
        seen(req);
        spaceListPage(res, kDemoCollectionName,
                      "/x/polymer/web-space/seasons_archives_list?mid=" +
                          std::string(kDemoSpaceMid) + "&season_id=" + kDemoCollectionId +
                          "&sort_reverse=false&page_size=2&web_location=333.1387"
                          "&page_num=");
    });
    server.Get("/x/polymer/web-space/seasons_archives_list",
               [seen](const httplib::Request& req, httplib::Response& res) {
                   seen(req);
                   collectionArchives(req, res);
               });
    server.Get("/x/space/wbi/arc/search",
               [seen](const httplib::Request& req, httplib::Response& res) {
                   seen(req);
                   spaceSearch(req, res);
               });
}

} // namespace testsupport
