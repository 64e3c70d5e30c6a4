#pragma once

// What one run of links is done with, taken once from the settings and the environment: the
// output step's options, the fetcher's, the browser's start, the pause and the batch's own
// switches. Front ends change this value (the command line's options, the window's boxes),
// never the settings.

#include "download/file_fetcher.h"
#include "download/item_download.h"
#include "resolve/video_quality.h"
#include "session/browser_session.h"
#include "settings/proxy_setting.h"
#include "settings/settings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace session {

// The installation's folders, each ending with the folder separator, and its history file.
struct RunPaths
{
    std::string appDir;
    std::string logDir;
    std::string historyDbFile;
};

// What the process was started with: VIDHARBOR_BROWSER_ARGS, VIDHARBOR_BROWSER, and whether
// it runs as root (no sandbox then).
struct RunEnvironment
{
    std::string browserArgs;
    std::string browserProgram;
    bool runningAsRoot = false;
};
RunEnvironment processEnvironment();

inline constexpr int kMostParallel = 8;

struct RunOptions
{
    download::DownloadOptions download;
    download::FetchOptions fetch;
    BrowserStart browser;
    // The proxy setting as read; the browser and the fetcher above carry its address.
    settings::ProxySetting proxy;
    std::string logDir;
    int interval = 0;            // cjtime: seconds between two links that were run
    bool jitter = false;         // isjitter: a random pause around the interval
    bool skipDone = false;       // isskipdone
    bool removeFinished = false; // isbatchdel
    bool autoOpen = false;       // isautoopen
    bool testMode = false;       // istest
    bool fixedWait = false;      // isfixedwait
    resolve::VideoQuality videoQuality = resolve::VideoQuality::Best; // videoquality
    // Links run at once, each on a page of its own (1: one after another on the session's
    // page). From 1 to kMostParallel.
    int parallel = 1;
    int listLimit = 0; // the most items a list link (a creator's page, a collection) gives; 0: all
    // listsince: only the posts of a list published on this local day or later (seconds since
    // the epoch of its start); 0 for all.
    std::int64_t listSince = 0;
    // A part that the options leave out is logged as not saved ("音频下载失败"), as the
    // window's boxes have it; the command line says nothing of it.
    bool logPartsLeftOut = true;
};

// The layout settings as they are stored: an option is on only when its value is exactly 1.
download::LayoutOptions layoutOptionsFrom(const settings::Snapshot& values);
// The run's options from the settings: flags on only at exactly 1, except audio, cover and
// the failure page, which the window's boxes leave on unless a 0 is stored.
// The proxy is read with settings::readProxy: an unusable value leaves the browser without
// a program to start, since Chromium ignores a proxy switch it cannot read and connects
// directly, and gives the fetcher the value as it is, which libcurl fails on rather than
// going out directly.
RunOptions runOptionsFrom(const settings::Snapshot& values, const RunPaths& paths,
                          const RunEnvironment& environment);

// The fetcher's options for a link's files: in test mode a failed transfer's answer is kept in
// the log folder.
download::FetchOptions linkFetchOptions(const RunOptions& options, bool testMode,
                                        const std::string& logDir);

// The start of the local day written as YYYY-MM-DD, in seconds since the epoch; 0 for the
// empty text; nothing for any other text.
std::optional<std::int64_t> listSinceOf(const std::string& text);

// The transfers an item may have at once when `parallel` links run: four, and eight in all.
std::size_t transfersPerItem(int parallel);

// Why a batch cannot begin with these options (an unusable proxy); empty when it can. Every
// front end asks before its first link, the command line before it starts its browser.
std::string runFault(const RunOptions& options);

} // namespace session
