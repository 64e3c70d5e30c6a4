#include "download/item_download.h"

#include "download/media_kind.h"
#include "download/remux.h"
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
    const char* label; // the start of its log lines
    MediaPart media;   // what its bodies must be
};

constexpr Kind kVideo{"视频", ".mp4", "视频下载完成", "视频下载失败", "视频", MediaPart::Video};
constexpr Kind kAudio{"音频", ".mp3", "音频下载完成", "音频下载失败", "音频", MediaPart::Audio};
constexpr Kind kCover{"封面图",         ".jpg",   "封面图下载完成",
                      "封面图下载失败", "封面图", MediaPart::Picture};
constexpr Kind kPicture{"图片", ".jpg", "图片下载完成", "图片下载失败", "图片", MediaPart::Picture};

// The extensions a picture is saved with, by the type its server names.
constexpr std::pair<const char*, const char*> kPictureTypes[] = {
    {"image/jpeg", ".jpg"}, {"image/jpg", ".jpg"},   {"image/webp", ".webp"},
    {"image/png", ".png"},  {"image/heic", ".heic"}, {"image/heif", ".heic"},
};
constexpr const char* kPictureExtensions[] = {".jpg", ".webp", ".png", ".heic", ".gif", ".avif"};

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string pictureExtension(const std::string& contentType)
{
    const std::string type = lowerAscii(contentType.substr(0, contentType.find(';')));
    for (const auto& [name, extension] : kPictureTypes)
        if (type.find(name) != std::string::npos)
            return extension;
    return kPicture.extension;
}

// "01", "02" … "10", "11": the number of a picture in its file name and log line.
std::string pictureNumber(std::size_t index)
{
    const std::string n = std::to_string(index + 1);
    return n.size() < 2 ? "0" + n : n;
}

std::string kindFolder(const std::string& itemFolder, const DownloadOptions& options,
                       const Kind& kind)
{
    if (!options.layout.isautofolder)
        return itemFolder;
    return itemFolder + kind.subfolder + base::PathDelim;
}

std::vector<std::string> addressList(const std::string& first, const std::vector<std::string>& more)
{
    std::vector<std::string> urls{first};
    urls.insert(urls.end(), more.begin(), more.end());
    return urls;
}

bool startsWithNoCase(const std::string& text, std::string_view prefix)
{
    return text.size() >= prefix.size() && lowerAscii(text.substr(0, prefix.size())) == prefix;
}

// A transfer the stop button or the program's end cut short.
bool wasStopped(const FetchResult& r)
{
    return r.reason == fetchReasonText(FetchFailure::Cancelled);
}

// A failure of the save folder: no other address can mend it.
bool localFailure(const FetchResult& r)
{
    return r.reason == fetchReasonText(FetchFailure::DiskFull) ||
           r.reason == fetchReasonText(FetchFailure::Unwritable);
}

bool renameFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::rename(platform::pathFromUtf8(from), platform::pathFromUtf8(to), ec);
    return !ec;
}

// One file of the item and where its log lines start.
struct Part
{
    const Kind* kind = nullptr;
    std::string label;     // "视频", "图片01", "实况01": the start of its log lines
    std::string suffix;    // after the item's name: "_01"
    std::string extension; // as the kind has it, unless the answer names another
    std::vector<std::string> urls;
    std::int64_t minimumBytes = 0;
    bool plainRetry = false; // a secure address whose TLS fails is tried without it
    bool quiet = false;      // no outcome line: a stream fetched only to be joined
};

