// The parts of one item fetched at once against a loopback media host that answers each part
// after its own delay: the log and the result keep the fixed order, a failed part leaves the
// others alone, a stop ends every transfer at once, and no more than four run together.

#include "download/item_download.h"
#include "platform/utf8_path.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

std::string mp4()
{
    return std::string("\0\0\0\x18"
                       "ftypisom",
                       12) +
           std::string(4000, 'v');
}
std::string mp3()
{
    std::string frames;
    for (int i = 0; i < 8; ++i)
        frames += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
    return frames;
}
std::string jpeg(char fill)
{
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(3000, fill);
}

// Every file under `folder`, temporary ones included.
Strings filesUnder(const fs::path& folder)
{
    Strings names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            names.push_back(e.path().filename().string());
    return names;
}

// A media host: /<name>?ms=N answers after N ms (or drips for N ms when `drip` is set);
// a name it does not hold is a 404 after N ms. It counts the requests in progress.
class MediaServer
{
public:
    explicit MediaServer(std::map<std::string, std::string> bodies) : m_bodies(std::move(bodies))
    {
        m_server->server().Get(
            R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
                const std::string name = req.matches[1];
                const auto body = m_bodies.find(name);
                const auto ms = std::chrono::milliseconds(
                    req.has_param("ms") ? std::stoi(req.get_param_value("ms")) : 0);
                if (body == m_bodies.end()) {
                    m_server->hold(ms);
                    res.status = 404;
                    return;
                }
                begin();
                if (!drip) {
                    m_server->hold(ms);
                    res.set_content(body->second, "application/octet-stream");
                    end(name);
                    return;
                }
                // The first bytes at once, the rest never within `ms`; ends when the client goes.
                const std::string bytes = body->second;
                res.set_content_provider(
                    bytes.size() * 100, "application/octet-stream",
                    [this, bytes, ms](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0)
                            return sink.write(bytes.data(), bytes.size());
                        const auto until = Clock::now() + ms;
                        while (Clock::now() < until && sink.is_writable() && !m_server->released)
                            std::this_thread::sleep_for(5ms);
                        return false;
                    },
                    [this, name](bool) { end(name); });
            });
    }

    std::string url(const std::string& name, int ms) const
    {
        return m_server->url("/" + name + "?ms=" + std::to_string(ms));
    }
    int most() const
    {
        std::lock_guard lock(m_mutex);
        return m_most;
    }
    int running() const
    {
        std::lock_guard lock(m_mutex);
        return m_running;
    }
    Strings ended() const
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }

    bool drip = false;

private:
    void begin()
    {
        std::lock_guard lock(m_mutex);
        m_most = std::max(m_most, ++m_running);
    }
    void end(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        --m_running;
        m_ended.push_back(name);
    }

    std::map<std::string, std::string> m_bodies;
    mutable std::mutex m_mutex;
    int m_running = 0;
    int m_most = 0;
    Strings m_ended;
    // Last, so that it stops before the rest goes.
    std::unique_ptr<LoopbackServer> m_server = makeHttpServer();
};

// The output step as the batch runs it: the item's parts at once with the real fetcher.
class TransfersHost : public DownloadHost
{
public:
    void appendLog(const std::string& line) override { log.push_back(line); }
    download::FetchResult fetch(const std::string& url, const std::string& referer,
                                const std::string& path, std::int64_t minimumBytes,
                                download::MediaPart part) override
    {
        download::FetchOptions options;
        options.minimumBytes = minimumBytes;
        options.part = part;
        return download::fetchFile(url, referer, path, options);
    }
    std::optional<download::ItemTransfers> transfers() override
    {
        download::ItemTransfers transfers;
        transfers.options.retryPauses = {};
        transfers.events.onBegin = [this](std::int64_t n) { announced = n; };
        transfers.events.onProgress = [this](std::int64_t n) { soFar = n; };
        transfers.events.cancelRequested = [this] { return stop && stop(); };
        return transfers;
    }
    void showPage(const std::string&) override {}

    Strings log;
    std::function<bool()> stop;
    std::int64_t announced = 0;
    std::int64_t soFar = 0;
};

class ItemTransfersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.layout.saveroompath = dir.dir();
        options.appDir = dir.dir();
        options.history = false;
    }

    download::DownloadItemValues item(int video, int audio, int cover, std::vector<int> pictures)
    {
        download::DownloadItemValues values{"https://www.douyin.com/video/7330",
                                            "并行",
                                            "7330",
                                            server.url("video", video),
                                            server.url("audio", audio),
                                            server.url("cover", cover)};
        for (std::size_t i = 0; i < pictures.size(); ++i)
            values.pictures.push_back({{server.url("p" + std::to_string(i + 1), pictures[i])}, {}});
        return values;
    }
    std::string saved(const std::string& name) const
    {
        std::ifstream in(platform::pathFromUtf8(dir.dir() + name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testsupport::TempDir dir{"vh-item-transfers"};
    MediaServer server{{{"video", mp4()},
                        {"audio", mp3()},
                        {"cover", jpeg('c')},
                        {"p1", jpeg('1')},
                        {"p2", jpeg('2')},
                        {"p3", jpeg('3')},
                        {"p4", jpeg('4')}}};
    download::DownloadOptions options;
    TransfersHost host;
};

const Strings kAllSaved{"视频下载完成",   "音频下载完成",   "封面图下载完成", "图片01下载完成",
                        "图片02下载完成", "图片03下载完成", "图片04下载完成"};

TEST_F(ItemTransfersTest, PartsEndingInAnotherOrderAreLoggedAndGivenInTheFixedOne)
{
    // The pictures end first, the video last; four at once, never a fifth.
    const download::ItemResult r =
        download::downloadItem(host, options, item(900, 600, 300, {100, 100, 100, 100}));

    const Strings ended = server.ended();
    ASSERT_EQ(ended.size(), 7u);
    EXPECT_EQ(ended.front(), "p1");
    EXPECT_EQ(ended.back(), "video");
    EXPECT_EQ(server.most(), 4);
    EXPECT_EQ(host.log, kAllSaved);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.videoFile, dir.dir() + "并行.mp4");
    EXPECT_EQ(r.audioFile, dir.dir() + "并行.mp3");
    EXPECT_EQ(r.coverFile, dir.dir() + "并行.jpg");
    EXPECT_EQ(r.pictureFiles, (Strings{dir.dir() + "并行_01.jpg", dir.dir() + "并行_02.jpg",
                                       dir.dir() + "并行_03.jpg", dir.dir() + "并行_04.jpg"}));
    EXPECT_EQ(saved("并行.mp4"), mp4());
    EXPECT_EQ(saved("并行_03.jpg"), jpeg('3'));
    // The progress is that of every part together.
    const auto whole =
        static_cast<std::int64_t>(mp4().size() + mp3().size() + 5 * jpeg('x').size());
    EXPECT_EQ(host.announced, whole);
    EXPECT_EQ(host.soFar, whole);
}

TEST_F(ItemTransfersTest, APartThatFailsLeavesTheOthersAndKeepsItsPlace)
{
    download::DownloadItemValues values = item(600, 0, 300, {0, 400, 0, 0});
    values.musicurl = server.url("gone", 0);
    values.pictures[2].urls = {server.url("gone", 0), server.url("p3", 0)};

    const download::ItemResult r = download::downloadItem(host, options, values);

    EXPECT_EQ(host.log, (Strings{"视频下载完成", "音频下载失败（HTTP 404）", "封面图下载完成",
                                 "图片01下载完成", "图片02下载完成",
                                 "图片03改用备用地址: " + server.url("p3", 0), "图片03下载完成",
                                 "图片04下载完成"}));
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.audioFile.empty());
    EXPECT_EQ(r.pictureFiles.size(), 4u);
    EXPECT_EQ(saved("并行.mp4"), mp4());
}

TEST_F(ItemTransfersTest, ASegmentThatFailsTakesTheOthersAlongWhicheverEndsFirst)
{
    // The third segment ends first, the failed second one last.
    download::DownloadItemValues values = item(0, 0, 0, {});
    values.videoSegments = {{server.url("video", 200)},
                            {server.url("gone", 0), server.url("gone", 500)},
                            {server.url("video", 0)}};
    values.coverurl.clear();
    options.cover = false;

    const download::ItemResult r = download::downloadItem(host, options, values);

    EXPECT_EQ(host.log,
              (Strings{"视频分段01下载完成", "视频分段02下载失败（HTTP 404）",
                       "视频下载失败（分段02未能下载）", "音频下载完成", "封面图下载失败"}));
    EXPECT_TRUE(r.videoFile.empty());
    EXPECT_EQ(filesUnder(dir.path()), (Strings{"并行.mp3"}));
}

TEST_F(ItemTransfersTest, AStopEndsEveryRunningTransferAtOnceAndLeavesNothing)
{
    server.drip = true;
    Clock::time_point stopped{};
    host.stop = [&] {
        if (stopped == Clock::time_point{} && server.running() == 4)
            stopped = Clock::now();
        return stopped != Clock::time_point{};
    };

    const download::ItemResult r = download::downloadItem(
        host, options, item(20000, 20000, 20000, {20000, 20000, 20000, 20000}));
    const auto took = Clock::now() - stopped;

    ASSERT_NE(stopped, Clock::time_point{});
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(host.log, (Strings{"视频下载失败（已停止）"}));
    EXPECT_EQ(server.most(), 4); // the waiting parts were never begun
    EXPECT_TRUE(filesUnder(dir.path()).empty());
    // The host sees every connection go.
    const auto until = Clock::now() + 5s;
    while (server.running() > 0 && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.running(), 0);
    EXPECT_EQ(server.ended().size(), 4u);
}

TEST_F(ItemTransfersTest, AStopAfterSomePartsWereSavedRemovesThem)
{
    server.drip = true;
    // The pictures come whole at once; the video, audio and cover drip.
    download::DownloadItemValues values = item(20000, 20000, 20000, {0, 0, 0, 0});
    MediaServer whole{{{"p1", jpeg('1')}, {"p2", jpeg('2')}}};
    values.pictures = {{{whole.url("p1", 0)}, {}}, {{whole.url("p2", 0)}, {}}};
    host.stop = [&] { return whole.ended().size() == 2 && server.running() == 3; };

    const download::ItemResult r = download::downloadItem(host, options, values);

    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(host.log, (Strings{"视频下载失败（已停止）", "已停止，本条已保存的文件已删除"}));
    EXPECT_TRUE(filesUnder(dir.path()).empty());
}

} // namespace
