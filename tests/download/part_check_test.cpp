// Bodies checked by their first bytes before they are kept: by the fetcher, and through the
// output step of an item against a loopback media host.

#include "download/file_fetcher.h"
#include "download/item_download.h"
#include "platform/utf8_path.h"
#include "support/fetching_host.h"
#include "support/gzip.h"
#include "support/loopback_server.h"
#include "support/media_streams.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

using namespace download;

namespace {

namespace fs = std::filesystem;

std::string jpeg()
{
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(3000, '\x11');
}
std::string webp()
{
    return std::string("RIFF\xB8\x0B\x00\x00WEBPVP8 ", 16) + std::string(3000, '\x22');
}
std::string mp3()
{
    std::string frames;
    for (int i = 0; i < 8; ++i)
        frames += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
    return frames;
}
std::string gzipBody()
{
    return testsupport::Gzip(std::string(20000, 'z') + "{\"status_code\":0}");
}

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(platform::utf8FromPath(e.path().filename()));
    return names;
}

// A media host serving each path's bytes with the type a careless server names.
class PartCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(testsupport::MakeDashStreams().video.empty());
        served = {{"/jpeg", {jpeg(), "video/mp4"}},
                  {"/gzip", {gzipBody(), "video/mp4"}},
                  {"/mp4", {testsupport::MakeDashStreams().video, "video/mp4"}},
                  {"/mp3", {mp3(), "audio/mpeg"}},
                  {"/webp-as-jpeg", {webp(), "image/jpeg"}},
                  {"/jpeg-as-webp", {jpeg(), "image/webp"}}};
        // 64 MiB of a gzip answer, made as it is sent.
        server->server().Get("/endless-gzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                64 << 20, "video/mp4",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    static const std::string head = gzipBody();
                    std::string chunk =
                        offset == 0 ? head : std::string(std::min<std::size_t>(length, 65536), 'g');
                    return sink.write(chunk.data(), std::min(chunk.size(), length));
                });
        });
        server->server().Get(R"(/[a-z0-9-]+)",
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 const auto& [bytes, type] = served.at(req.path);
                                 res.set_content(bytes, type);
                             });
    }

    std::string url(const std::string& path) const { return server->url(path); }

    std::unique_ptr<LoopbackServer> server = makeHttpServer();
    std::map<std::string, std::pair<std::string, std::string>> served;
    testsupport::TempDir dir{"vh-part-check"};
};

TEST_F(PartCheckTest, TheFetcherKeepsOnlyABodyOfItsPartsKinds)
{
    const struct
    {
        const char* path;
        MediaPart part;
        bool kept;
        MediaKind kind;
    } cases[] = {
        {"/jpeg", MediaPart::Video, false, MediaKind::Jpeg},
        {"/gzip", MediaPart::Video, false, MediaKind::None},
        {"/mp3", MediaPart::Video, false, MediaKind::Mp3},
        {"/mp4", MediaPart::Video, true, MediaKind::Mp4},
        {"/mp4", MediaPart::Audio, true, MediaKind::Mp4},
        {"/mp3", MediaPart::Audio, true, MediaKind::Mp3},
        {"/jpeg", MediaPart::Audio, false, MediaKind::Jpeg},
        {"/webp-as-jpeg", MediaPart::Picture, true, MediaKind::WebP},
        {"/mp4", MediaPart::Picture, false, MediaKind::Mp4},
        {"/gzip", MediaPart::Any, true, MediaKind::None}, // not checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " as part " + std::to_string(static_cast<int>(c.part)));
        const std::string target = (dir.path() / "part").string();
        FetchOptions options;
        options.part = c.part;
        const FetchResult r = fetchFile(url(c.path), "", target, options);
        EXPECT_EQ(r.ok, c.kept) << r.error;
        EXPECT_EQ(r.kind, c.kind);
        if (c.kept) {
            EXPECT_EQ(testsupport::readFile(target), served.at(c.path).first);
            fs::remove(target);
        } else {
            EXPECT_EQ(r.reason, "不是媒体文件");
        }
        EXPECT_TRUE(filesIn(dir.path()).empty()); // nor a temporary file
    }
}

