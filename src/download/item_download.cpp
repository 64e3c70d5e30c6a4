#include "download/item_download.h"

#include "download/media_kind.h"
#include "download/remux.h"
#include "history/history_store.h"
#include "platform/utf8_path.h"
#include "resolve/site_classification.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// Where the item's files are fetched: all at once through the host's transfers, or one after
// another through its fetch (then each one has ended before the next is asked for).
class PartFetcher
{
public:
    PartFetcher(DownloadHost& host, const std::string& referer)
        : m_host(host), m_referer(referer), m_transfers(host.transfers())
    {
        if (m_transfers)
            m_group = std::make_unique<FetchGroup>(m_transfers->events, m_transfers->mostAtOnce);
    }

    void fetch(const std::string& url, const std::string& path, std::int64_t minimumBytes,
               MediaPart media, FetchGroup::Done done)
    {
        if (!m_group) {
            done(m_host.fetch(url, m_referer, path, minimumBytes, media));
            return;
        }
        FetchOptions options = m_transfers->options;
        options.minimumBytes = minimumBytes;
        options.part = media;
        m_group->add(url, m_referer, path, options, std::move(done));
    }

    // Runs what was asked for to its end.
    void run()
    {
        if (!m_group)
            return;
        m_group->run();
        m_host.transfersEnded();
    }

private:
    DownloadHost& m_host;
    std::string m_referer;
    std::optional<ItemTransfers> m_transfers;
    std::unique_ptr<FetchGroup> m_group;
};

// The item's log: one slot per part in the fixed order, each holding that part's lines until
// it and every part before it have ended.
class ItemLog
{
public:
    explicit ItemLog(DownloadHost& host) : m_host(host) {}

    std::size_t open()
    {
        m_slots.emplace_back();
        return m_slots.size() - 1;
    }
    void line(std::size_t slot, const std::string& text) { m_slots[slot].lines.push_back(text); }
    // The part has ended: its lines go out once those before it have. `stopped`: it was cut
    // short, and it ends the log.
    void close(std::size_t slot, bool stopped = false)
    {
        m_slots[slot].closed = true;
        m_slots[slot].stopped = stopped;
        flush(false);
    }
    // Its lines are not told (a part that was not begun, a segment after a failed one).
    void hide(std::size_t slot)
    {
        m_slots[slot].lines.clear();
        close(slot);
    }
    // One slot with one line.
    void add(const std::string& text)
    {
        const std::size_t slot = open();
        line(slot, text);
        close(slot);
    }

    // Everything still held goes out: every slot up to the first stopped one, with its line.
    void finish() { flush(true); }

private:
    struct Slot
    {
        std::vector<std::string> lines;
        bool closed = false;
        bool stopped = false;
    };

    // A stopped part's line waits for the end, which the host may still cut short.
    void flush(bool final)
    {
        while (!m_ended && m_told < m_slots.size()) {
            Slot& slot = m_slots[m_told];
            if (!final && (!slot.closed || slot.stopped))
                return;
            for (const std::string& text : slot.lines)
                m_host.appendLog(text);
            slot.lines.clear();
            m_ended = slot.stopped;
            ++m_told;
        }
    }

    DownloadHost& m_host;
    std::deque<Slot> m_slots;
    std::size_t m_told = 0;
    bool m_ended = false;
};

class ItemRun
{
public:
    // What became of a part: the saved file ("" when none), whether that is what the user
    // asked for (a saved file, or a cover left out for its size), and the part's log slot,
    // which stays open until the callback returns.
    using Then = std::function<void(const std::string& path, bool kept, std::size_t slot)>;

    ItemRun(DownloadHost& host, const DownloadOptions& options, const std::string& referer,
            const std::string& itemFolder)
        : m_options(options), m_itemFolder(itemFolder), m_fetcher(host, referer), m_log(host)
    {
    }

    void setName(const std::string& name) { m_name = name; }

    // Fetches one part into the item folder (or its per-kind subfolder), from the first of its
    // addresses that works, and logs the outcome in the part's slot. A part asked for after a
    // stop is not begun.
    void save(const Part& part, Then then)
    {
        const std::size_t slot = m_log.open();
        if (m_stopped) {
            m_log.hide(slot);
            then({}, false, slot);
            return;
        }
        const std::string folder = kindFolder(m_itemFolder, m_options, *part.kind);
        if (m_options.layout.isautofolder)
            EnsureFolder(folder);
        auto fetch = std::make_shared<PartFetch>();
        fetch->part = part;
        fetch->folder = folder;
        fetch->path = folder + m_name + part.suffix + part.extension;
        fetch->slot = slot;
        fetch->then = std::move(then);
        fetchFrom(fetch, 0);
    }

