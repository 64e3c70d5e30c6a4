// Everything a link holds, through the real window and browser against the demo sites: the
// pictures and live clips of image posts and notes, Bilibili's two streams joined into one
// video, a refused first address, the secure video address, and the share hosts the apps use.

#include "e2e_window.h"

#include "support/media_streams.h"

#include <algorithm>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

class Content : public e2e::BatchWindow
{
protected:
    std::string mediaAddress(const std::string& name) const
    {
        return "https://127.0.0.1:" + std::to_string(sites->secureMediaPort()) + "/media/" + name;
    }
    // The log lines of one item: after the previous item's closing line up to its own.
    QStringList itemLines(int position) const
    {
        const QStringList all = logLines();
        const QString previous = QStringLiteral("第%1个下载").arg(position - 1);
        const QString own = QStringLiteral("第%1个下载").arg(position);
        const QString start = position > 1 ? previous : QStringLiteral("总数量：");
        int from = 0;
        for (int i = 0; i < all.size(); ++i)
            if (all[i].startsWith(start))
                from = i + 1;
        QStringList lines;
        for (int i = from; i < all.size() && !all[i].startsWith(own); ++i)
            lines << all[i];
        return lines;
    }
    // The order in which the media host was asked for files.
    std::vector<std::string> mediaAsked() const
    {
        std::vector<std::string> names;
        for (const auto& e : sites->events())
            if (e.what.rfind("media-begin ", 0) == 0 || e.what.rfind("media-refused ", 0) == 0)
                names.push_back(e.what);
        return names;
    }
};

