#pragma once

// The per-site steps of the batch: arm the capture or name the awaited page marker, load the
// page and wait for its data, read the item's values, log them and write the test-mode dumps.
// The steps run against SiteMethodHost, which the main window implements on its browser,
// capture texts, status log and settings.

#include "resolve/page_sources.h"
#include "resolve/site_classification.h"
#include "resolve/video_quality.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class SiteMethodHost
{
public:
    virtual ~SiteMethodHost() = default;

    // Starts loading the address in the hidden browser and returns at once.
    virtual void loadAddress(const std::string& address) = 0;
    // Waits while the window keeps processing its events (the browser delivers meanwhile).
    virtual void wait(int ms) = 0;

    // The data wait ends as soon as its data is there; these three let it watch. A host that
    // keeps the defaults gets the fixed schedule's pace with the same results.
    //
    // Waits like wait(), at most `ms`, but returns as soon as new data has come in during the
    // call: an answer accepted into CapturedText or a page source delivered. Returns the
    // milliseconds that passed. The default waits the whole time.
    virtual int waitForData(int ms)
    {
        wait(ms);
        return ms;
    }
    // A count that grows by one for every page source delivered to PageSourceText (the data
    // wait asks for the next source once the last request has been answered). The default,
    // always 0, cannot tell: the wait then asks again only at the fixed schedule's points.
    virtual std::uint64_t pageSourceDeliveries() { return 0; }
    // Whether the fixed schedule is to be run exactly: 2 s, then up to six rounds of 2 s
    // (the isfixedwait setting).
    virtual bool fixedWait() { return false; }
    // The rendition a Douyin video is taken in ("画质").
    virtual resolve::VideoQuality videoQuality() { return resolve::VideoQuality::Best; }

    // CapturePattern := pattern, CaptureMarker := marker, and CapturedText emptied;
    // setCapture("", "") disarms the capture.
    virtual void setCapture(const std::string& pattern, const std::string& marker) = 0;
    virtual std::string capturedText() = 0;

    // Asks the browser for the main frame's source; it arrives in PageSourceText later.
    virtual void requestPageSource() = 0;
    virtual std::string pageSourceText() = 0;
    virtual void clearPageSourceText() = 0;
    // The page's global variable `name` (an identifier) as JSON text, read now: a state whose
    // script removed itself from the document once it had run is kept only there. Empty when
    // the page holds no such value or does not answer; the default holds none.
    virtual std::string pageVariable(const std::string&) { return {}; }

    // A line of the status log, and the status line showing the item being fetched.
    virtual void appendLog(const std::string& line) = 0;
    virtual void showStatus(const std::string& text) = 0;

    // Makes a list page load more as a person would: one turn of the mouse wheel over the
    // page. The default does nothing.
    virtual void scrollPage() {}
    // Makes a list page load more by clicking, as a pointer would, the element whose own text
    // is `text` (a pager's next-page button), brought into view first. The default does
    // nothing.
    virtual void clickText(const std::string& text) { (void)text; }
    // Answers the site refused so far (HTTP 403, 429, 461 on the page or on the captured
    // answer); the default, always 0, cannot tell.
    virtual int refusalCount() { return 0; }
    // The address of the document the page shows since the last load, after its redirects
    // (a share link's page); empty until it has one, and by default.
    virtual std::string pageAddress() { return {}; }

    // Whether test mode is on at this moment, and the folder its dumps go to (ends with the
    // folder separator).
    virtual bool testMode() = 0;
    virtual std::string logDir() = 0;
};

struct DouyinDetail;

namespace resolve {

struct ItemValues;

// An item that a link stands for, on a page of its own: its link and its name. An item of a
// list whose answer carried its whole record (Douyin's) has that record: it is saved from it
// without its page being opened.
struct LinkItem
{
    std::string link;
    std::string title;
    std::shared_ptr<const ItemValues> record;
    // Where its page is opened when that is not its link: a Xiaohongshu note with the
    // xsec_token its list gave (a token of the session, so no part of the link).
    std::string address;
};

// One item's values for the output step; every method fills those it can.
struct ItemValues
{
    std::string title;
    std::string videoid;
    std::string videourl;
    std::string musicurl;
    std::string coverurl;
    // Further addresses of the same file, tried in order when the first one fails.
    std::vector<std::string> videoFallbacks;
    std::vector<std::string> musicFallbacks;
    std::vector<std::string> coverFallbacks;
    // The pictures of an image post, in order; such an item has no video address.
    std::vector<ItemPicture> pictures;
    // The video and the music are the picture and sound streams of one video, to be joined.
    bool separateStreams = false;
    // A video served in segments: each segment's addresses, in order, to be joined into the
    // video file (videourl is the first one's). Empty for a video in one piece.
    std::vector<std::vector<std::string>> videoSegments;
    // The link stands for several items, each to be run as a link of its own (every part of
    // a multi-part video); the values above are then not saved.
    std::vector<LinkItem> items;
    // The link is a list (a creator's page, a collection): the name of its folder (the
    // creator's or the collection's, mended), inside which each item is laid out.
    std::string listName;
    // The site stopped the listing part of the way ("列表获取被网站限制，已获取N个作品"): the
    // items above are what was listed. Empty when the list was read to its end.
    std::string listRefusal;
    // When the item was published (seconds since the epoch), and whether its creator pinned
    // it; 0 and false when the site step cannot tell.
    std::int64_t publishTime = 0;
    bool pinned = false;
    // The link led to a list page (a share link of a creator's page or a mix): that page's
    // address, to be listed; nothing else is set.
    std::string listAddress;
};

// The values of one Douyin post read from its record (detail answer or list entry).
ItemValues douyinItemValues(const DouyinDetail& detail);

// The link a load address was made of: without the cache-busting t parameter at its end.
std::string linkOfLoadAddress(const std::string& loadAddress);

// The number of the part a Bilibili link asks for (its p parameter); 0 when it names none.
int bilibiliPartAsked(const std::string& link);

// The link of part `page` of the video at `link`.
std::string bilibiliPartLink(const std::string& link, int page);

// The entries of `urls` that differ from `first`, in order.
std::vector<std::string> fallbacksOf(const std::vector<std::string>& urls,
                                     const std::string& first);

inline constexpr int kDataWaitStepMs = 2000;
inline constexpr int kDataWaitRounds = 6;
// The watched source is asked for again at most this often.
inline constexpr int kSourceRequestGapMs = 250;

// A page whose data is there but cannot be read: the link fails with this message.
inline constexpr const char* kPageDataUnreadable = "页面数据无法解析";
class PageDataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The Douyin method throws DouyinParseError when no usable detail answer arrived; that link
// fails with its message and the batch goes on. The Xiaohongshu method throws PageDataError for a
// state that cannot be read; otherwise the methods never throw for bad pages. A dump that cannot be
// written throws std::runtime_error in all of them.
ItemValues runDouyinMethod(SiteMethodHost& host, const std::string& loadAddress);
ItemValues runKuaishouMethod(SiteMethodHost& host, const std::string& loadAddress);
ItemValues runXiaohongshuMethod(SiteMethodHost& host, const std::string& loadAddress);
ItemValues runBilibiliMethod(SiteMethodHost& host, const std::string& loadAddress);

// The method of the site.
ItemValues runSiteMethod(TMyStrSel site, SiteMethodHost& host, const std::string& loadAddress);

} // namespace resolve