Part kindPart(const Kind& kind, std::vector<std::string> urls)
{
    Part part;
    part.kind = &kind;
    part.label = kind.label;
    part.extension = kind.extension;
    part.urls = std::move(urls);
    return part;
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

    // Fetches one part into the item folder (or its per-kind subfolder), from the first of its
    // addresses that works, and logs the outcome. `kept` tells whether the outcome is what the
    // user asked for (a saved file, or a cover left out for its size). Returns the saved
    // file's path.
    std::string save(const Part& part, bool& kept)
    {
        kept = false;
        if (m_stopped)
            return {};
        const std::string folder = kindFolder(m_itemFolder, m_options, *part.kind);
        if (m_options.layout.isautofolder)
            EnsureFolder(folder);
        const std::string path = folder + m_name + part.suffix + part.extension;
        const FetchResult r = fetchFirstWorking(part, path);
        m_stopped = wasStopped(r);
        kept = r.ok || r.tooSmall;
        if (r.ok) {
            if (!part.quiet)
                m_host.appendLog(part.label + "下载完成");
            m_saved.push_back(withServedExtension(part, folder, path, r));
            return m_saved.back();
        }
        if (part.quiet)
            return {};
        if (r.tooSmall)
            m_host.appendLog(part.label + "下载失败（小于" + std::to_string(part.minimumBytes) +
                             "字节，未保存）");
        else
            m_host.appendLog(part.label + "下载失败（" + r.reason + "）");
        return {};
    }

    void log(const std::string& line) { m_host.appendLog(line); }

    // A transfer of the item was stopped: its later parts are not begun.
    bool stopped() const { return m_stopped; }

    // Removes every file this run saved (the item's name was free of them before, so no
    // earlier file goes); true when there was one.
    bool discardSaved()
    {
        std::error_code ec;
        for (const std::string& path : m_saved)
            std::filesystem::remove(platform::pathFromUtf8(path), ec);
        const bool any = !m_saved.empty();
        m_saved.clear();
        return any;
    }

private:
    FetchResult fetchOne(const Part& part, const std::string& url, const std::string& path)
    {
        FetchResult r = m_host.fetch(url, m_referer, path, part.minimumBytes, part.kind->media);
        if (r.ok || !r.tlsFailed || !part.plainRetry || !startsWithNoCase(url, "https://"))
            return r;
        const std::string plain = "http://" + url.substr(8);
        m_host.appendLog(part.label + "安全连接失败，改用 http 地址: " + plain);
        return m_host.fetch(plain, m_referer, path, part.minimumBytes, part.kind->media);
    }

    // The later addresses are tried when the first fails, except when the folder is at fault.
    FetchResult fetchFirstWorking(const Part& part, const std::string& path)
    {
        FetchResult first;
        for (std::size_t i = 0; i < part.urls.size(); ++i) {
            const FetchResult r = fetchOne(part, part.urls[i], path);
            if (r.ok || r.tooSmall) {
                if (i > 0)
                    m_host.appendLog(part.label + "改用备用地址: " + part.urls[i]);
                return r;
            }
            if (wasStopped(r))
                return r;
            if (i == 0)
                first = r;
            if (localFailure(r))
                break;
        }
        return first;
    }

    // A picture keeps the extension of its kind (by its first bytes, else the type it was
    // served as); a sound stream that of its container.
    std::string withServedExtension(const Part& part, const std::string& folder,
                                    const std::string& path, const FetchResult& r)
    {
        std::string extension = part.extension;
        const std::string_view real = extensionOf(part.kind->media, r.kind);
        if (part.kind == &kPicture)
            extension = real.empty() ? pictureExtension(r.contentType) : std::string(real);
        else if (part.kind == &kAudio && part.extension != kAudio.extension && !real.empty())
            extension = real;
        const std::string served = folder + m_name + part.suffix + extension;
        if (extension == part.extension || !renameFile(path, served))
            return path;
        return served;
    }

    DownloadHost& m_host;
    const DownloadOptions& m_options;
    std::string m_referer;
    const std::string& m_itemFolder;
    std::string m_name;
    std::vector<std::string> m_saved; // every file saved so far, under its final name
    bool m_stopped = false;
};

// Removes the per-kind subfolders and the item's own folder when they hold nothing.
void removeWhenEmpty(const std::string& itemFolder, const DownloadOptions& options)
{
    std::error_code ec;
    if (options.layout.isautofolder)
        for (const Kind* kind : {&kVideo, &kAudio, &kCover, &kPicture})
            std::filesystem::remove(platform::pathFromUtf8(kindFolder(itemFolder, options, *kind)),
                                    ec);
    // Only a folder made for this item: the base, site and date folders stay.
    if (options.layout.isddfolder || options.layout.isautobh)
        std::filesystem::remove(platform::pathFromUtf8(itemFolder), ec);
}

// Unless the item is kept, what it saved is removed again with the folders made for it: an
// item cut short (a stopped transfer, or the host's fetch ending the step with an error when
// the program ends) leaves nothing behind, so its next run finds its name free.
class DiscardUnlessKept
{
public:
    DiscardUnlessKept(ItemRun& run, const DownloadOptions& options, const std::string& itemFolder)
        : m_run(run), m_options(options), m_itemFolder(itemFolder)
    {
    }
    ~DiscardUnlessKept()
    {
        if (m_kept)
            return;
        m_run.discardSaved();
        removeWhenEmpty(m_itemFolder, m_options);
    }
    DiscardUnlessKept(const DiscardUnlessKept&) = delete;
    DiscardUnlessKept& operator=(const DiscardUnlessKept&) = delete;
    void keep() { m_kept = true; }

private:
    ItemRun& m_run;
    const DownloadOptions& m_options;
    const std::string& m_itemFolder;
    bool m_kept = false;
};

