// The Debian package of this build tree, unpacked into a temporary root: the installed
// launcher starts the installed program, which shows its window and closes when asked, and
// starts nothing from a copy others can write to, saying why in the installed updater's
// dialog; the menu entry is valid and names files the package holds; the control file
// declares what the programs need on a fresh machine.

#include "support/offline_appdir.h"
#include "support/program_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, Status, ...) clash with other headers: include it last.
#include "support/x11_window.h"

namespace fs = std::filesystem;

namespace {

fs::path builtPackage()
{
    for (const fs::directory_entry& e : fs::directory_iterator(VH_PACKAGE_DIR)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("vidharbor_", 0) == 0 && e.path().extension() == ".deb")
            return e.path();
    }
    return {};
}

// Runs a command to its end; its exit code, or -1 when it did not run.
int runCommand(const std::string& program, const std::vector<std::string>& args,
               std::string* output = nullptr)
{
    QStringList arguments;
    for (const std::string& a : args)
        arguments << QString::fromStdString(a);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(program), arguments);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return -1;
    if (output != nullptr)
        *output = p.readAll().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The key=value lines of a desktop entry's main group.
std::map<std::string, std::string> desktopEntry(const fs::path& file)
{
    std::map<std::string, std::string> keys;
    std::istringstream in(testsupport::readFile(file));
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[')
            inEntry = line == "[Desktop Entry]";
        else if (const std::size_t eq = line.find('='); inEntry && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// Width and height from a PNG's header, or 0 x 0.
std::pair<unsigned, unsigned> pngSize(const fs::path& file)
{
    const std::string bytes = testsupport::readFile(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {0, 0};
    auto word = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {word(16), word(20)};
}

class UnpackedPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        deb = builtPackage();
        ASSERT_FALSE(deb.empty()) << "no vidharbor_*.deb in " << VH_PACKAGE_DIR;
        std::string out;
        ASSERT_EQ(runCommand("dpkg-deb", {"-x", deb.string(), root.path().string()}, &out), 0)
            << out;
    }

    testsupport::TempDir root{"vh-package"};
    fs::path deb;
};

TEST_F(UnpackedPackage, LauncherStartsTheUsersCopyWhichClosesWhenAsked)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    // The launcher copies the programs and the deployment's service.ini into the user's data
    // folder (one of the test's) and starts them there; the installed folder stays as packed.
    const fs::path installed = root.path() / "usr/lib/vidharbor";
    ASSERT_TRUE(fs::is_regular_file(installed / "vidharbor"));
    ASSERT_TRUE(fs::is_regular_file(installed / "update"));
    testsupport::writeOfflineServiceIni(installed.string() + "/");
    const fs::path dataHome = root.path() / "data";
    const fs::path copy = dataHome / "vidharbor";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome.string()));

    const testsupport::WindowedRun run =
        testsupport::runUntilClosed((root.path() / "usr/bin/vidharbor").string(),
                                    root.path().string(), (copy / "cef109").string(), env);
    ASSERT_TRUE(run.windowShown) << "no window \"Vidharbor\"; output: " << run.errors;
    EXPECT_TRUE(fs::is_regular_file(copy / "update"));
    EXPECT_TRUE(fs::is_regular_file(copy / "service.ini"));
    EXPECT_TRUE(fs::is_directory(copy / "config"));
    EXPECT_TRUE(fs::is_directory(copy / "log"));
    EXPECT_FALSE(fs::exists(installed / "config")) << "wrote into the installed folder";
    EXPECT_TRUE(run.browserStarted) << "the program found no browser";
    EXPECT_TRUE(run.ended) << "the program did not end after the close request";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.browserProcessesLeft, 0u);
}

// The process running this executable, or 0.
long processOf(const fs::path& executable)
{
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) == executable)
            return std::atol(entry.path().filename().c_str());
    }
    return 0;
}

