#include "app/command_line.h"

#include "app/batch_report.h"
#include "base/atomic_file.h"
#include "base/myfuns.h"
#include "download/batch_driver.h"
#include "download/output_layout.h"
#include "history/history_store.h"
#include "links/link_list.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "serve/service.h"
#include "serve/worker.h"
#include "session/batch_run.h"
#include "session/browser_session.h"
#include "session/run_options.h"
#include "session/waits.h"
#include "settings/app_globals.h"
#include "settings/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTranslator>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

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

constexpr const char* kOptionNames[] = {
    "batch", "o",    "output",  "config",  "no-audio", "no-cover", "skip-done", "interval", "json",
    "h",     "help", "version", "quality", "j",        "jobs",     "limit",     "since"};

// The options of the window toolkit that the window's start takes (the toolkit removes them
// before the program sees its arguments), written with one dash or two. Nothing else opens
// the window.
enum class Takes
{
    Nothing,
    Value,      // the next argument
    ValueOrSet, // the next argument, or the text after "=" (-style=NAME)
};
constexpr std::pair<std::string_view, Takes> kWindowOptions[] = {
    {"platform", Takes::Value},        {"platformpluginpath", Takes::Value},
    {"platformtheme", Takes::Value},   {"plugin", Takes::Value},
    {"qwindowgeometry", Takes::Value}, {"qwindowicon", Takes::Value},
    {"qwindowtitle", Takes::Value},    {"session", Takes::Value},
    {"display", Takes::Value},         {"geometry", Takes::Value},
    {"style", Takes::ValueOrSet},      {"stylesheet", Takes::ValueOrSet},
    {"reverse", Takes::Nothing},       {"widgetcount", Takes::Nothing},
};

// How many arguments from `argv[i]` on form one option of the window toolkit; 0 for any other
// argument (a value option without its value included).
int windowOptionLength(int argc, char** argv, int i)
{
    std::string_view word = argv[i];
    if (word.rfind("--", 0) == 0)
        word.remove_prefix(2);
    else if (word.rfind('-', 0) == 0)
        word.remove_prefix(1);
    else
        return 0;
    for (const auto& [name, takes] : kWindowOptions) {
        if (word == name)
            return takes == Takes::Nothing ? 1 : i + 1 < argc ? 2 : 0;
        if (takes == Takes::ValueOrSet && word.size() > name.size() + 1 &&
            word.substr(0, name.size() + 1) == std::string(name) + "=")
            return 1;
    }
    return 0;
}

// The option parser's own messages in Chinese, as the rest of the command line's output: every
// error text the parser can give, answered for the parser's translation context.
constexpr std::pair<std::string_view, std::string_view> kParserMessages[] = {
    {"Unknown option '%1'.", "未知选项：%1"},
    {"Unknown options: %1.", "未知选项：%1"},
    {"Missing value after '%1'.", "%1 后面缺少值"},
    {"Unexpected value after '%1'.", "%1 不接受值"},
};

class ParserMessages : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (std::string_view(context) != "QCommandLineParser" || sourceText == nullptr)
            return {};
        for (const auto& [english, chinese] : kParserMessages)
            if (english == sourceText)
                return QString::fromUtf8(chinese.data(), static_cast<qsizetype>(chinese.size()));
        return {};
    }
    bool isEmpty() const override { return false; }
};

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

constexpr std::size_t kInputLimit = 16 * 1024 * 1024;
constexpr std::size_t kLinkLimit = 100000;
constexpr const char* kInputTooLarge = "输入过大";

// One line of the input, as the link box would hold it after the address cleanup; `line` is
// used up.
void takeLine(std::string& line, download::BatchList& list)
{
    if (!links::hasWebScheme(line)) {
        line.clear();
        return;
    }
    line += "\r\n";
    const download::BatchList found = download::collectBatchList(links::cleanupAddresses(line));
    line.clear();
    list.links.insert(list.links.end(), found.links.begin(), found.links.end());
    list.hasUnsupported = list.hasUnsupported || found.hasUnsupported;
    if (list.links.size() > kLinkLimit)
        throw SetupError{kInputTooLarge};
}