TEST_F(PartCheckTest, ALargeBodyOfAnotherKindIsRefusedAtItsFirstBytes)
{
    FetchOptions options;
    options.part = MediaPart::Video;
    const FetchResult r =
        fetchFile(url("/endless-gzip"), "", (dir.path() / "v.mp4").string(), options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "不是媒体文件");
    EXPECT_LT(r.bytes, 1 << 20); // of 64 MiB
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

class PartCheckItemTest : public PartCheckTest
{
protected:
    void SetUp() override
    {
        PartCheckTest::SetUp();
        options.layout.saveroompath = dir.dir();
        options.appDir = dir.dir();
        options.history = false;
        host.atOnce = false;
    }
    std::string saved(const std::string& name) const
    {
        return testsupport::readFile(platform::pathFromUtf8(dir.dir() + name));
    }
    bool exists(const std::string& name) const
    {
        return fs::exists(platform::pathFromUtf8(dir.dir() + name));
    }

    testsupport::FetchingHost host; // one part after another
    DownloadOptions options;
};

TEST_F(PartCheckItemTest, APictureOrCompressedAnswerAsTheVideoFailsThatPart)
{
    DownloadItemValues item{"https://www.douyin.com/video/7301",
                            "风景",
                            "7301",
                            url("/jpeg"),
                            url("/mp3"),
                            url("/webp-as-jpeg")};
    item.videoFallbacks = {url("/gzip")};

    const ItemResult result = downloadItem(host, options, item);

    EXPECT_EQ(host.log, (std::vector<std::string>{"视频下载失败（不是媒体文件）", "音频下载完成",
                                                  "封面图下载完成"}));
    EXPECT_FALSE(exists("风景.mp4"));
    EXPECT_TRUE(result.videoFile.empty());
    EXPECT_FALSE(result.complete); // the link counts as failed
    EXPECT_EQ(saved("风景.mp3"), mp3());
    // The cover is named by the picture it is.
    EXPECT_EQ(saved("风景.webp"), webp());
    EXPECT_EQ(result.coverFile, dir.dir() + "风景.webp");
    EXPECT_FALSE(exists("风景.jpg"));
}

TEST_F(PartCheckItemTest, ARefusedBodyMovesOnToThePartsNextAddress)
{
    DownloadItemValues item{
        "https://www.douyin.com/video/7302", "银杏", "7302", url("/gzip"), "", ""};
    item.videoFallbacks = {url("/jpeg"), url("/mp4")};
    options.audio = options.cover = false;
    options.logPartsLeftOut = false;

    const ItemResult result = downloadItem(host, options, item);

    EXPECT_EQ(host.log,
              (std::vector<std::string>{"视频改用备用地址: " + url("/mp4"), "视频下载完成"}));
    EXPECT_EQ(saved("银杏.mp4"), testsupport::MakeDashStreams().video);
    EXPECT_TRUE(result.complete);
}

TEST_F(PartCheckItemTest, PicturesAreNamedByWhatTheirBytesAre)
{
    DownloadItemValues post{"https://www.douyin.com/note/7303", "山野", "7303", "", "", ""};
    post.pictures = {{{url("/webp-as-jpeg")}, {url("/jpeg")}},
                     {{url("/jpeg-as-webp")}, {}},
                     {{url("/gzip")}, {}}};
    options.audio = options.cover = false;
    options.logPartsLeftOut = false;

    const ItemResult result = downloadItem(host, options, post);

    EXPECT_EQ(host.log,
              (std::vector<std::string>{"图文作品，没有视频", "图片01下载完成",
                                        "实况01下载失败（不是媒体文件）", "图片02下载完成",
                                        "图片03下载失败（不是媒体文件）"}));
    EXPECT_EQ(saved("山野_01.webp"), webp());
    EXPECT_EQ(saved("山野_02.jpg"), jpeg());
    const std::vector<std::string> names = filesIn(dir.path());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"山野_01.webp", "山野_02.jpg"}));
    EXPECT_FALSE(result.complete);
}

} // namespace
