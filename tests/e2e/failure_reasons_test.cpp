// Failures of the file fetches through the real window and browser, each with its reason in
// the log line: a media host that refuses the connection, and a save folder that is full.

#include "e2e_window.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class FailureReasons : public e2e::BatchWindow
{
protected:
    // The log lines of the one link of the batch, between the count and its end line.
    QStringList itemLines() const { return logLines().mid(1, 3); }
};

QStringList failedParts(const QString& reason)
{
    return {QStringLiteral("视频下载失败（") + reason + QStringLiteral("）"),
            QStringLiteral("无单独音频"),
            QStringLiteral("封面图下载失败（") + reason + QStringLiteral("）")};
}

TEST_F(FailureReasons, RefusedConnection)
{
    const DemoItem note = XiaohongshuItem("closed01");
    form->setMemo1Text(note.link + "\r\n");

    form->but_doClick();

    EXPECT_EQ(itemLines(), failedParts(QStringLiteral("连接失败")));
    EXPECT_EQ(logLines().last(), QString::fromStdString(note.link)); // in the failed list
    EXPECT_FALSE(exists(note.fileBase, ".mp4"));
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(note.link)});
}

// A tmpfs smaller than one media file, mounted for the test and gone after it.
class SmallDisk
{
public:
    explicit SmallDisk(const fs::path& at) : m_at(at)
    {
        fs::create_directories(at);
        if (geteuid() != 0)
            m_error = "mounting a tmpfs needs root";
        else if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16k") != 0)
            m_error = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (m_error.empty())
            umount2(m_at.c_str(), MNT_DETACH);
    }
    // Empty once mounted.
    const std::string& error() const { return m_error; }

private:
    fs::path m_at;
    std::string m_error;
};

TEST_F(FailureReasons, FullSaveFolder)
{
    const SmallDisk disk(app.path() / "small");
    if (!disk.error().empty())
        GTEST_SKIP() << "no small disk for the save folder: " << disk.error();
    const DemoItem note = XiaohongshuItem("65770a1b000000003c01");
    const std::string folder = (app.path() / "small").string() + "/";
    form->LabeledEdit1->setText(QString::fromStdString(folder));
    form->setMemo1Text(note.link + "\r\n");

    form->but_doClick();

    EXPECT_EQ(itemLines(), failedParts(QStringLiteral("磁盘已满")));
    EXPECT_EQ(logLines().last(), QString::fromStdString(note.link));
    // Nothing half-written is kept.
    EXPECT_TRUE(fs::is_empty(app.path() / "small"));
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(note.link)});
}

} // namespace