// The links of the file (or the standard input), read a piece at a time and line by line
// (CR LF, CR or LF), up to 16 MiB and 100 000 links: past either the run ends before anything
// else is done, so an endless or huge input never fills the memory.
download::BatchList readLinks(const std::string& source)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (source != "-") {
        file.open(platform::pathFromUtf8(source), std::ios::binary);
        if (!file)
            throw SetupError{"无法读取链接文件：" + source};
        in = &file;
    }
    download::BatchList list;
    std::string line;
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    bool afterCr = false;
    while (in->read(buffer.data(), static_cast<std::streamsize>(buffer.size())), in->gcount() > 0) {
        const std::size_t n = static_cast<std::size_t>(in->gcount());
        std::size_t i = 0;
        if (total == 0 && std::string_view(buffer.data(), n).substr(0, 3) == "\xEF\xBB\xBF")
            i = 3;
        total += n;
        if (total > kInputLimit)
            throw SetupError{kInputTooLarge};
        for (; i < n; ++i) {
            const char c = buffer[i];
            const bool lineFeedOfCrLf = c == '\n' && afterCr;
            afterCr = c == '\r';
            if (lineFeedOfCrLf)
                continue;
            if (c == '\r' || c == '\n')
                takeLine(line, list);
            else
                line += c;
        }
    }
    if (in->bad())
        throw SetupError{"无法读取链接文件：" + source};
    takeLine(line, list);
    return list;
}

// The settings of the installation, then the options over them, for this run only.
session::RunOptions runOptions(const CommandLineOptions& options)
{
    std::string config = ConfigFile;
    if (!options.config.empty()) {
        if (!fileExists(options.config))
            throw SetupError{"配置文件不存在：" + options.config};
        config = options.config;
    }
    settings::loadMainWindowSettings(config);
    settings::loadAdvancedSettings(config);
    session::RunOptions run = session::runOptionsFrom(
        settings::snapshot(), {AppDir, LogDir, HistoryDbFile}, session::processEnvironment());
    if (!options.output.empty())
        run.download.layout.saveroompath = absoluteFolder(options.output);
    if (options.noAudio)
        run.download.audio = false;
    if (options.noCover)
        run.download.cover = false;
    if (options.skipDone)
        run.skipDone = true;
    if (options.interval >= 0)
        run.interval = options.interval;
    if (options.limit >= 0)
        run.listLimit = options.limit;
    if (options.since)
        run.listSince = *options.since;
    if (options.quality)
        run.videoQuality = *options.quality;
    // One link at a time unless asked: a script reads the lines in the links' order.
    run.parallel = options.jobs > 0 ? options.jobs : 1;
    // There is no window to show a page in, and no box to take a link out of.
    run.download.failAlert = false;
    run.removeFinished = false;
    run.logPartsLeftOut = false;
    return run;
}

// Where the run's files go: the settings' or -o's folder, else the default one.
std::string outputRoot(const session::RunOptions& run)
{
    const std::string& saveroom = run.download.layout.saveroompath;
    return saveroom.empty() ? download::defaultSaveRoomPath(AppDir) : saveroom;
}

void checkFolders(const session::RunOptions& run)
{
    // The window's probe of the program folder has one fixed file that another program
    // starting at the same moment may remove under it; this one cannot be misled so.
    if (!download::saveFolderWritable(AppDir))
        throw SetupError{"程序目录无写入权限：" + AppDir};
    const std::string output = outputRoot(run);
    if (!download::saveFolderWritable(output))
        throw SetupError{"保存目录无法写入：" + output};
    EnsureFolder(LogDir);
}

// What a window or run that ended early (a crash, a kill) left of its transfers.
void removeStaleTemporaryFiles(const session::RunOptions& run)
{
    base::removeStaleProgramTemporaryFiles({AppDir, ConfigDir, LogDir}, outputRoot(run));
}

int runBatch(const CommandLineOptions& options)
{
    settings::setProcessPaths(platform::executableDir());
    const session::RunOptions run = runOptions(options);
    if (const std::string fault = session::runFault(run); !fault.empty())
        throw SetupError{fault};
    checkFolders(run);
    const download::BatchList batch = readLinks(options.batch);
    if (batch.links.empty())
        throw SetupError{"请输入最少一个地址下载"};
    if (run.download.history || run.skipDone) {
        try {
            EnsureHistoryTable(HistoryDbFile);
        } catch (const std::exception&) {
            // The batch tells it once, when it first reads or writes the history.
        }
    }

    removeStaleTemporaryFiles(run);
    session::installInterruptHandlers();
    session::BrowserSession browser;
    std::string error;
    if (!browser.start(run.browser, error)) {
        if (session::interruptSignal() != 0)
            return 128 + session::interruptSignal();
        throw SetupError{error};
    }
    BatchReport report(static_cast<int>(batch.links.size()), options.json, stderrIsTerminal(),
                       stderr, stdout, run);
    const session::BatchSummary summary = session::BatchRun(browser, report, run).run(batch.links);
    if (summary.end == session::BatchEnd::Interrupted)
        return 128 + session::interruptSignal();
    const download::BatchTally& tally = summary.tally;
    return tally.failed == 0 && tally.unsupported == 0 ? kExitAllDone : kExitSomeFailed;
}