void writeShortcut(const std::string& folder, const std::string& name, const std::string& url)
{
    try {
        WriteTextFile(internetShortcutText(url), folder + name + ".url");
    } catch (const std::exception&) {
        // Like a fetch into an unusable folder: nothing is saved and the step goes on.
    }
}

std::string withoutQuotes(std::string text)
{
    std::erase(text, '\'');
    return text;
}

// What a folder holds; nothing when it cannot be read.
std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    return entries;
}

// The folders whose path, once its single quotes are removed, is the recorded `path`: the
// recorded one when it exists, else those whose names lost quotes when they were recorded.
std::vector<std::filesystem::path> foldersRecordedAs(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path recorded = platform::pathFromUtf8(path);
    std::vector<fs::path> folders{recorded.root_path()};
    for (const fs::path& part : recorded.relative_path()) {
        if (part.empty())
            continue; // after the final separator
        const std::string name = platform::utf8FromPath(part);
        std::vector<fs::path> next;
        std::error_code ec;
        for (const fs::path& folder : folders) {
            if (fs::is_directory(folder / part, ec)) {
                next.push_back(folder / part);
                continue;
            }
            for (const fs::path& entry : entriesOf(folder.empty() ? "." : folder))
                if (fs::is_directory(entry, ec) &&
                    withoutQuotes(platform::utf8FromPath(entry.filename())) == name)
                    next.push_back(folder / entry.filename());
        }
        folders = std::move(next);
    }
    return folders;
}

// Whether `stem`, a file's name before an ending of `reserved` bytes, is the name given to an
// item whose title was recorded as `title`: the title without its single quotes, cut the way
// mendFileName cut the name with them.
bool namedAfter(const std::string& stem, const std::string& title, std::size_t reserved)
{
    const std::string bare = withoutQuotes(stem);
    return title.compare(0, bare.size(), bare) == 0 &&
           mendFileName(stem + title.substr(bare.size()), reserved) == stem;
}