TEST_F(UnpackedPackage, CopyOthersCanWriteStartsNothingAndTheDialogSaysWhy)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    // A copy folder others can write to, with a program in it that leaves a mark when run.
    const fs::path copy = root.path() / "data/vidharbor";
    const fs::path mark = root.path() / "planted-ran";
    root.write("data/vidharbor/vidharbor", "#!/bin/sh\ntouch '" + mark.string() + "'\n");
    fs::permissions(copy / "vidharbor", fs::perms::owner_all);
    fs::permissions(copy, fs::perms::all);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"),
               QString::fromStdString((root.path() / "data").string()));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(QString::fromStdString((root.path() / "usr/bin/vidharbor").string()), {});
    ASSERT_TRUE(launcher.waitForStarted(10000));

    const fs::path updater = root.path() / "usr/lib/vidharbor/update";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Window dialog = 0;
    const bool shown = testsupport::waitUntil(
        [&] {
            const long pid = processOf(updater);
            dialog =
                pid ? testsupport::FindProgramWindow(dpy, DefaultRootWindow(dpy), "Vidharbor", pid)
                    : 0;
            return dialog != 0;
        },
        std::chrono::seconds(30));
    if (shown) {
        testsupport::AskToClose(dpy, dialog);
        XFlush(dpy);
    }
    XCloseDisplay(dpy);
    const bool ended = launcher.waitForFinished(30000);
    if (!ended)
        launcher.kill();
    const std::string errors = launcher.readAllStandardError().toStdString();
    EXPECT_TRUE(shown) << "no dialog of the installed updater; " << errors;
    ASSERT_TRUE(ended) << "the launcher did not end after the dialog was closed";
    EXPECT_EQ(launcher.exitCode(), 1);
    EXPECT_NE(errors.find(copy.string() + " 可被其他用户写入"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(mark)) << "the planted program ran";
    EXPECT_EQ(processOf(updater), 0);
}

TEST_F(UnpackedPackage, MenuEntryIsValidAndNamesFilesOfThePackage)
{
    const fs::path entry = root.path() / "usr/share/applications/vidharbor.desktop";
    std::string out;
    EXPECT_EQ(runCommand("desktop-file-validate", {entry.string()}, &out), 0) << out;

    const std::map<std::string, std::string> keys = desktopEntry(entry);
    // Chinese desktops show and find the entry in Chinese.
    const std::pair<const char*, const char*> chinese[] = {
        {"Name[zh_CN]", "短视频"},
        {"GenericName[zh_CN]", "下载"},
        {"Comment[zh_CN]", "哔哩哔哩"},
        {"Keywords[zh_CN]", "抖音;"},
    };
    for (const auto& [key, word] : chinese) {
        ASSERT_EQ(keys.count(key), 1u) << key;
        EXPECT_NE(keys.at(key).find(word), std::string::npos) << key << "=" << keys.at(key);
    }
    EXPECT_EQ(keys.count("GenericName"), 1u);
    ASSERT_EQ(keys.count("Exec"), 1u);
    const fs::path command = root.path() / "usr/bin" / keys.at("Exec");
    EXPECT_TRUE(fs::is_regular_file(command)) << command;
    EXPECT_EQ(fs::status(command).permissions() & fs::perms::others_exec, fs::perms::others_exec);
    ASSERT_EQ(keys.count("Icon"), 1u);
    for (unsigned size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string dims = std::to_string(size) + "x" + std::to_string(size);
        const fs::path icon =
            root.path() / "usr/share/icons/hicolor" / dims / "apps" / (keys.at("Icon") + ".png");
        EXPECT_EQ(pngSize(icon), std::make_pair(size, size)) << icon;
    }
}

TEST_F(UnpackedPackage, DeclaresTheLibrariesItLinksTheBrowserAndTheSites)
{
    std::string depends;
    ASSERT_EQ(runCommand("dpkg-deb", {"-f", deb.string(), "Depends"}, &depends), 0) << depends;
    for (const char* package : {"libqt6widgets6", "libqt6httpserver6", "libcurl4", "libsqlite3-0",
                                "libarchive13", "libssl3", "qt6-qpa-plugins", "chromium"})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
    std::string description;
    ASSERT_EQ(runCommand("dpkg-deb", {"-f", deb.string(), "Description"}, &description), 0);
    for (const char* site : {"Douyin", "Kuaishou", "Xiaohongshu", "Bilibili"})
        EXPECT_NE(description.find(site), std::string::npos) << site << " in " << description;
}

} // namespace
