#pragma once

// The output step of one link: lay out the item's folder, fetch its video, audio track and
// cover, log one line for each, write the optional web-address file and record the link in
// the history. The window it runs in is reached through DownloadHost, so the step runs and
// is tested without one.
//
// The parts of an item are fetched at once (at most download::kMostTransfersPerItem
// transfers) when the host gives its transfers' settings; each part keeps its own addresses,
// tries and checks, and its lines are logged in the fixed order (video, audio, cover,
// pictures) whatever order the parts end in.

#include "download/file_fetcher.h"
#include "download/output_layout.h"
#include "history/history_store.h"
#include "resolve/site_methods.h"

#include <optional>
#include <string>
#include <vector>

namespace download {

// How the host has an item's parts fetched at once: the run's fetch settings (the part and its
// minimum size are set for each), and the events of all the item's transfers together, which
// show their progress, keep the window alive and stop them all.
struct ItemTransfers
{
    FetchOptions options;
    FetchEvents events;
    std::size_t mostAtOnce = kMostTransfersPerItem;
};

} // namespace download

class DownloadHost
{
public:
    virtual ~DownloadHost() = default;
    virtual void appendLog(const std::string& line) = 0;
    // downpic: one file, true when it was saved. A body not of the part's kinds is not kept.
    virtual download::FetchResult fetch(const std::string& url, const std::string& referer,
                                        const std::string& path, std::int64_t minimumBytes,
                                        download::MediaPart part) = 0;
    // The settings for fetching the item's parts at once, asked once per item (test mode is
    // looked at then); without them the parts are fetched one after another through fetch().
    virtual std::optional<download::ItemTransfers> transfers() { return std::nullopt; }
    // The item's transfers have all ended; a host may end the step here (by raising).
    virtual void transfersEnded() {}
    // gotourl: brings the browser into view with the page.
    virtual void showPage(const std::string& url) = 0;
    virtual base::LocalDateTime now() { return base::localNow(); }
};

namespace download {

// The values one link hands to the output step (a name of its own: the site steps have
// their resolve::ItemValues without the link).
struct DownloadItemValues
{
    std::string url; // the link as processed
    std::string title;
    std::string videoid;
    std::string videourl;
    std::string musicurl;
    std::string coverurl;
    // Further addresses of the same files, tried in order when the first one fails.
    std::vector<std::string> videoFallbacks;
    std::vector<std::string> musicFallbacks;
    std::vector<std::string> coverFallbacks;
    // An image post's pictures, saved as <name>_01.jpg … with their live clips <name>_01.mp4.
    std::vector<resolve::ItemPicture> pictures;
    // The video and music are the picture and sound streams of one video: joined into the
    // video file, the sound kept beside it (in its own container) when audio is asked for.
    bool separateStreams = false;
    // A video served in segments (each with its addresses, in order): fetched as
    // <name>_01.flv … and joined into the video file; kept so when they cannot be joined.
    std::vector<std::vector<std::string>> videoSegments;
};

// The values a site step produced, for the output step of `url`.
DownloadItemValues downloadValuesOf(const std::string& url, const resolve::ItemValues& item);

struct DownloadOptions
{
    LayoutOptions layout;
    std::string appDir;
    std::string historyDbFile;
    bool audio = true;                // "下载音频文件(适用于抖音)"
    bool cover = true;                // "下载封面图片"
    bool failAlert = true;            // isfailert: show the page when the video address is missing
    bool shortcut = false;            // isshoturl: a web-address file in the item folder
    std::int64_t smallCoverBytes = 0; // isglsmall/glsmall: covers below this are not kept
    bool history = true;              // ishistory
    // The names of the batch's items being saved now; none: the folder alone decides.
    NameClaims* nameClaims = nullptr;
    // A part left out by `audio` or `cover` is logged as not saved, as the window's boxes
    // have it; off, nothing is said of it.
    bool logPartsLeftOut = true;
};

struct ItemResult
{
    std::string itemFolder;
    std::string currentTitle;
    std::string videoFile; // empty when not saved
    std::string audioFile;
    std::string coverFile;
    std::vector<std::string> pictureFiles; // the saved pictures and live clips, in order
    // Every part that the options ask for and the site provides was saved.
    bool complete = false;
    // The history row the store did not take (locked, damaged, not a file), and why: the
    // caller writes it once the store answers again. The files count as saved all the same.
    std::optional<history::HistoryRecord> unrecorded;
    std::string historyError;
    // A transfer was stopped (the fetch answered "已停止"): the files the item had saved are
    // removed, no others are begun, and the link is not recorded in the history.
    bool stopped = false;
    // The link stands for these items, each a link of its own (the site step found them); the
    // output step did not run for it.
    std::vector<resolve::LinkItem> items;
    // The items are a list's (a creator's page, a collection): the name of its folder.
    std::string listName;
    // The site stopped the listing part of the way: why (the items are those listed).
    std::string listRefusal;
    int filesSaved() const;
};

// Runs the output step. options.layout.saveroompath may be replaced by the default folder.
// A failure line carries its reason in full-width brackets ("视频下载失败（HTTP 404）"); a
// part saved from a later address is preceded by a line naming it. An image post logs one
// line per picture and clip after the video, audio and cover lines. An item folder of its
// own that holds nothing afterwards is removed again. A stopped transfer, or an error the
// host's fetch raises, ends the item and removes what it had saved. A history store that fails
// leaves the row in `unrecorded`.
ItemResult downloadItem(DownloadHost& host, DownloadOptions& options,
                        const DownloadItemValues& item);

// Whether `link` was saved before: its history row exists and the item's video (named after
// the row's title, with any " (n)" suffix) or its first picture is still in the row's folder
// or the kind's subfolder. The row holds the folder and the title without their single
// quotes: a file or folder whose name lost only those when recorded is the one.
// Throws history::HistoryError when the store cannot be read.
bool savedBefore(const std::string& historyDbFile, const std::string& link);

// The contents of a web-address file pointing at `url`.
std::string internetShortcutText(const std::string& url);

} // namespace download