// The same for a later run's name, with " (2)", " (3)" … before the ending (uniqueItemName).
bool namedAfterWithAnySuffix(const std::string& stem, const std::string& title,
                             std::size_t reserved)
{
    if (namedAfter(stem, title, reserved))
        return true;
    const std::size_t open = stem.rfind(" (");
    if (open == std::string::npos || stem.back() != ')')
        return false;
    const std::string number = stem.substr(open + 2, stem.size() - open - 3);
    if (number.empty() || number.front() == '0' || number == "1" ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return namedAfter(stem.substr(0, open), title, reserved + stem.size() - open);
}

bool endsWith(const std::string& text, std::string_view end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `folder` holds the item's video or, for an image post (which has no video), its
// first picture.
bool holdsItem(const std::filesystem::path& folder, const std::string& title, bool videos,
               bool pictures)
{
    const std::string_view video = kVideo.extension;
    // An image post's name leaves room for its longest ending.
    const std::size_t pictureReserve = std::string_view("_01.webp").size();
    std::error_code ec;
    for (const std::filesystem::path& entry : entriesOf(folder)) {
        if (!std::filesystem::is_regular_file(entry, ec))
            continue;
        const std::string name = platform::utf8FromPath(entry.filename());
        if (videos && endsWith(name, video) &&
            namedAfterWithAnySuffix(name.substr(0, name.size() - video.size()), title,
                                    video.size()))
            return true;
        for (const char* extension : kPictureExtensions) {
            const std::string first = std::string("_01") + extension;
            if (pictures && endsWith(name, first) &&
                namedAfterWithAnySuffix(name.substr(0, name.size() - first.size()), title,
                                        pictureReserve))
                return true;
        }
    }
    return false;
}

} // namespace

bool savedBefore(const std::string& historyDbFile, const std::string& link)
{
    const std::optional<history::HistoryRow> row = FindHistoryRow(historyDbFile, link);
    if (!row || row->path.empty() || row->title.empty())
        return false;
    for (const std::filesystem::path& folder : foldersRecordedAs(row->path))
        if (holdsItem(folder, row->title, true, true) ||
            holdsItem(folder / platform::pathFromUtf8(kVideo.subfolder), row->title, true, false) ||
            holdsItem(folder / platform::pathFromUtf8(kPicture.subfolder), row->title, false, true))
            return true;
    return false;
}

std::string internetShortcutText(const std::string& url)
{
    // WriteTextFile ends the text with a line break.
    return "[InternetShortcut]\r\nURL=" + url;
}

int ItemResult::filesSaved() const
{
    return !videoFile.empty() + !audioFile.empty() + !coverFile.empty() +
           static_cast<int>(pictureFiles.size());
}

DownloadItemValues downloadValuesOf(const std::string& url, const resolve::ItemValues& item)
{
    DownloadItemValues values{url,           item.title,    item.videoid,
                              item.videourl, item.musicurl, item.coverurl};
    values.videoFallbacks = item.videoFallbacks;
    values.musicFallbacks = item.musicFallbacks;
    values.coverFallbacks = item.coverFallbacks;
    values.pictures = item.pictures;
    values.separateStreams = item.separateStreams;
    return values;
}

namespace {

// Whether the site gives the item's sound only inside its video: Kuaishou and Xiaohongshu
// always, Douyin when its answer names no music.
bool soundOnlyInVideo(const std::string& siteKey, const DownloadItemValues& item)
{
    if (siteKey == "kuaishou" || siteKey == "xiaohongshu")
        return true;
    if (siteKey == "douyin")
        return item.musicurl.empty();
    return false;
}

// What the log says of an audio track that is not fetched; empty for nothing. An unchecked
// box is "音频下载失败" on every site, as the box's own text has it.
std::string audioNotFetchedLine(const std::string& siteKey, const DownloadItemValues& item,
                                const DownloadOptions& options)
{
    if (!options.audio)
        return options.logPartsLeftOut ? kAudio.failed : "";
    return soundOnlyInVideo(siteKey, item) ? "无单独音频" : kAudio.failed;
}

// The sound of separate streams, in the container it came in (named once it is known).
constexpr const char* kStreamSoundExtension = ".m4a";

// The files the item's name must leave free: every kind it will save.
std::vector<NameTarget> nameTargets(const std::string& itemFolder, const DownloadOptions& options,
                                    const DownloadItemValues& item, bool video, bool audio,
                                    bool cover, bool merge)
{
    std::vector<NameTarget> targets;
    if (video)
        targets.push_back({kindFolder(itemFolder, options, kVideo), kVideo.extension});
    if (audio)
        targets.push_back({kindFolder(itemFolder, options, kAudio),
                           merge ? kStreamSoundExtension : kAudio.extension});
    if (cover)
        targets.push_back({kindFolder(itemFolder, options, kCover), kCover.extension});
    for (std::size_t i = 0; i < item.pictures.size(); ++i) {
        const std::string number = "_" + pictureNumber(i);
        for (const char* extension : kPictureExtensions)
            targets.push_back({kindFolder(itemFolder, options, kPicture), number + extension});
        if (!item.pictures[i].clipUrls.empty())
            targets.push_back({kindFolder(itemFolder, options, kVideo), number + kVideo.extension});
    }
    if (options.shortcut)
        targets.push_back({itemFolder, ".url"});
    return targets;
}

// The pictures of an image post and their live clips, one line each; true when all were saved.
bool savePictures(ItemRun& run, const DownloadItemValues& item, ItemResult& result)
{
    bool all = true;
    for (std::size_t i = 0; i < item.pictures.size() && !run.stopped(); ++i) {
        const resolve::ItemPicture& picture = item.pictures[i];
        Part still = kindPart(kPicture, picture.urls);
        still.label = "图片" + pictureNumber(i);
        still.suffix = "_" + pictureNumber(i);
        bool kept = false;
        if (picture.urls.empty())
            run.log(still.label + "下载失败（没有地址）");
        else if (std::string path = run.save(still, kept); !path.empty())
            result.pictureFiles.push_back(path);
        all = all && kept;
        if (picture.clipUrls.empty())
            continue;
        Part clip = kindPart(kVideo, picture.clipUrls);
        clip.label = "实况" + pictureNumber(i);
        clip.suffix = still.suffix;
        if (std::string path = run.save(clip, kept); !path.empty())
            result.pictureFiles.push_back(path);
        all = all && kept;
    }
    return all;
}

// Joins the picture stream and the sound stream into the video file; when that fails both
// stay as they are. `sound` is emptied when the sound file is no longer there.
void joinStreams(ItemRun& run, const DownloadOptions& options, const std::string& videoFile,
                 std::string& sound)
{
    if (sound.empty()) {
        run.log("音视频未合并（音频流下载失败），视频没有声音");
        return;
    }
    const RemuxResult joined = remuxStreams(videoFile, sound, videoFile);
    if (!joined.ok) {
        run.log("音视频合并失败（" + joined.reason + "），视频与音频分开保存");
        return;
    }
    run.log("音视频合并完成");
    if (!options.audio) {
        std::error_code ec;
        std::filesystem::remove(platform::pathFromUtf8(sound), ec);
        sound.clear();
    }
}

} // namespace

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
    const bool imagePost = !video && !item.pictures.empty();
    const bool merge = video && item.separateStreams && beginsWithHttp(item.musicurl);
    // Separate streams need their sound for the video even when no audio file is asked for.
    const bool audio = (options.audio || merge) && beginsWithHttp(item.musicurl);
    const bool cover = options.cover && beginsWithHttp(item.coverurl);
    // All files of the item share one name, so a second run cannot pair "x (2).mp4" with
    // "x.mp3".
    result.currentTitle = uniqueItemName(
        nameTargets(result.itemFolder, options, item, video, audio, cover, merge), title);
    run.setName(result.currentTitle);
    DiscardUnlessKept undo(run, options, result.itemFolder);
    // A stopped item reports no files and gets no history row.
    const auto stoppedItem = [&] {
        if (run.discardSaved())
            host.appendLog("已停止，本条已保存的文件已删除");
        ItemResult none;
        none.itemFolder = result.itemFolder;
        none.currentTitle = result.currentTitle;
        none.stopped = true;
        return none;
    };

    bool videoKept = false;
    bool audioKept = true;
    bool coverKept = true;
    if (imagePost) {
        host.appendLog("图文作品，没有视频");
        videoKept = true;
    } else if (!video) {
        host.appendLog(kVideo.failed);
        if (options.failAlert)
            host.showPage(item.url);
    } else {
        Part part = kindPart(kVideo, addressList(item.videourl, item.videoFallbacks));
        part.plainRetry = siteKey == "douyin";
        result.videoFile = run.save(part, videoKept);
    }
    if (run.stopped())
        return stoppedItem();

    std::string sound;
    if (audio && (options.audio || !result.videoFile.empty())) {
        Part part = kindPart(kAudio, addressList(item.musicurl, item.musicFallbacks));
        if (merge)
            part.extension = kStreamSoundExtension;
        part.quiet = !options.audio;
        bool kept = false;
        sound = run.save(part, kept);
        if (options.audio)
            audioKept = kept;
        else if (options.logPartsLeftOut)
            host.appendLog(kAudio.failed);
    } else if (const std::string line = audioNotFetchedLine(siteKey, item, options); !line.empty())
        host.appendLog(line);
    if (run.stopped())
        return stoppedItem();
    if (merge && !result.videoFile.empty()) {
        // A video left without its sound is not what the link holds: run it again later.
        audioKept = audioKept && !sound.empty();
        joinStreams(run, options, result.videoFile, sound);
    }
    result.audioFile = sound;

    if (cover) {
        Part part = kindPart(kCover, addressList(item.coverurl, item.coverFallbacks));
        part.minimumBytes = options.smallCoverBytes;
        result.coverFile = run.save(part, coverKept);
    } else if (options.cover || options.logPartsLeftOut)
        host.appendLog(kCover.failed);
    const bool picturesKept = savePictures(run, item, result);
    if (run.stopped())
        return stoppedItem();
    result.complete = videoKept && audioKept && coverKept && picturesKept;
    undo.keep();

    if (options.shortcut)
        writeShortcut(result.itemFolder, result.currentTitle, item.url);
    if (result.filesSaved() == 0 && !options.shortcut)
        removeWhenEmpty(result.itemFolder, options);

    if (options.history) {
        history::HistoryRecord row{item.url, title, result.itemFolder, HistoryTimestamp()};
        try {
            RecordHistory(options.historyDbFile, row);
        } catch (const history::HistoryError& e) {
            result.historyError = e.what();
            result.unrecorded = std::move(row);
        }
    }
    return result;
}

} // namespace download