    ItemLog& log() { return m_log; }

    // A file the item made of its saved ones (a joined video): removed with them on a stop.
    void adopt(const std::string& path) { m_saved.push_back(path); }

    // Removes a saved file that is not wanted after all.
    void drop(const std::string& path)
    {
        std::error_code ec;
        std::filesystem::remove(platform::pathFromUtf8(path), ec);
        std::erase(m_saved, path);
    }

    std::string folderFor(const Kind& kind) const
    {
        return kindFolder(m_itemFolder, m_options, kind);
    }
    const std::string& name() const { return m_name; }

    // Runs every fetch asked for to its end.
    void run() { m_fetcher.run(); }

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
    struct PartFetch
    {
        Part part;
        std::string folder;
        std::string path;
        std::size_t slot = 0;
        Then then;
        FetchResult first;
    };

    // The later addresses are tried when the first fails, except when the folder is at fault.
    void fetchFrom(const std::shared_ptr<PartFetch>& fetch, std::size_t i)
    {
        fetchOne(*fetch, fetch->part.urls[i], [this, fetch, i](const FetchResult& r) {
            if (r.ok || r.tooSmall) {
                if (i > 0)
                    m_log.line(fetch->slot,
                               fetch->part.label + "改用备用地址: " + fetch->part.urls[i]);
                ended(*fetch, r);
                return;
            }
            if (i == 0)
                fetch->first = r;
            if (wasStopped(r)) {
                ended(*fetch, r);
                return;
            }
            if (localFailure(r) || i + 1 >= fetch->part.urls.size())
                ended(*fetch, fetch->first);
            else
                fetchFrom(fetch, i + 1);
        });
    }

    // A secure address whose TLS fails is tried once more without it, where the part allows.
    void fetchOne(const PartFetch& fetch, const std::string& url, FetchGroup::Done done)
    {
        const Part& part = fetch.part;
        m_fetcher.fetch(
            url, fetch.path, part.minimumBytes, part.kind->media,
            [this, &fetch, url, done](const FetchResult& r) {
                const Part& part = fetch.part;
                if (r.ok || !r.tlsFailed || !part.plainRetry ||
                    !startsWithNoCase(url, "https://")) {
                    done(r);
                    return;
                }
                const std::string plain = "http://" + url.substr(8);
                m_log.line(fetch.slot, part.label + "安全连接失败，改用 http 地址: " + plain);
                m_fetcher.fetch(plain, fetch.path, part.minimumBytes, part.kind->media, done);
            });
    }

    void ended(const PartFetch& fetch, const FetchResult& r)
    {
        const Part& part = fetch.part;
        const bool stopped = wasStopped(r);
        m_stopped = m_stopped || stopped;
        std::string path;
        if (r.ok) {
            if (!part.quiet)
                m_log.line(fetch.slot, part.label + "下载完成");
            path = withServedExtension(part, fetch.folder, fetch.path, r);
            m_saved.push_back(path);
        } else if (part.quiet) {
        } else if (r.tooSmall) {
            m_log.line(fetch.slot, part.label + "下载失败（小于" +
                                       std::to_string(part.minimumBytes) + "字节，未保存）");
        } else {
            m_log.line(fetch.slot, part.label + "下载失败（" + r.reason + "）");
        }
        fetch.then(path, r.ok || r.tooSmall, fetch.slot);
        m_log.close(fetch.slot, stopped);
    }

    // A picture or cover keeps the extension of its kind (by its first bytes, else the type it
    // was served as); a sound stream that of its container.
    std::string withServedExtension(const Part& part, const std::string& folder,
                                    const std::string& path, const FetchResult& r)
    {
        std::string extension = part.extension;
        const std::string_view real = extensionOf(part.kind->media, r.kind);
        if (part.kind == &kPicture || part.kind == &kCover)
            extension = real.empty() ? pictureExtension(r.contentType) : std::string(real);
        else if (part.kind == &kAudio && part.extension != kAudio.extension && !real.empty())
            extension = real;
        const std::string served = folder + m_name + part.suffix + extension;
        if (extension == part.extension || !renameFile(path, served))
            return path;
        return served;
    }

