#include "session/run_options.h"

#include "base/myfuns.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cstdlib>

namespace session {

namespace {

bool on(int value)
{
    return value == 1;
}

std::string environmentText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

RunEnvironment processEnvironment()
{
    RunEnvironment environment;
    environment.browserArgs = environmentText("VIDHARBOR_BROWSER_ARGS");
    environment.browserProgram = environmentText("VIDHARBOR_BROWSER");
    environment.runningAsRoot = browser::runningAsRoot();
    return environment;
}

download::LayoutOptions layoutOptionsFrom(const settings::Snapshot& v)
{
    download::LayoutOptions o;
    o.saveroompath = v.text("saveroompath");
    o.issitesave = on(v.number("issitesave"));
    o.isdatesave = on(v.number("isdatesave"));
    o.datetype = v.text("datetype");
    o.isddfolder = on(v.number("isddfolder"));
    o.isvideoid = on(v.number("isvideoid"));
    o.isvideoidstr = v.text("isvideoidstr");
    o.isautobh = on(v.number("isautobh"));
    o.isautobhpre = on(v.number("isautobhpre"));
    o.autobh = v.text("autobh");
    o.isautofolder = on(v.number("isautofolder"));
    return o;
}

RunOptions runOptionsFrom(const settings::Snapshot& v, const RunPaths& paths,
                          const RunEnvironment& environment)
{
    RunOptions o;
    download::DownloadOptions& d = o.download;
    d.layout = layoutOptionsFrom(v);
    d.appDir = paths.appDir;
    d.historyDbFile = paths.historyDbFile;
    d.audio = v.number("isaudio") != 0;
    d.cover = v.number("iscover") != 0;
    d.failAlert = v.number("isfailert") != 0;
    d.shortcut = on(v.number("isshoturl"));
    d.smallCoverBytes = on(v.number("isglsmall"))
                            ? std::max(base::toIntDef(base::trim(v.text("glsmall")), 0), 0)
                            : 0;
    d.history = on(v.number("ishistory"));

    o.proxy = settings::readProxy(v.text("proxy"));
    o.fetch.proxy = o.proxy.address;

    if (o.proxy.usable()) {
        o.browser.executable = browser::findBrowser(
            paths.appDir,
            environment.browserProgram.empty() ? nullptr : environment.browserProgram.c_str());
        o.browser.launch.proxy = o.proxy.address;
    }
    o.browser.launch.appDir = paths.appDir;
    o.browser.launch.extraArgs = environment.browserArgs;
    o.browser.launch.noSandbox = environment.runningAsRoot;

    o.logDir = paths.logDir;
    o.interval = v.number("cjtime");
    o.jitter = on(v.number("isjitter"));
    o.skipDone = on(v.number("isskipdone"));
    o.removeFinished = on(v.number("isbatchdel"));
    o.autoOpen = on(v.number("isautoopen"));
    o.testMode = on(v.number("istest"));
    o.fixedWait = on(v.number("isfixedwait"));
    o.videoQuality = resolve::videoQualityFromSetting(v.number("videoquality"));
    o.parallel = std::clamp(v.number("parallel"), 1, kMostParallel);
    o.listLimit = std::max(0, v.number("listlimit"));
    // The advanced window saves no other text; one written by hand lists everything.
    o.listSince = listSinceOf(v.text("listsince")).value_or(0);
    return o;
}

download::FetchOptions linkFetchOptions(const RunOptions& options, bool testMode,
                                        const std::string& logDir)
{
    download::FetchOptions fetch = options.fetch;
    if (testMode)
        fetch.errorLogDir = logDir;
    return fetch;
}

std::size_t transfersPerItem(int parallel)
{
    const std::size_t links = static_cast<std::size_t>(std::max(parallel, 1));
    return std::clamp<std::size_t>(download::kMostTransfersInAll / links, 1,
                                   download::kMostTransfersPerItem);
}

std::optional<std::int64_t> listSinceOf(const std::string& text)
{
    if (text.empty())
        return 0;
    const QDate day = QDate::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid() || text.size() != 10)
        return std::nullopt;
    return day.startOfDay().toSecsSinceEpoch();
}

std::string runFault(const RunOptions& options)
{
    return options.proxy.fault;
}

} // namespace session
