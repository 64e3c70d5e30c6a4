// The Debian package of this build tree, unpacked into a temporary root: the installed
// launcher starts the installed program, which shows its window and closes when asked, and
// starts nothing from a copy others can write to, saying why in the installed updater's
// dialog; the menu entry is valid and names files the package holds; the control file
// declares what the programs need on a fresh machine; the service's systemd units pass
// `systemd-analyze verify`, and the service starts as the system unit starts it, with no
// display, and does a task.

#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/offline_appdir.h"
#include "support/program_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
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

// Runs a command with only the environment given; its exit code, or -1.
int runIn(const QProcessEnvironment& env, const std::string& program,
          const std::vector<std::string>& args, std::string* output = nullptr)
{
    QStringList arguments;
    for (const std::string& a : args)
        arguments << QString::fromStdString(a);
    QProcess p;
    p.setProcessEnvironment(env);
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

namespace {

// A unit's value of `key` (the last one), or empty.
std::string unitValue(const fs::path& unit, const std::string& key)
{
    std::istringstream in(testsupport::readFile(unit));
    std::string line;
    std::string value;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            value = line.substr(key.size() + 1);
    return value;
}

TEST_F(UnpackedPackage, ServiceUnitsPassSystemdVerify)
{
    // The system manager's analysis runs on the unpacked root (its executables are the
    // package's), with the machine's own units for the targets the unit is ordered against.
    const fs::path systemUnits = root.path() / "usr/lib/systemd/system";
    const fs::path systemUnit = systemUnits / "vidharbor-serve.service";
    ASSERT_TRUE(fs::is_regular_file(systemUnit));
    for (const fs::directory_entry& e : fs::directory_iterator("/usr/lib/systemd/system"))
        if (e.is_regular_file() && !fs::exists(systemUnits / e.path().filename()))
            fs::copy_file(e.path(), systemUnits / e.path().filename());
    std::string out;
    EXPECT_EQ(runCommand("systemd-analyze",
                         {"verify", "--man=no", "--root=" + root.path().string(),
                          "/usr/lib/systemd/system/vidharbor-serve.service"},
                         &out),
              0)
        << out;
    EXPECT_EQ(out, "") << "warnings about the system unit";

    // The user manager's takes no root: it checks a copy whose paths point into the root.
    const fs::path userUnit = root.path() / "usr/lib/systemd/user/vidharbor-serve.service";
    ASSERT_TRUE(fs::is_regular_file(userUnit));
    const std::string rewritten =
        std::regex_replace(testsupport::readFile(userUnit), std::regex("(^|[= ])/usr/"),
                           "$1" + root.path().string() + "/usr/");
    const fs::path userCopy = root.write("user-units/vidharbor-serve.service", rewritten);
    const fs::path runtime = root.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    EXPECT_EQ(
        runIn(env, "systemd-analyze", {"verify", "--user", "--man=no", userCopy.string()}, &out), 0)
        << out;
    EXPECT_EQ(out, "") << "warnings about the user unit";

    // Both start the service with its token; the system unit as the user the package makes.
    for (const fs::path& unit : {systemUnit, userUnit}) {
        EXPECT_NE(unitValue(unit, "ExecStart").find("/usr/bin/vidharbor serve "),
                  std::string::npos);
        EXPECT_NE(unitValue(unit, "ExecStart").find(" --token-file "), std::string::npos);
        EXPECT_EQ(unitValue(unit, "Restart"), "on-failure") << unit;
    }
    EXPECT_EQ(unitValue(systemUnit, "User"), "vidharbor");
    const fs::path control = root.path() / "control";
    ASSERT_EQ(runCommand("dpkg-deb", {"-e", deb.string(), control.string()}, &out), 0) << out;
    EXPECT_NE(testsupport::readFile(control / "postinst").find("adduser --system"),
              std::string::npos);
}

// Reads the process's standard error until `pattern` shows (60 s at most); its first group.
std::string awaitLine(QProcess& p, std::string& seen, const std::regex& pattern)
{
    std::smatch match;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (std::regex_search(seen, match, pattern))
            return match[1];
        if (p.state() == QProcess::NotRunning)
            break;
        p.waitForReadyRead(200);
        seen += p.readAllStandardError().toStdString();
    }
    return {};
}

TEST_F(UnpackedPackage, ServiceStartsAsTheSystemUnitStartsItWithoutADisplay)
{
    if (testsupport::TestBrowser().empty())
        GTEST_SKIP() << "no Chromium-family browser installed";
    // The token as the package makes it: the owner's alone, kept once it is there.
    const fs::path token = root.path() / "etc/vidharbor/serve-token";
    const std::string maker = (root.path() / "usr/lib/vidharbor/serve-token").string();
    std::string out;
    ASSERT_EQ(runCommand(maker, {token.string()}, &out), 0) << out;
    const std::string secret = testsupport::readFile(token);
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}\n"))) << secret;
    EXPECT_EQ(fs::status(token).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(runCommand(maker, {token.string()}, &out), 0) << out;
    EXPECT_EQ(testsupport::readFile(token), secret);

    // The unit's environment and no other: no display, no session.
    testsupport::writeOfflineServiceIni((root.path() / "usr/lib/vidharbor").string() + "/");
    testsupport::TempDir certs{"vh-package-certs"};
    testsupport::DemoSites sites(certs.path());
    const fs::path state = root.path() / "var/lib";
    fs::create_directories(state / "vidharbor");
    QProcessEnvironment env;
    const auto set = [&](const char* key, const std::string& value) {
        env.insert(QString::fromLatin1(key), QString::fromStdString(value));
    };
    set("PATH", "/usr/local/bin:/usr/bin:/bin");
    set("HOME", (state / "vidharbor").string());
    set("XDG_DATA_HOME", state.string());
    set("VIDHARBOR_BROWSER", testsupport::TestBrowser());
    set("VIDHARBOR_BROWSER_ARGS", sites.browserArgs());
    set("VIDHARBOR_CA_FILE", sites.caFile());
    QProcess service;
    service.setProcessEnvironment(env);
    service.start(QString::fromStdString((root.path() / "usr/bin/vidharbor").string()),
                  {QStringLiteral("serve"), QStringLiteral("--listen"),
                   QStringLiteral("127.0.0.1:0"), QStringLiteral("--token-file"),
                   QString::fromStdString(token.string())});
    ASSERT_TRUE(service.waitForStarted(10000));
    std::string errors;
    const std::string port =
        awaitLine(service, errors, std::regex("服务已启动：http://127\\.0\\.0\\.1:([0-9]+)/"));
    ASSERT_FALSE(port.empty()) << errors;

    httplib::Client client("127.0.0.1", std::stoi(port));
    client.set_read_timeout(30, 0);
    const auto refused = client.Get("/api/tasks");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    client.set_bearer_token_auth(secret.substr(0, 64));
    const testsupport::DemoItem item = testsupport::DouyinItem("7390000000000000101");
    const auto added =
        client.Post("/api/tasks", nlohmann::json{{"links", item.link}}.dump(), "application/json");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 201) << added->body;
    const std::string id = nlohmann::json::parse(added->body).value("id", std::string());
    nlohmann::json task;
    testsupport::waitUntil(
        [&] {
            const auto res = client.Get("/api/tasks/" + id);
            task = res && res->status == 200 ? nlohmann::json::parse(res->body) : nlohmann::json();
            return task.value("status", "") == "done" || task.value("status", "") == "failed";
        },
        std::chrono::seconds(120));
    ASSERT_EQ(task.value("status", ""), "done")
        << task.dump() << errors << service.readAllStandardError().toStdString();
    // Saved in the service's own installation, the state folder.
    const fs::path saved = fs::u8path(task["items"][0]["files"][0]["path"].get<std::string>());
    EXPECT_EQ(saved.string().rfind((state / "vidharbor/下载").string(), 0), 0u) << saved;
    EXPECT_TRUE(fs::is_regular_file(saved)) << saved;

    service.terminate();
    ASSERT_TRUE(service.waitForFinished(60000));
    EXPECT_EQ(service.exitCode(), 128 + SIGTERM);
}

} // namespace
