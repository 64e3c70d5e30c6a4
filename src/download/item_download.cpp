#include "download/item_download.h"

#include "history/history_store.h"
#include "resolve/site_classification.h"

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

class ItemRun
{
public:
    ItemRun(DownloadHost& host, const DownloadOptions& options, const std::string& referer,
            const std::string& itemFolder, const std::string& title)
        : m_host(host), m_options(options), m_referer(referer), m_itemFolder(itemFolder),
          m_title(title)
    {
    }

    // Fetches one kind into the item folder (or its per-kind subfolder) and logs the outcome.
    std::string save(const Kind& kind, const std::string& address, std::int64_t minimumBytes = 0)
    {
        std::string folder = m_itemFolder;
        if (m_options.layout.isautofolder) {
            folder += std::string(kind.subfolder) + base::PathDelim;
            EnsureFolder(folder);
        }
        const std::string path = uniqueFilePath(folder, m_title, kind.extension);
        const FetchResult r = m_host.fetch(address, m_referer, path, minimumBytes);
        if (r.ok) {
            m_host.appendLog(kind.done);
            return path;
        }
        if (r.tooSmall)
            m_host.appendLog(std::string(kind.failed) + "（小于" + std::to_string(minimumBytes) +
                             "字节，未保存）");
        else
            m_host.appendLog(kind.failed);
        return {};
    }

private:
    DownloadHost& m_host;
    const DownloadOptions& m_options;
    std::string m_referer;
    const std::string& m_itemFolder;
    const std::string& m_title;
};

void writeShortcut(const std::string& folder, const std::string& title, const std::string& url)
{
    try {
        WriteTextFile(internetShortcutText(url), uniqueFilePath(folder, title, ".url"));
    } catch (const std::exception&) {
        // Like a fetch into an unusable folder: nothing is saved and the step goes on.
    }
}

} // namespace

std::string internetShortcutText(const std::string& url)
{
    // WriteTextFile ends the text with a line break.
    return "[InternetShortcut]\r\nURL=" + url;
}

ItemResult downloadItem(DownloadHost& host, DownloadOptions& options,
                        const DownloadItemValues& item)
{
    const base::LocalDateTime now = host.now();
    std::string title = item.title.empty() ? item.videoid : item.title;
    title = mendFileName(title);
    if (title.empty())
        title = fallbackTitle(SiteKeyOf(item.url), now);
    const std::string videoid = mendFileName(item.videoid);

    ItemResult result;
    result.currentTitle = title;
    result.itemFolder =
        BuildItemFolder(options.layout, options.appDir, item.url, title, videoid, now);
    ItemRun run(host, options, SiteHomePage(item.url), result.itemFolder, title);

    if (!beginsWithHttp(item.videourl)) {
        host.appendLog(kVideo.failed);
        if (options.failAlert)
            host.showPage(item.url);
    } else {
        result.videoFile = run.save(kVideo, item.videourl);
    }

    if (options.audio && beginsWithHttp(item.musicurl))
        result.audioFile = run.save(kAudio, item.musicurl);
    else
        host.appendLog(kAudio.failed);

    if (options.cover && beginsWithHttp(item.coverurl))
        result.coverFile = run.save(kCover, item.coverurl, options.smallCoverBytes);
    else
        host.appendLog(kCover.failed);

    if (options.shortcut)
        writeShortcut(result.itemFolder, result.currentTitle, item.url);

    if (options.history)
        RecordHistory(options.historyDbFile, item.url, title, result.itemFolder);
    return result;
}

} // namespace download