// The set-up the service and the worker share: their options, folders, history table and
// what an earlier run left of its transfers.
session::RunOptions preparedRun(const CommandLineOptions& options)
{
    settings::setProcessPaths(platform::executableDir());
    session::RunOptions run = runOptions(options);
    if (const std::string fault = session::runFault(run); !fault.empty())
        throw SetupError{fault};
    checkFolders(run);
    try {
        EnsureHistoryTable(HistoryDbFile);
    } catch (const std::exception&) {
        // Each task tells it once, when it first reads or writes the history.
    }
    removeStaleTemporaryFiles(run);
    return run;
}

// `vidharbor serve`: tasks save below the output folder of the settings or of -o.
int runServe(const CommandLineOptions& options)
{
    const session::RunOptions run = preparedRun(options);
    serve::ServiceOptions service;
    if (!options.listen.empty())
        service.listen = options.listen;
    service.tokenFile = options.tokenFile;
    service.queueFile = AppDir + "tasks.db";
    service.root = outputRoot(run);
    std::string error;
    if (!options.queue.empty())
        service.queue = serve::parseRedisAddress(options.queue, error);
    return serve::runService(run, service);
}

// `vidharbor worker`: the shared queue's items save below the output folder, as a task's do.
int runWorker(const CommandLineOptions& options)
{
    const session::RunOptions run = preparedRun(options);
    serve::WorkerOptions worker;
    std::string error;
    worker.queue = serve::parseRedisAddress(options.queue, error).value();
    worker.root = outputRoot(run);
    if (options.claimAfter > 0)
        worker.claimAfterMs = options.claimAfter * 1000;
    return serve::runWorker(run, worker);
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
    // Any other argument that the window's start does not take is bad usage, which the
    // command line tells without a window or a display.
    for (int i = 1; i < argc;) {
        const int length = windowOptionLength(argc, argv, i);
        if (length == 0)
            return true;
        i += length;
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
    const QCommandLineOption quality(QStringLiteral("quality"), QString(), QStringLiteral("Q"));
    const QCommandLineOption jobs(QStringList{QStringLiteral("j"), QStringLiteral("jobs")},
                                  QString(), QStringLiteral("N"));
    const QCommandLineOption limit(QStringLiteral("limit"), QString(), QStringLiteral("N"));
    const QCommandLineOption since(QStringLiteral("since"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption listen(QStringLiteral("listen"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption tokenFile(QStringLiteral("token-file"), QString(),
                                       QStringLiteral("FILE"));
    const QCommandLineOption queue(QStringLiteral("queue"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption claimAfter(QStringLiteral("claim-after"), QString(),
                                        QStringLiteral("SECONDS"));
    parser.addOptions({batch, output, config, noAudio, noCover, skipDone, interval, quality, jobs,
                       limit, since, json, help, version, listen, tokenFile, queue, claimAfter});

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
    if (parser.isSet(limit)) {
        const std::string count = text(limit);
        if (!IsAllDigits(count) || count.empty() || count.size() > 6) {
            error = "--limit 需要不小于 0 的整数（0 为不限）：" + count;
            return options;
        }
        options.limit = std::stoi(count);
    }
    if (parser.isSet(since)) {
        options.since = session::listSinceOf(text(since));
        if (!options.since || text(since).empty()) {
            error = "--since 需要 YYYY-MM-DD 格式的日期：" + text(since);
            return options;
        }
    }
    if (parser.isSet(quality)) {
        options.quality = resolve::videoQualityNamed(text(quality));
        if (!options.quality) {
            error = "--quality 需要 best 或 compatible：" + text(quality);
            return options;
        }
    }
    if (parser.isSet(jobs)) {
        const std::string count = text(jobs);
        if (!IsAllDigits(count) || count.empty() || count.size() > 1 || count == "0" ||
            std::stoi(count) > session::kMostParallel) {
            error = "--jobs 需要 1 到 " + std::to_string(session::kMostParallel) + " 之间的整数：" +
                    count;
            return options;
        }
        options.jobs = std::stoi(count);
    }
    QStringList positional = parser.positionalArguments();
    options.serve = !positional.isEmpty() && positional.front() == QLatin1String("serve");
    options.worker = !positional.isEmpty() && positional.front() == QLatin1String("worker");
    if (options.serve || options.worker)
        positional.removeFirst();
    const std::string front = options.serve ? "serve" : "worker";
    options.listen = text(listen);
    options.tokenFile = text(tokenFile);
    // The service and the workers take their options per task; of the batch's they keep the
    // folder, the settings and the links at once.
    for (const QCommandLineOption* batchOnly :
         {&batch, &noAudio, &noCover, &skipDone, &interval, &quality, &limit, &since, &json})
        if ((options.serve || options.worker) && parser.isSet(*batchOnly))
            error = front + " 不接受 --" + batchOnly->names().constLast().toStdString();
    for (const QCommandLineOption* serveOnly : {&listen, &tokenFile})
        if (!options.serve && parser.isSet(*serveOnly))
            error = "--" + serveOnly->names().constLast().toStdString() + " 只用于 serve";
    if (parser.isSet(queue) && !options.serve && !options.worker)
        error = "--queue 只用于 serve 和 worker";
    else if (parser.isSet(claimAfter) && !options.worker)
        error = "--claim-after 只用于 worker";
    else if (options.worker && !parser.isSet(queue))
        error = "worker 需要 --queue redis://主机:端口/库号";
    if (!error.empty())
        return options;
    if (parser.isSet(queue)) {
        options.queue = text(queue);
        if (!serve::parseRedisAddress(options.queue, error))
            return options;
    }
    if (parser.isSet(claimAfter)) {
        const std::string seconds = text(claimAfter);
        if (!IsAllDigits(seconds) || seconds.empty() || seconds.size() > 6 ||
            std::stoi(seconds) < 1) {
            error = "--claim-after 需要不小于 1 的整数秒数：" + seconds;
            return options;
        }
        options.claimAfter = std::stoi(seconds);
    }
    const std::string given = positional.join(QLatin1Char(' ')).toStdString();
    // A link given as it is, without --batch, is the likeliest of these.
    if (!positional.isEmpty() && !parser.isSet(batch) && !options.help && !options.version &&
        !options.serve && !options.worker)
        error = "无法识别的参数：" + given +
                "（链接请写入文件后用 --batch FILE 下载，或用 --batch - 从标准输入读取）";
    else if (!positional.isEmpty())
        error = "多余的参数：" + given;
    else if (!options.help && !options.version && !options.serve && !options.worker &&
             !parser.isSet(batch))
        error = "缺少 --batch FILE|-";
    else if (parser.isSet(batch) && options.batch.empty())
        error = "--batch 需要链接文件，或 - 表示标准输入";
    return options;
}

std::string usageText()
{
    return "用法：vidharbor --batch FILE|- [选项]\n"
           "　　　vidharbor serve [--listen 地址:端口] [-o DIR] [--config FILE] [--token-file "
           "FILE] [--queue redis://主机:端口/库号]\n"
           "　　　vidharbor worker --queue redis://主机:端口/库号 [-o DIR] [-j N] [--config FILE] "
           "[--claim-after SECONDS]\n"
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
           "  --quality best|compatible  抖音画质：best 最高（默认），compatible 兼容（H.264）\n"
           "  -j, --jobs N          同时处理的链接数（1 到 8，默认 1）\n"
           "  --limit N             作品列表（主页、合集）最多下载 N 个作品，0 为不限\n"
           "  --since YYYY-MM-DD    作品列表只下载此日期之后发布的作品\n"
           "  --json                每个链接一行 JSON 结果\n"
           "  -h, --help            显示本帮助\n"
           "  --version             显示版本\n"
           "\n"
           "serve 运行下载服务（HTTP 接口和网页，任务队列在程序目录的 tasks.db）：\n"
           "  --listen 地址:端口     监听的地址，默认 127.0.0.1:8731\n"
           "  --token-file FILE     令牌文件：每个请求须带 Authorization: Bearer 令牌；"
           "监听非本机地址时必须提供\n"
           "  --queue redis://主机:端口/库号  任务交给共享队列，由各台机器的 worker 下载\n"
           "\n"
           "worker 从共享队列（Redis）取任务下载，结果写回队列：\n"
           "  --queue redis://主机:端口/库号  队列地址\n"
           "  --claim-after SECONDS 其他 worker 的任务这么久没有进展时接手（默认 60）\n"
           "\n"
           "不带参数启动时打开主窗口。进度写到标准错误，每个链接的结果写到标准输出。\n"
           "退出码：0 全部完成，1 有链接失败，2 用法或环境错误，128 + 信号 被中断"
           "（Ctrl-C 为 130，终端关闭为 129，终止为 143）。\n";
}

int runCommandLine(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vidharbor"));
    ParserMessages parserMessages;
    QCoreApplication::installTranslator(&parserMessages);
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
        if (options.worker)
            return runWorker(options);
        return options.serve ? runServe(options) : runBatch(options);
    } catch (const SetupError& e) {
        printError(e.message);
        return kExitUsage;
    } catch (const std::exception& e) {
        printError(e.what());
        return kExitUsage;
    }
}

} // namespace app
