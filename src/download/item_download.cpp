#include "download/item_download.h"

#include "history/history_store.h"
#include "platform/utf8_path.h"
#include "resolve/site_classification.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <stdexcept>

namespace download {

namespace {

// Only an address whose first four characters are exactly "http" is fetched.
bool beginsWithHttp(const std::string& address)
{
    return address.compare(0, 4, "http") == 0;
}

struct Kind
{
    const char* subfolder;
    const char* extension;
    const char* done;
    const char* failed;
};

constexpr Kind kVideo{"视频", ".mp4", "视频下载完成", "视频下载失败"};
constexpr Kind kAudio{"音频", ".mp3", "音频下载完成", "音频下载失败"};
constexpr Kind kCover{"封面图", ".jpg", "封面图下载完成", "封面图下载失败"};

// Kuaishou and Xiaohongshu serve the sound inside the video.
bool hasSeparateAudio(const std::string& siteKey)
{
    return siteKey != "kuaishou" && siteKey != "xiaohongshu";
}

std::string kindFolder(const std::string& itemFolder, const DownloadOptions& options,
                       const Kind& kind)
{
    if (!options.layout.isautofolder)
        return itemFolder;
    return itemFolder + kind.subfolder + base::PathDelim;
}

class ItemRun
{
public:
    ItemRun(DownloadHost& host, const DownloadOptions& options, const std::string& referer,
            const std::string& itemFolder)
        : m_host(host), m_options(options), m_referer(referer), m_itemFolder(itemFolder)
    {
    }

    void setName(const std::string& name) { m_name = name; }

    // Fetches one kind into the item folder (or its per-kind subfolder) and logs the outcome.
    // `kept` tells whether the outcome is what the user asked for (a saved file, or a cover
    // left out for its size).
    std::string save(const Kind& kind, const std::string& address, bool& kept,
                     std::int64_t minimumBytes = 0)
    {
        const std::string folder = kindFolder(m_itemFolder, m_options, kind);
        if (m_options.layout.isautofolder)
            EnsureFolder(folder);
        const std::string path = folder + m_name + kind.extension;
        const FetchResult r = m_host.fetch(address, m_referer, path, minimumBytes);
        kept = r.ok || r.tooSmall;
        if (r.ok) {
            m_host.appendLog(kind.done);
            return path;
        }
        if (r.tooSmall)
            m_host.appendLog(std::string(kind.failed) + "（小于" + std::to_string(minimumBytes) +
                             "字节，未保存）");
        else
            m_host.appendLog(std::string(kind.failed) + "（" + r.reason + "）");
        return {};
    }

private:
    DownloadHost& m_host;
    const DownloadOptions& m_options;
    std::string m_referer;
    const std::string& m_itemFolder;
    std::string m_name;
};

// Removes the per-kind subfolders and the item's own folder when they hold nothing.
void removeWhenEmpty(const std::string& itemFolder, const DownloadOptions& options)
{
    std::error_code ec;
    if (options.layout.isautofolder)
        for (const Kind* kind : {&kVideo, &kAudio, &kCover})
            std::filesystem::remove(platform::pathFromUtf8(kindFolder(itemFolder, options, *kind)),
                                    ec);
    // Only a folder made for this item: the base, site and date folders stay.
    if (options.layout.isddfolder || options.layout.isautobh)
        std::filesystem::remove(platform::pathFromUtf8(itemFolder), ec);
}

void writeShortcut(const std::string& folder, const std::string& name, const std::string& url)
{
    try {
        WriteTextFile(internetShortcutText(url), folder + name + ".url");
    } catch (const std::exception&) {
        // Like a fetch into an unusable folder: nothing is saved and the step goes on.
    }
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::pathFromUtf8(path), ec);
}

// Suffixes a second run may have given the video (uniqueItemName); more is not looked for.
constexpr int kSuffixesLookedFor = 99;

} // namespace

bool savedBefore(const std::string& historyDbFile, const std::string& link)
{
    const std::optional<history::HistoryRow> row = FindHistoryRow(historyDbFile, link);
    if (!row || row->path.empty() || row->title.empty())
        return false;
    const std::string folders[] = {row->path, row->path + kVideo.subfolder + base::PathDelim};
    const std::size_t extension = std::string_view(kVideo.extension).size();
    for (int n = 1; n <= kSuffixesLookedFor; ++n) {
        const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
        const std::string name =
            mendFileName(row->title, suffix.size() + extension) + suffix + kVideo.extension;
        for (const std::string& folder : folders)
            if (fileExists(folder + name))
                return true;
    }
    return false;
}

std::string internetShortcutText(const std::string& url)
{
    // WriteTextFile ends the text with a line break.
    return "[InternetShortcut]\r\nURL=" + url;
}

int ItemResult::filesSaved() const
{
    return !videoFile.empty() + !audioFile.empty() + !coverFile.empty();
}

ItemResult downloadItem(DownloadHost& host, DownloadOptions& options,
                        const DownloadItemValues& item)
{
    const base::LocalDateTime now = host.now();
    const std::string siteKey = SiteKeyOf(item.url);
    std::string title = item.title.empty() ? item.videoid : item.title;
    title = mendFileName(title);
    if (title.empty())
        title = fallbackTitle(siteKey, now);
    const std::string videoid = mendFileName(item.videoid);

    ItemResult result;
    result.itemFolder =
        BuildItemFolder(options.layout, options.appDir, item.url, title, videoid, now);
    ItemRun run(host, options, SiteHomePage(item.url), result.itemFolder);

    const bool video = beginsWithHttp(item.videourl);
    const bool audio = options.audio && beginsWithHttp(item.musicurl);
    const bool cover = options.cover && beginsWithHttp(item.coverurl);
    // All files of the item share one name, so a second run cannot pair "x (2).mp4" with
    // "x.mp3".
    std::vector<NameTarget> targets;
    for (const auto& [wanted, kind] :
         {std::pair{video, &kVideo}, {audio, &kAudio}, {cover, &kCover}})
        if (wanted)
            targets.push_back({kindFolder(result.itemFolder, options, *kind), kind->extension});
    if (options.shortcut)
        targets.push_back({result.itemFolder, ".url"});
    result.currentTitle = uniqueItemName(targets, title);
    run.setName(result.currentTitle);

    bool videoKept = false;
    bool audioKept = true;
    bool coverKept = true;
    if (!video) {
        host.appendLog(kVideo.failed);
        if (options.failAlert)
            host.showPage(item.url);
    } else {
        result.videoFile = run.save(kVideo, item.videourl, videoKept);
    }

    if (audio)
        result.audioFile = run.save(kAudio, item.musicurl, audioKept);
    else if (!hasSeparateAudio(siteKey) && item.musicurl.empty())
        host.appendLog("无单独音频");
    else
        host.appendLog(kAudio.failed);

    if (cover)
        result.coverFile = run.save(kCover, item.coverurl, coverKept, options.smallCoverBytes);
    else
        host.appendLog(kCover.failed);
    result.complete = videoKept && audioKept && coverKept;

    if (options.shortcut)
        writeShortcut(result.itemFolder, result.currentTitle, item.url);
    if (result.filesSaved() == 0 && !options.shortcut)
        removeWhenEmpty(result.itemFolder, options);

    if (options.history)
        RecordHistory(options.historyDbFile, item.url, title, result.itemFolder);
    return result;
}

} // namespace download