TEST_F(Content, ImagePostsNotesJoinedStreamsAndARefusedAddress)
{
    const DemoItem post = DouyinItem(kImagePostId);
    const DemoItem note = XiaohongshuItem(kXiaohongshuImageNoteId);
    const DemoItem bili = BilibiliItem("BV1demo4k001");
    const DemoItem refused = DouyinItem(kRefusedFirstId);
    // The share hosts the apps hand out for the post and the Bilibili video.
    const std::string postLink = "https://www.iesdouyin.com/share/video/" + post.id + "/";
    const std::string biliLink = "https://b23.tv/" + bili.id;
    form->setMemo1Text("0.76 复制打开抖音，看看【山野阿禾的图文作品】周末的山野 " + postLink +
                       " 12/12\r\n" + note.link + "\r\n【雪山徒步全记录-哔哩哔哩】 " + biliLink +
                       "\r\n" + refused.link + "\r\n");

    form->but_doClick();

    // No link is passed over as unsupported.
    EXPECT_FALSE(logLines().contains(QStringLiteral("下载地址中有不支持的网站地址！请确认")));
    // The image post: the six address lines, the outcome lines, then one line per picture
    // and clip.
    const QStringList postLines = itemLines(1);
    ASSERT_GE(postLines.size(), 7);
    EXPECT_EQ(postLines.mid(postLines.size() - 7),
              (QStringList{QStringLiteral("图文作品，没有视频"), QStringLiteral("音频下载完成"),
                           QStringLiteral("封面图下载完成"), QStringLiteral("图片01下载完成"),
                           QStringLiteral("实况01下载完成"), QStringLiteral("图片02下载完成"),
                           QStringLiteral("图片03下载完成")}));
    EXPECT_EQ(saved(post.fileBase, "_01.webp"), sites->mediaBytes(DouyinPictureName(post.id, 1)));
    EXPECT_EQ(saved(post.fileBase, "_01.mp4"), sites->mediaBytes(DouyinClipName(post.id, 1)));
    EXPECT_EQ(saved(post.fileBase, "_02.jpg"), sites->mediaBytes(DouyinPictureName(post.id, 2)));
    EXPECT_EQ(saved(post.fileBase, "_03.webp"), sites->mediaBytes(DouyinPictureName(post.id, 3)));
    EXPECT_EQ(saved(post.fileBase, ".mp3"), sites->mediaBytes(DouyinMusicName(post.id)));
    EXPECT_EQ(saved(post.fileBase, ".jpg"), sites->mediaBytes(DouyinCoverName(post.id)));
    EXPECT_FALSE(exists(post.fileBase, ".mp4"));

    // The image note: pictures and the live clip, numbered the same way; its cover is its
    // first picture.
    EXPECT_EQ(itemLines(2),
              (QStringList{QStringLiteral("图文作品，没有视频"), QStringLiteral("无单独音频"),
                           QStringLiteral("封面图下载完成"), QStringLiteral("图片01下载完成"),
                           QStringLiteral("实况01下载完成"), QStringLiteral("图片02下载完成"),
                           QStringLiteral("图片03下载完成")}));
    EXPECT_EQ(saved(note.fileBase, "_01.webp"), sites->mediaBytes(XiaohongshuPictureName(1)));
    EXPECT_EQ(saved(note.fileBase, "_01.mp4"), sites->mediaBytes(XiaohongshuClipName()));
    EXPECT_EQ(saved(note.fileBase, "_02.webp"), sites->mediaBytes(XiaohongshuPictureName(2)));
    EXPECT_EQ(saved(note.fileBase, "_03.jpg"), sites->mediaBytes(XiaohongshuPictureName(3)));
    EXPECT_EQ(saved(note.fileBase, ".webp"), sites->mediaBytes(XiaohongshuPictureName(1)));

    // Bilibili through its short link: the title element's text names the files, and the two
    // streams are one video with one picture and one sound stream.
    EXPECT_EQ(itemLines(3),
              (QStringList{QStringLiteral("视频下载完成"), QStringLiteral("音频下载完成"),
                           QStringLiteral("音视频合并完成"), QStringLiteral("封面图下载完成")}));
    const StreamCount joined =
        CountStreams((downloads() / fs::u8path(bili.fileBase + ".mp4")).string());
    EXPECT_EQ(joined.video, 1);
    EXPECT_EQ(joined.audio, 1);
    EXPECT_EQ(saved(bili.fileBase, ".m4a"), sites->mediaBytes(BilibiliAudioName(bili.id)));
    EXPECT_EQ(saved(bili.fileBase, ".jpg"), sites->mediaBytes(BilibiliCoverName(bili.id)));
    EXPECT_TRUE(pageAsked("page b23.tv/" + bili.id));
    EXPECT_TRUE(pageAsked("page www.iesdouyin.com/share/video/" + post.id));

    // The refused first address: the second one of the same list, named in the log.
    const QStringList refusedLines = itemLines(4);
    ASSERT_GE(refusedLines.size(), 4);
    EXPECT_EQ(refusedLines.mid(6, 2),
              (QStringList{
                  q("视频改用备用地址: " + mediaAddress(DouyinVideoName(refused.id)) + "?backup=1"),
                  QStringLiteral("视频下载完成")}));
    EXPECT_EQ(saved(refused.fileBase, ".mp4"), sites->mediaBytes(DouyinVideoName(refused.id)));

    // Every file of an item before the next item's; the files of one item are asked for at
    // once, in no fixed order, and a part's fallback address after the one refused.
    const std::vector<std::string> asked = mediaAsked();
    const auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> expectedStart = {"media-begin " + DouyinMusicName(post.id),
                                                    "media-begin " + DouyinCoverName(post.id),
                                                    "media-begin " + DouyinPictureName(post.id, 1),
                                                    "media-begin " + DouyinClipName(post.id, 1),
                                                    "media-begin " + DouyinPictureName(post.id, 2),
                                                    "media-begin " + DouyinPictureName(post.id, 3)};
    ASSERT_GE(asked.size(), expectedStart.size());
    EXPECT_EQ(sorted({asked.begin(), asked.begin() + 6}), sorted(expectedStart));
    const std::vector<std::string> last(asked.end() - 4, asked.end());
    const std::string refusedVideo = "media-refused " + DouyinRefusedVideoName(refused.id);
    const std::string fallbackVideo = "media-begin " + DouyinVideoName(refused.id);
    EXPECT_EQ(sorted(last),
              sorted({refusedVideo, fallbackVideo, "media-begin " + DouyinMusicName(refused.id),
                      "media-begin " + DouyinCoverName(refused.id)}));
    EXPECT_LT(std::find(last.begin(), last.end(), refusedVideo),
              std::find(last.begin(), last.end(), fallbackVideo));

    EXPECT_EQ(logLines().last(),
              QStringLiteral("下载结束：完成4个链接，失败0个链接，保存17个文件"));
    // Every link was saved whole, so none stays in the box.
    EXPECT_TRUE(boxLines().isEmpty());
}

