#pragma once

#include "support/gzip.h"

// The browser test rig: a fixture site served over HTTPS on 127.0.0.1 (an ephemeral port,
// a certificate made at start), the browser switches that map the sites' host names onto it
// and accept its certificate, and the Douyin-like share pages and detail answers the capture
// tests load.

#include <atomic>
#include <memory>
#include <string>

namespace testsupport {

// Serves the share site below.
class FixtureSite
{
public:
    FixtureSite();
    ~FixtureSite();
    FixtureSite(const FixtureSite&) = delete;
    FixtureSite& operator=(const FixtureSite&) = delete;

    int port() const { return m_port; }
    // The switches for VIDHARBOR_BROWSER_ARGS: www.douyin.com and *.fixture.test resolve to
    // this server, whose certificate the browser accepts.
    std::string browserArgs() const;
    // How often the detail service was asked.
    int detailRequests() const { return m_detailRequests; }

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    std::atomic<int> m_detailRequests{0};
};

// The detail answer of the fixture: a JSON object with a Chinese title, a large filler (so the
// body spans several filter chunks) and, when `withMarker`, status_code 0 as its last member.
std::string DetailBody(bool withMarker = true);
// The marker the batch driver looks for in a detail answer.
inline const char* kDetailMarker = ",\"status_code\":0}";
// What a share page shows once its script received the body unchanged.
inline const char* kPageGotBody = "<div id=\"out\">page-got-body</div>";
inline const char* kDetailPattern = ".douyin.com/aweme/v1/web/aweme/detail/";

// Pages of the share site (https://www.douyin.com/... or https://<name>.fixture.test/...):
//   /share/<api>/<mode>  api: fetch | xhr; mode: plain | gzip | chunked | nomarker | status<n>
//     (the detail answer comes with HTTP status n)
//     the page fetches /aweme/v1/web/aweme/detail/?mode=<mode>, compares what it got with the
//     expected body, writes "page-got-body" or "page-bad-body" into #out and adds a
//     <video crossorigin="anonymous"> element
//   /page/<name>       a small page titled <name>, linking to /page/next
//   /popup             a button at (20,20)-(220,60) opening /page/popped with window.open, and
//                      a target=_blank link at (20,80)-(220,120) to /page/blank
//   /frames            a page with an iframe showing /page/inner
//   /form              an input at (20,20)-(320,50); what it holds is echoed as
//                      <span id="echo">[text]</span>
//   /ua                shows navigator.userAgent and navigator.webdriver
//   /dialogs           opens alert('a'), confirm('b') and prompt('c', 'd') in turn, then shows
//                      "answers=" and what they gave
//   /leave             asks before it is left (a beforeunload handler)
//   /endless           a script that never ends
//   /alerts            opens alert, confirm and prompt in turn, for ever
//   /redirect/<n>      redirects to /redirect/<n + 1>, for ever
//   /hops              replaces itself with /hops?n=<n + 1> as soon as it is shown, for ever
//   /slow              never answers within the test (10 s)
//   /status/<n>        a small page answered with HTTP status n

// The browser the tests drive (the program's own discovery); empty when none is installed.
std::string TestBrowser();

} // namespace testsupport
