#include "app/command_line.h"

#include "app/batch_report.h"
#include "gui/main_window/browser_settings.h"
#include "gui/main_window/download_settings.h"
#include "app/headless_session.h"
#include "base/myfuns.h"
#include "download/batch_driver.h"
#include "download/item_download.h"
#include "download/output_layout.h"
#include "history/history_store.h"
#include "links/link_list.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "resolve/site_classification.h"
#include "resolve/site_methods.h"
#include "settings/app_globals.h"
#include "settings/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef VH_VERSION
#define VH_VERSION "0"
#endif

namespace app {

namespace {

constexpr const char* kOptionNames[] = {"batch",    "o",        "output",    "config",
                                        "no-audio", "no-cover", "skip-done", "interval",
                                        "json",     "h",        "help",      "version"};

// A failure of the set-up: the run ends with kExitUsage and this message.
struct SetupError
{
    std::string message;
};

bool stderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void printError(const std::string& text)
{
    const std::string line = "vidharbor: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string withSeparator(std::string folder)
{
    if (!folder.empty() && folder.back() != base::PathDelim && folder.back() != '/')
        folder += base::PathDelim;
    return folder;
}

std::string absoluteFolder(const std::string& folder)
{
    std::error_code ec;
    const std::filesystem::path path =
        std::filesystem::absolute(platform::pathFromUtf8(folder), ec).lexically_normal();
    const auto text = (ec ? platform::pathFromUtf8(folder) : path).u8string();
    return withSeparator(std::string(text.begin(), text.end()));
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::pathFromUtf8(path), ec);
}

// The links of the file (or the standard input) as the link box would hold them after the
// address cleanup.
download::BatchList readLinks(const std::string& source)
{
    std::string text;
    if (source == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(platform::pathFromUtf8(source), std::ios::binary);
        if (!in)
            throw SetupError{"无法读取链接文件：" + source};
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain += text[i] == '\r' ? '\n' : text[i];
    return download::collectBatchList(links::cleanupAddresses(links::linesToBoxText(plain)));
}

// The settings of the installation, then the options over them, for this run only.
void loadSettings(const CommandLineOptions& options)
{
    std::string config = ConfigFile;
    if (!options.config.empty()) {
        if (!fileExists(options.config))
            throw SetupError{"配置文件不存在：" + options.config};
        config = options.config;
    }
    settings::loadMainWindowSettings(config);
    settings::loadAdvancedSettings(config);
    if (!options.output.empty())
        saveroompath = absoluteFolder(options.output);
    if (options.noAudio)
        isaudio = 0;
    if (options.noCover)
        iscover = 0;
    if (options.skipDone)
        isskipdone = 1;
    if (options.interval >= 0)
        cjtime = options.interval;
    // There is no window to show a page in.
    isfailert = 0;
}

void checkFolders()
{
    // The window's probe of the program folder has one fixed file that another program
    // starting at the same moment may remove under it; this one cannot be misled so.
    if (!download::saveFolderWritable(AppDir))
        throw SetupError{"程序目录无写入权限：" + AppDir};
    const std::string output =
        saveroompath.empty() ? download::defaultSaveRoomPath(AppDir) : saveroompath;
    if (!download::saveFolderWritable(output))
        throw SetupError{"保存目录无法写入：" + output};
    EnsureFolder(LogDir);
}

std::int64_t sizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::pathFromUtf8(path), ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

void addFile(LinkResult& result, const char* kind, const std::string& path)
{
    if (!path.empty())
        result.files.push_back({kind, path, sizeOf(path)});
}

// One run over the links: the window's batch without the window.
class BatchRun
{
public:
    BatchRun(HeadlessBrowser& browser, BatchReport& report, browser::LaunchOptions launch,
             std::string executable)
        : m_browser(browser), m_report(report), m_launch(std::move(launch)),
          m_executable(std::move(executable))
    {
    }

    // kExitAllDone or kExitSomeFailed; throws Interrupted.
    int run(const std::vector<std::string>& links)
    {
        bool linkRun = false;
        for (std::size_t i = 0; i < links.size(); ++i) {
            m_report.beginLink(static_cast<int>(i) + 1, links[i]);
            if (!resolve::siteOfKey(SiteKeyOf(links[i]))) {
                // Passed over without a pause, as in the window, but told as a failure.
                m_report.line("不支持的网站地址");
                record({links[i], {}, "failed", {}, {}, {}, {"不支持的网站地址"}});
                continue;
            }
            if (skipSaved(links[i]))
                continue;
            if (linkRun && cjtime > 0) {
                m_report.note(download::countdownText(cjtime) + "秒后继续运行");
                waitProcessingEvents(cjtime * 1000);
            }
            linkRun = true;
            record(runLink(links[i]));
        }
        for (const std::string& line : download::batchSummaryLines(m_tally))
            m_report.note(line);
        return m_tally.failed == 0 ? kExitAllDone : kExitSomeFailed;
    }

    // The link in progress when the run was interrupted.
    const std::string& currentLink() const { return m_current; }

private:
    bool skipSaved(const std::string& link)
    {
        if (isskipdone != 1)
            return false;
        try {
            if (!download::savedBefore(HistoryDbFile, link))
                return false;
        } catch (const std::exception& e) {
            m_report.line(e.what());
            return false;
        }
        m_report.line("已下载，跳过");
        ++m_tally.done;
        m_report.result({link, SiteKeyOf(link), "skipped", {}, {}, {}, {}});
        return true;
    }

    LinkResult runLink(const std::string& link)
    {
        m_current = link;
        LinkResult result{link, SiteKeyOf(link), "failed", {}, {}, {}, {}};
        bool complete = false;
        try {
            ensureBrowser();
            complete = download(*resolve::siteOfKey(result.site), link, result);
        } catch (const std::exception& e) {
            m_report.line(e.what());
            if (m_report.failureLines().empty() || m_report.failureLines().back() != e.what())
                result.failures.push_back(e.what());
        }
        const auto& lines = m_report.failureLines();
        result.failures.insert(result.failures.begin(), lines.begin(), lines.end());
        if (complete) {
            // Parts left out by the options are logged as not saved, yet nothing failed.
            result.status = "done";
            result.failures.clear();
        } else if (result.failures.empty())
            result.failures.push_back("未全部保存");
        return result;
    }

    bool download(TMyStrSel site, const std::string& link, LinkResult& result)
    {
        HeadlessSiteHost siteHost(m_browser, m_report, istest == 1, LogDir);
        const resolve::ItemValues item = resolve::runSiteMethod(site, siteHost, LoadAddress(link));

        download::FetchOptions fetch;
        fetch.proxy = proxy;
        if (istest == 1)
            fetch.errorLogDir = LogDir;
        HeadlessDownloadHost downloadHost(m_report, fetch);
        download::DownloadOptions options =
            main_window::downloadOptionsFromSettings(AppDir, HistoryDbFile);
        // The fallback base folder holds for the rest of the run, as in the window.
        struct KeepBase
        {
            download::DownloadOptions& o;
            ~KeepBase() { saveroompath = o.layout.saveroompath; }
        } keepBase{options};
        const download::ItemResult saved =
            download::downloadItem(downloadHost, options, download::downloadValuesOf(link, item));
        result.title = saved.currentTitle;
        result.folder = saved.itemFolder;
        addFile(result, "video", saved.videoFile);
        addFile(result, "audio", saved.audioFile);
        addFile(result, "cover", saved.coverFile);
        for (const std::string& picture : saved.pictureFiles)
            addFile(result, "picture", picture);
        m_tally.filesSaved += saved.filesSaved();
        return saved.complete;
    }

    // A browser that went away starts again by itself; one that does not is started anew.
    void ensureBrowser()
    {
        if (m_browser.waitUntilReady())
            return;
        m_report.line("浏览器已退出，重新启动");
        std::string error;
        if (!m_browser.start(m_executable, m_launch, error))
            throw std::runtime_error(error);
    }

    void record(const LinkResult& result)
    {
        if (result.status == "done") {
            ++m_tally.done;
            m_report.line("下载完成");
        } else {
            ++m_tally.failed;
            m_tally.failedLinks.push_back(result.link);
            m_report.line("下载失败");
        }
        m_current.clear();
        m_report.result(result);
    }

    HeadlessBrowser& m_browser;
    BatchReport& m_report;
    browser::LaunchOptions m_launch;
    std::string m_executable;
    download::BatchTally m_tally;
    std::string m_current;
};

int runBatch(const CommandLineOptions& options)
{
    settings::setProcessPaths(platform::executableDir());
    loadSettings(options);
    checkFolders();
    const download::BatchList batch = readLinks(options.batch);
    if (batch.links.empty())
        throw SetupError{"请输入最少一个地址下载"};
    if (ishistory == 1 || isskipdone == 1) {
        try {
            EnsureHistoryTable(HistoryDbFile);
        } catch (const std::exception& e) {
            printError(e.what()); // each link tells it again when it records
        }
    }

    installInterruptHandlers();
    const browser::LaunchOptions launch = main_window::browserLaunchOptions();
    const std::string executable = main_window::browserExecutable();

    HeadlessBrowser headless;
    std::string error;
    if (!headless.start(executable, launch, error)) {
        if (interruptSignal() != 0)
            return 128 + interruptSignal();
        throw SetupError{error};
    }
    BatchReport report(static_cast<int>(batch.links.size()), options.json, stderrIsTerminal(),
                       stderr, stdout);
    BatchRun run(headless, report, launch, executable);
    try {
        return run.run(batch.links);
    } catch (const Interrupted&) {
        if (!run.currentLink().empty())
            report.result(
                {run.currentLink(), SiteKeyOf(run.currentLink()), "interrupted", {}, {}, {}, {}});
        report.note("已停止");
        return 128 + interruptSignal();
    }
}

} // namespace

bool commandLineRequested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        word.erase(0, word.find_first_not_of('-'));
        word = word.substr(0, word.find('='));
        if (argv[i][0] != '-' || word.empty())
            continue;
        for (const char* name : kOptionNames)
            if (word == name)
                return true;
    }
    return false;
}

CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments, std::string& error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption batch(QStringLiteral("batch"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QString(), QStringLiteral("DIR"));
    const QCommandLineOption config(QStringLiteral("config"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption noAudio(QStringLiteral("no-audio"));
    const QCommandLineOption noCover(QStringLiteral("no-cover"));
    const QCommandLineOption skipDone(QStringLiteral("skip-done"));
    const QCommandLineOption interval(QStringLiteral("interval"), QString(),
                                      QStringLiteral("SECONDS"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions(
        {batch, output, config, noAudio, noCover, skipDone, interval, json, help, version});

    QStringList words{QStringLiteral("vidharbor")};
    for (const std::string& argument : arguments)
        words << QString::fromLocal8Bit(argument.c_str());
    CommandLineOptions options;
    if (!parser.parse(words)) {
        error = parser.errorText().toStdString();
        return options;
    }
    const auto text = [&](const QCommandLineOption& option) {
        return parser.value(option).toStdString();
    };
    options.batch = text(batch);
    options.output = text(output);
    options.config = text(config);
    options.noAudio = parser.isSet(noAudio);
    options.noCover = parser.isSet(noCover);
    options.skipDone = parser.isSet(skipDone);
    options.json = parser.isSet(json);
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    if (parser.isSet(interval)) {
        const std::string seconds = text(interval);
        if (!IsAllDigits(seconds) || seconds.empty() || seconds.size() > 6) {
            error = "--interval 需要不小于 0 的整数秒数：" + seconds;
            return options;
        }
        options.interval = std::stoi(seconds);
    }
    if (!parser.positionalArguments().isEmpty())
        error = "多余的参数：" + parser.positionalArguments().join(QLatin1Char(' ')).toStdString();
    else if (!options.help && !options.version && !parser.isSet(batch))
        error = "缺少 --batch FILE|-";
    else if (parser.isSet(batch) && options.batch.empty())
        error = "--batch 需要链接文件，或 - 表示标准输入";
    return options;
}

std::string usageText()
{
    return "用法：vidharbor --batch FILE|- [选项]\n"
           "不打开窗口，逐个下载 FILE（- "
           "为标准输入）中的分享文字或链接，用法与主窗口的批量下载相同。\n"
           "\n"
           "  --batch FILE|-        链接文件，每行一个分享文字或链接\n"
           "  -o, --output DIR      保存到 DIR（代替设置中的保存路径）\n"
           "  --config FILE         读取这个配置文件（代替 config/config.ini）\n"
           "  --no-audio            不下载音频文件\n"
           "  --no-cover            不下载封面图片\n"
           "  --skip-done           跳过已下载的链接\n"
           "  --interval SECONDS    两个链接之间等待的秒数\n"
           "  --json                每个链接一行 JSON 结果\n"
           "  -h, --help            显示本帮助\n"
           "  --version             显示版本\n"
           "\n"
           "进度写到标准错误，每个链接的结果写到标准输出。\n"
           "退出码：0 全部完成，1 有链接失败，2 用法或环境错误，130 被 Ctrl-C 中断。\n";
}

int runCommandLine(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vidharbor"));
    std::string error;
    const CommandLineOptions options =
        parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!error.empty()) {
        printError(error);
        std::fputs(usageText().c_str(), stderr);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitAllDone;
    }
    if (options.version) {
        std::printf("vidharbor %s (%s.%s)\n", VH_VERSION, settings::kMainVersion,
                    settings::kSubVersion);
        return kExitAllDone;
    }
    try {
        return runBatch(options);
    } catch (const SetupError& e) {
        printError(e.message);
        return kExitUsage;
    } catch (const std::exception& e) {
        printError(e.what());
        return kExitUsage;
    }
}

} // namespace app