    const DownloadOptions& m_options;
    const std::string& m_itemFolder;
    PartFetcher m_fetcher;
    ItemLog m_log;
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
    // An image post's name leaves room for its longest ending; a video's for its cover's, which
    // is named by the picture it is.
    const std::size_t pictureReserve = std::string_view("_01.webp").size();
    const std::size_t coverReserve = std::string_view(".webp").size();
    std::error_code ec;
    for (const std::filesystem::path& entry : entriesOf(folder)) {
        if (!std::filesystem::is_regular_file(entry, ec))
            continue;
        const std::string name = platform::utf8FromPath(entry.filename());
        const std::string stem = name.substr(0, name.size() - video.size());
        if (videos && endsWith(name, video) &&
            (namedAfterWithAnySuffix(stem, title, video.size()) ||
             namedAfterWithAnySuffix(stem, title, coverReserve)))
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
    values.videoSegments = item.videoSegments;
    return values;
}

namespace {

// Whether the site gives the item's sound only inside its video: Kuaishou and Xiaohongshu
// always, Douyin when its answer names no music, Bilibili for a video of whole (durl) files.
bool soundOnlyInVideo(const std::string& siteKey, const DownloadItemValues& item)
{
    if (siteKey == "kuaishou" || siteKey == "xiaohongshu")
        return true;
    if (siteKey == "douyin")
        return item.musicurl.empty();
    if (siteKey == "bilibili")
        return beginsWithHttp(item.videourl) && !item.separateStreams && item.musicurl.empty();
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
// A segment of a video, until it is joined; one served as MP4 is named so.
constexpr const char* kSegmentExtension = ".flv";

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
        for (const char* extension : kPictureExtensions)
            targets.push_back({kindFolder(itemFolder, options, kCover), extension});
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

// The pictures of an image post and their live clips, one line each, into `files` (the still
// and the clip of each picture, in order); `all` is cleared when one is not saved.
void savePictures(ItemRun& run, const DownloadItemValues& item, std::vector<std::string>& files,
                  bool& all)
{
    files.assign(item.pictures.size() * 2, {});
    for (std::size_t i = 0; i < item.pictures.size() && !run.stopped(); ++i) {
        const resolve::ItemPicture& picture = item.pictures[i];
        Part still = kindPart(kPicture, picture.urls);
        still.label = "图片" + pictureNumber(i);
        still.suffix = "_" + pictureNumber(i);
        const auto keep = [&files, &all](std::size_t at) {
            return [&files, &all, at](const std::string& path, bool kept, std::size_t) {
                files[at] = path;
                all = all && kept;
            };
        };
        if (picture.urls.empty()) {
            run.log().add(still.label + "下载失败（没有地址）");
            all = false;
        } else {
            run.save(still, keep(2 * i));
        }
        if (picture.clipUrls.empty())
            continue;
        Part clip = kindPart(kVideo, picture.clipUrls);
        clip.label = "实况" + pictureNumber(i);
        clip.suffix = still.suffix;
        run.save(clip, keep(2 * i + 1));
    }
}

// Joins the picture stream and the sound stream into the video file; when that fails both
// stay as they are. `sound` is emptied when the sound file is no longer there.
void joinStreams(ItemRun& run, const DownloadOptions& options, const std::string& videoFile,
                 std::string& sound, std::size_t slot)
{
    if (sound.empty()) {
        run.log().line(slot, "音视频未合并（音频流下载失败），视频没有声音");
        return;
    }
    const RemuxResult joined = remuxStreams(videoFile, sound, videoFile);
    if (!joined.ok) {
        run.log().line(slot, "音视频合并失败（" + joined.reason + "），视频与音频分开保存");
        return;
    }
    run.log().line(slot, "音视频合并完成");
    if (!options.audio) {
        run.drop(sound);
        sound.clear();
    }
}

// What a saved file is, by its first bytes.
MediaKind kindOfFile(const std::string& path)
{
    std::ifstream file(platform::pathFromUtf8(path), std::ios::binary);
    char head[kMediaHeadBytes];
    file.read(head, sizeof head);
    return sniffMediaKind({head, static_cast<std::size_t>(file.gcount())});
}

void removeFiles(const std::vector<std::string>& paths)
{
    std::error_code ec;
    for (const std::string& path : paths)
        std::filesystem::remove(platform::pathFromUtf8(path), ec);
}

// A video saved as an FLV body is rewrapped into MP4; when that cannot be done it keeps its
// own extension. Returns the video's path.
std::string rewrapFlv(ItemRun& run, const std::string& videoFile, std::size_t slot)
{
    if (videoFile.empty() || kindOfFile(videoFile) != MediaKind::Flv)
        return videoFile;
    const RemuxResult rewrapped = joinSegments({videoFile}, videoFile);
    if (rewrapped.ok)
        return videoFile;
    const std::string flv =
        videoFile.substr(0, videoFile.size() - std::string_view(kVideo.extension).size()) +
        kSegmentExtension;
    // Another file of that name stays as it is.
    std::error_code ec;
    if (std::filesystem::exists(platform::pathFromUtf8(flv), ec) || !renameFile(videoFile, flv)) {
        run.log().line(slot, "视频为 FLV 格式，未能转为 MP4（" + rewrapped.reason + "）");
        return videoFile;
    }
    run.adopt(flv);
    run.log().line(slot, "视频为 FLV 格式，未能转为 MP4（" + rewrapped.reason + "），保存为 .flv");
    return flv;
}

// Fetches every segment of a video (each from the first of its addresses that works) and
// joins them into the video file once all are in. A segment that cannot be fetched fails the
// video and takes the others along (the lines of those after it are not told); segments that
// cannot be joined stay as they are, and the video counts as not saved. `done` is told the
// joined file.
class SegmentedVideo : public std::enable_shared_from_this<SegmentedVideo>
{
public:
    using Done = std::function<void(const std::string& path, bool kept)>;

    SegmentedVideo(ItemRun& run, Done done) : m_run(run), m_done(std::move(done)) {}

    void save(const std::vector<std::vector<std::string>>& segments)
    {
        m_files.assign(segments.size(), {});
        m_slots.assign(segments.size(), kNoSlot);
        m_left = segments.size();
        auto self = shared_from_this();
        for (std::size_t i = 0; i < segments.size(); ++i) {
            // One after another, a failed segment leaves the rest unasked.
            if (m_failed) {
                m_left -= segments.size() - i;
                break;
            }
            Part part = kindPart(kVideo, segments[i]);
            part.label = "视频分段" + pictureNumber(i);
            part.suffix = "_" + pictureNumber(i);
            part.extension = kSegmentExtension;
            m_run.save(part, [self, i](const std::string& file, bool, std::size_t slot) {
                self->segmentEnded(i, file, slot);
            });
        }
        m_joinSlot = m_run.log().open();
        m_armed = true;
        if (m_left == 0)
            join();
    }

private:
    void segmentEnded(std::size_t i, const std::string& file, std::size_t slot)
    {
        m_slots[i] = slot;
        if (m_failed && *m_failed < i) {
            m_run.log().hide(slot);
        } else if (file.empty()) {
            for (std::size_t later = i + 1; later < m_slots.size(); ++later)
                if (m_slots[later] != kNoSlot)
                    m_run.log().hide(m_slots[later]);
            if (m_failed)
                m_run.log().hide(m_slots[*m_failed]);
            m_failed = i;
            if (!m_run.stopped())
                m_run.log().line(slot, std::string(kVideo.failed) + "（分段" + pictureNumber(i) +
                                           "未能下载）");
        } else {
            m_files[i] = named(file, i);
        }
        if (--m_left == 0 && m_armed)
            join();
    }

    // A segment served as MP4 is named so.
    std::string named(const std::string& file, std::size_t i)
    {
        if (kindOfFile(file) != MediaKind::Mp4)
            return file;
        const std::string mp4 =
            m_run.folderFor(kVideo) + m_run.name() + "_" + pictureNumber(i) + kVideo.extension;
        if (!renameFile(file, mp4))
            return file;
        m_run.adopt(mp4);
        return mp4;
    }

    void join()
    {
        ItemLog& log = m_run.log();
        if (m_failed || m_run.stopped()) {
            removeFiles(m_files);
            log.close(m_joinSlot);
            m_done({}, false);
            return;
        }
        const std::string target = m_run.folderFor(kVideo) + m_run.name() + kVideo.extension;
        const RemuxResult joined = joinSegments(m_files, target);
        if (!joined.ok) {
            log.line(m_joinSlot, "视频分段合并失败（" + joined.reason + "），" +
                                     std::to_string(m_files.size()) + "个分段分开保存");
            log.close(m_joinSlot);
            m_done({}, false);
            return;
        }
        removeFiles(m_files);
        m_run.adopt(target);
        log.line(m_joinSlot, "视频分段合并完成（" + std::to_string(m_files.size()) + "段）");
        log.line(m_joinSlot, kVideo.done);
        log.close(m_joinSlot);
        m_done(target, true);
    }

    ItemRun& m_run;
    Done m_done;
    std::vector<std::string> m_files;
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
    std::vector<std::size_t> m_slots; // kNoSlot until the segment has ended
    std::size_t m_left = 0;
    std::optional<std::size_t> m_failed; // the first segment that failed
    std::size_t m_joinSlot = 0;
    bool m_armed = false;
};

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
    std::vector<std::string> claimed;
    result.currentTitle =
        uniqueItemName(nameTargets(result.itemFolder, options, item, video, audio, cover, merge),
                       title, options.nameClaims, &claimed);
    // Once the item is over its files are there (or gone): the folder tells from then on.
    struct ReleaseName
    {
        NameClaims* claims;
        const std::vector<std::string>& paths;
        ~ReleaseName()
        {
            if (claims)
                claims->release(paths);
        }
    } const releaseName{options.nameClaims, claimed};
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
    bool picturesKept = true;
    // Separate streams are joined once both are in, whichever ends last.
    bool videoEnded = !video;
    bool soundEnded = !merge;
    std::string sound;
    std::optional<std::size_t> joinSlot;
    const auto joinWhenIn = [&] {
        if (!videoEnded || !soundEnded || !joinSlot)
            return;
        const std::size_t slot = *joinSlot;
        joinSlot.reset();
        if (!run.stopped() && !result.videoFile.empty()) {
            // A video left without its sound is not what the link holds: run it again later.
            audioKept = audioKept && !sound.empty();
            joinStreams(run, options, result.videoFile, sound, slot);
        } else if (!options.audio && !sound.empty()) {
            // Fetched for a video that did not come.
            run.drop(sound);
            sound.clear();
        }
        run.log().close(slot);
    };
    const auto videoIn = [&](const std::string& path, bool kept) {
        result.videoFile = path;
        videoKept = kept;
        videoEnded = true;
        joinWhenIn();
    };

    if (imagePost) {
        run.log().add("图文作品，没有视频");
        videoKept = true;
    } else if (!video) {
        run.log().add(kVideo.failed);
        if (options.failAlert)
            host.showPage(item.url);
    } else if (item.videoSegments.size() > 1) {
        std::make_shared<SegmentedVideo>(run, videoIn)->save(item.videoSegments);
    } else {
        Part part = kindPart(kVideo, addressList(item.videourl, item.videoFallbacks));
        part.plainRetry = siteKey == "douyin";
        run.save(part, [&](const std::string& path, bool kept, std::size_t slot) {
            videoIn(rewrapFlv(run, path, slot), kept);
        });
    }

    // A sound stream wanted only for the video is not fetched once the video is known lost.
    if (audio && (options.audio || !(videoEnded && result.videoFile.empty()))) {
        Part part = kindPart(kAudio, addressList(item.musicurl, item.musicFallbacks));
        if (merge)
            part.extension = kStreamSoundExtension;
        part.quiet = !options.audio;
        run.save(part, [&](const std::string& path, bool kept, std::size_t slot) {
            sound = path;
            if (options.audio)
                audioKept = kept;
            else if (options.logPartsLeftOut)
                run.log().line(slot, kAudio.failed);
            soundEnded = true;
            joinWhenIn();
        });
    } else {
        soundEnded = true;
        if (const std::string line = audioNotFetchedLine(siteKey, item, options); !line.empty())
            run.log().add(line);
    }
    if (merge) {
        joinSlot = run.log().open();
        joinWhenIn();
    }

    if (cover) {
        Part part = kindPart(kCover, addressList(item.coverurl, item.coverFallbacks));
        part.minimumBytes = options.smallCoverBytes;
        run.save(part, [&](const std::string& path, bool kept, std::size_t) {
            result.coverFile = path;
            coverKept = kept;
        });
    } else if (options.cover || options.logPartsLeftOut)
        run.log().add(kCover.failed);
    std::vector<std::string> pictureFiles;
    savePictures(run, item, pictureFiles, picturesKept);

    run.run();
    run.log().finish();
    if (run.stopped())
        return stoppedItem();
    result.audioFile = sound;
    for (std::string& file : pictureFiles)
        if (!file.empty())
            result.pictureFiles.push_back(std::move(file));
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