TEST_F(Content, SecureVideoGoesPlainOnlyAfterTlsFailsAndBrokenStreamsStaySeparate)
{
    const DemoItem plain = DouyinItem(kPlainVideoId);
    const DemoItem broken = BilibiliItem(kBrokenStreamsId);
    form->setMemo1Text(plain.link + "\r\n" + broken.link + "\r\n");

    form->but_doClick();

    const QStringList first = itemLines(1);
    ASSERT_GE(first.size(), 8);
    const std::string address =
        "127.0.0.1:" + std::to_string(sites->mediaPort()) + "/media/" + DouyinVideoName(plain.id);
    EXPECT_EQ(first[0], q("视频地址: https://" + address + "?ratio=720p"));
    EXPECT_EQ(first.mid(6, 2),
              (QStringList{q("视频安全连接失败，改用 http 地址: http://" + address + "?ratio=720p"),
                           QStringLiteral("视频下载完成")}));
    EXPECT_EQ(saved(plain.fileBase, ".mp4"), sites->mediaBytes(DouyinVideoName(plain.id)));

    // Streams that are no media cannot be joined: both are kept, and the log says why.
    EXPECT_EQ(itemLines(2),
              (QStringList{QStringLiteral("视频下载完成"), QStringLiteral("音频下载完成"),
                           QStringLiteral("音视频合并失败（视频流无法读取），视频与音频分开保存"),
                           QStringLiteral("封面图下载完成")}));
    EXPECT_EQ(saved(broken.fileBase, ".mp4"), sites->mediaBytes(BilibiliVideoName(broken.id)));
    EXPECT_EQ(saved(broken.fileBase, ".m4a"), sites->mediaBytes(BilibiliAudioName(broken.id)));
}

TEST_F(Content, APictureServedAsTheVideoIsNotKept)
{
    const DemoItem item = DouyinItem("7301000000000000002");
    const std::string picture =
        std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(4096, '\x5A');
    const std::string webp = std::string("RIFF\0\x10\0\0WEBPVP8 ", 16) + std::string(4096, '\x33');
    // Every video address of the item answers a JPEG as video/mp4; the cover is a WebP.
    sites->setMediaForExtension(".mp4", picture);
    sites->setMediaForExtension(".jpg", webp);
    form->setMemo1Text(item.link + "\r\n");

    form->but_doClick();

    const QStringList lines = itemLines(1);
    EXPECT_TRUE(lines.contains(QStringLiteral("视频下载失败（不是媒体文件）")))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("音频下载完成")));
    EXPECT_FALSE(exists(item.fileBase, ".mp4"));
    // A cover is named by the picture it is.
    EXPECT_EQ(saved(item.fileBase, ".webp"), webp);
    EXPECT_FALSE(exists(item.fileBase, ".jpg"));
    // The link counts as failed and stays in the box.
    EXPECT_EQ(logLines().mid(logLines().size() - 3),
              (QStringList{QStringLiteral("下载结束：完成0个链接，失败1个链接，保存2个文件"),
                           QStringLiteral("失败的链接："), q(item.link)}));
    EXPECT_EQ(boxLines(), QStringList{q(item.link)});
}

} // namespace
