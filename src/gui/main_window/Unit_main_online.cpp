// The main window's online services: the start-up check against the maker's service, the
// advertising entry, the updater refresh, the runtime provisioning and remote assistance.

#include "gui/main_window/Unit_main_online.h"

#include "base/myfuns.h"
#include "base/program_files.h"
#include "base/service_config.h"
#include "download/file_fetcher.h"
#include "gui/Unit_down.h"
#include "gui/flat_button_ui.h"
#include "gui/main_window/Unit_main.h"
#include "gui/qt_text.h"
#include "gui/shutdown.h"
#include "gui/toast_ui.h"
#include "gui/window_place.h"
#include "net/signature_fetch.h"
#include "online/downloads.h"
#include "online/provisioning.h"
#include "online/remote_tool.h"
#include "online/server_get.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/utf8_path.h"
#include "session/run_options.h"
#include "session/waits.h"
#include "settings/app_globals.h"
#include "settings/settings.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

using namespace online;

namespace main_window {

namespace {

std::optional<UpdateInfo> g_info;
std::function<void()> g_endHook;
std::function<void()> g_restartHook;
std::unique_ptr<RuntimeProvisioner> g_provisioner;

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::pathFromUtf8(path), ec);
}

void processEvents()
{
    QCoreApplication::processEvents();
}

void showMessage(QWidget* parent, const QString& text)
{
    QMessageBox::information(parent, QStringLiteral("Vidharbor"), text);
}

bool confirm(QWidget* parent, const QString& text)
{
    return QMessageBox::question(parent, QStringLiteral("友情提示"), text,
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void endInstance()
{
    if (g_endHook) {
        g_endHook();
        return;
    }
    if (Form_main != nullptr && Form_main->TrayIcon != nullptr)
        Form_main->TrayIcon->hide();
    std::fflush(nullptr);
    std::_Exit(0);
}

void restartInstance()
{
    if (g_restartHook) {
        g_restartHook();
        return;
    }
    platform::startDetached(platform::executablePath(), {}, {});
}

// The service requests go through the proxy of the run's options, read as a batch reads it.
// With an unusable value none is made, and `tell` gets the reason, rather than one going out
// directly.
std::optional<std::string> serviceProxy(const session::RunOptions& run,
                                        const std::function<void(const QString&)>& tell)
{
    if (!run.proxy.usable()) {
        tell(qs(run.proxy.fault));
        return std::nullopt;
    }
    return run.fetch.proxy;
}

RuntimeProvisioner& provisioner()
{
    if (!g_provisioner) {
        ProvisioningHooks hooks;
        hooks.toast = [](const std::string& text, int seconds) {
            ShowToast(text, seconds, Form_main);
        };
        hooks.downupdate = [](const std::string& url, const std::string& file) {
            if (Form_main != nullptr)
                Form_main->downupdate(url, file);
        };
        hooks.delays = [](int ms) { delays(ms); };
        hooks.cancelled = gui::shutdownRequested;
        hooks.restart = restartInstance;
        hooks.quit = endInstance;
        g_provisioner = std::make_unique<RuntimeProvisioner>(std::move(hooks));
    }
    return *g_provisioner;
}

} // namespace

void setInstanceEndHook(std::function<void()> hook)
{
    g_endHook = std::move(hook);
    g_provisioner.reset();
}

void setRestartHook(std::function<void()> hook)
{
    g_restartHook = std::move(hook);
    g_provisioner.reset();
}

const std::optional<UpdateInfo>& keptUpdateInfo()
{
    return g_info;
}

} // namespace main_window

using namespace main_window;

void TForm_main::check_update()
{
    g_info.reset();
    const auto through = serviceProxy(runOptions(), [this](const QString& t) { appendLog(t); });
    if (!through)
        return;
    const std::string body = ServerGet(base::indexJsonUrl(base::service()), MachineId,
                                       processEvents, *through, gui::shutdownRequested);
    std::optional<UpdateInfo> info = parseUpdateAnswer(body);
    if (!info)
        return;
    g_info = std::move(info);

    if (offersUpdate(*g_info, LocalMainVersion)) {
        QMessageBox offer(QMessageBox::Information, QStringLiteral("在线升级提示"),
                          qs(updateOfferText(*g_info)), QMessageBox::Ok, this);
        offer.exec();
        const std::string updater = AppDir + base::kUpdaterFileName;
        if (!fileExists(updater)) {
            showMessage(this, QStringLiteral("升级程序不存在，请先下载升级程序"));
            return;
        }
        platform::startDetached(updater, {}, AppDir);
        m_terminating = true;
        return;
    }
    static_gonggao->setText(qs(g_info->gonggao));
}

void TForm_main::addAdsMenuEntry()
{
    if (!g_info || g_info->isads != 1)
        return;
    // A colour that is not six hex digits draws like the menu's other entries.
    const std::optional<std::uint32_t> colour = adsColor(g_info->adscolor);
    const QColor pen =
        colour ? gui::colorFromValue(*colour) : MainMenu1->palette().color(QPalette::ButtonText);
    AdsMenuItem = appendMenuEntry(qs(g_info->adsstr), pen, g_info->adssize);
    connect(AdsMenuItem, &QAction::triggered, this, &TForm_main::AdsClick);
}

void TForm_main::AdsClick()
{
    // Only web addresses from the service are handed to the shell.
    if (g_info && isOpenableAdsUrl(g_info->adsurl))
        platform::openWithShell(g_info->adsurl);
}

std::string TForm_main::firstUseText() const
{
    return g_info ? g_info->firsturl : std::string();
}

std::string TForm_main::developerText() const
{
    return g_info ? g_info->copyright : std::string();
}

void TForm_main::updaterRefreshCheck()
{
    if (!g_info || !updaterIsStale(*g_info, GetFileVersionText(AppDir + base::kUpdaterFileName)))
        return;
    // A fetched updater could never be verified: say so once, and leave the running one be.
    if (base::service().PublisherKey.empty()) {
        static bool told = false;
        if (!told)
            toast(QString::fromUtf8(base::kNoPublisherKeyText), 3);
        told = true;
        return;
    }
    EndProcess(base::kUpdaterFileName);
    Timer_update->start();
}

void TForm_main::Timer_updateTimer()
{
    Timer_update->stop();
    // A showing of the window during the transfer may arm the timer again; one fetch at a time.
    static bool fetching = false;
    if (fetching || !g_info || g_info->downupdateurl.empty() ||
        base::service().PublisherKey.empty())
        return;
    fetching = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{fetching};
    const std::string url = g_info->downupdateurl;
    const auto through = serviceProxy(runOptions(), [this](const QString& t) { toast(t, 3); });
    if (!through)
        return;
    const std::string fetched = AppDir + base::kUpdaterFileName + ".download";
    downupdate(url, fetched);
    if (gui::shutdownRequested() || !fileExists(fetched))
        return;
    // An older updater never replaces a newer one, signed or not.
    const std::string installed = AppDir + base::kUpdaterFileName;
    if (platform::versionGoesDown(platform::parseVersionText(platform::fileVersionText(fetched)),
                                  installed)) {
        std::error_code ec;
        std::filesystem::remove(platform::pathFromUtf8(fetched), ec);
        toast(QStringLiteral("升级程序版本低于已安装的版本，已丢弃下载的文件"), 3);
        return;
    }
    // The fetched updater replaces the installed one only under the publisher's signature
    // for the updater's own name and version.
    const std::string signature =
        net::fetchSignature(url, processEvents, gui::shutdownRequested, *through);
    if (gui::shutdownRequested()) {
        std::error_code ec;
        std::filesystem::remove(platform::pathFromUtf8(fetched), ec);
        return;
    }
    const base::InstallResult result =
        installVerified(fetched, signature, base::service().PublisherKey, base::kUpdaterFileName,
                        g_info->updateversion, installed);
    if (result.status == base::InstallStatus::Refused)
        toast(QStringLiteral("升级程序校验失败，已丢弃下载的文件"), 3);
    else if (result.status == base::InstallStatus::WriteFailed)
        toast(QStringLiteral("升级程序安装失败，无法替换原有的升级程序"), 3);
}

void TForm_main::downupdate(const std::string& picurl, const std::string& fname)
{
    const auto through = serviceProxy(runOptions(), [this](const QString& t) { toast(t, 3); });
    if (!through)
        return;
    net::Request request = componentRequest(picurl);
    request.proxy = *through;
    request.onBegin = [this](std::int64_t announced) {
        ShowToast(QStringLiteral("组件加载(00.00%)"), 100, this);
        TransferTotal = announced;
    };
    request.onProgress = [](std::int64_t soFar) {
        // Only the text changes: the strip keeps the size, place and time of the begin text.
        if (const auto text = componentProgressText(soFar, TransferTotal)) {
            if (ToastPanel* strip = ToastPanel::instance())
                strip->setText(qs(*text));
        }
    };
    request.onEnd = [this] { ShowToast(QStringLiteral("组件加载完成(100.00%)"), 3, this); };
    request.onIdle = processEvents;
    // The program's close request ends the transfer; the partial file is removed.
    request.cancelRequested = gui::shutdownRequested;
    downloadToFile(std::move(request), fname);
}

bool TForm_main::downbrowser()
{
    if (BrowserRuntimePresent)
        return true;
    try {
        // A provisioning ended by the close request returns here without a successor.
        provisioner().run(
            false, {AppDir, base::service().DownloadHost, base::service().RuntimeDigests.archive});
    } catch (const ProvisioningError& e) {
        QMessageBox::critical(this, QStringLiteral("Vidharbor"), QString::fromUtf8(e.what()));
    }
    return false;
}

void TForm_main::N12Click()
{
    const std::string updater = AppDir + base::kUpdaterFileName;
    if (!fileExists(updater)) {
        toast(QStringLiteral("升级文件不存在,请确认"));
        return;
    }
    platform::startDetached(updater, {}, AppDir);
    // The updater ends running downloaders anyway; closing ours first lets the browser
    // write its cookies.
    postMainMessage(MainMessage::CloseRequest);
}

void TForm_main::N14Click()
{
    const auto through = serviceProxy(runOptions(), [this](const QString& t) { toast(t); });
    if (!through)
        return;
    const std::string body = ServerGet(base::indexJsonUrl(base::service()), MachineId,
                                       processEvents, *through, gui::shutdownRequested);
    if (gui::shutdownRequested())
        return;
    const VersionReport report = compareVersions(body, LocalMainVersion, LocalSubVersion);
    if (!report.notice.empty()) {
        toast(qs(report.notice));
        return;
    }
    if (g_info)
        g_info->subversion = report.subversion;
    showMessage(this, qs(report.message));
}

void TForm_main::N10Click()
{
    const QString question = QStringLiteral(
        "即将打开远程协助工具吗，等待几秒，程序启动后，请将设备代码和临时密码发给我们");
    for (const std::string& tool : installedRemoteToolPaths()) {
        if (fileExists(tool)) {
            if (confirm(this, question))
                platform::startDetached(tool, {}, {});
            return;
        }
    }
    const std::string own = AppDir + kRemoteToolFile;
    if (fileExists(own)) {
        if (confirm(this, question))
            platform::startDetached(own, {AppDir}, AppDir);
        return;
    }
    if (!confirm(this, QStringLiteral("您还未下载远程协助工具，系统将下载远程协助工具"))) {
        toast(QStringLiteral("您取消了操作"));
        return;
    }
    const auto through = serviceProxy(runOptions(), [this](const QString& t) { toast(t); });
    if (Form_down == nullptr || !through)
        return;
    Form_down->proxyAddress = *through;
    Form_down->downurl = remoteToolAddress(base::service().RemoteToolUrl, randomMirrorDigit());
    Form_down->downtofilename = own;
    Form_down->setWindowTitle(QStringLiteral("远程协助工具下载(首次运行时会显示此下载窗口)"));
    Form_down->subtitle = "远程协助工具";
    Form_down->isautoopen = true;
    // Frames counted, as the other windows the main window opens; an open one stays put.
    if (!Form_down->isVisible())
        gui::placeCentredOn(Form_down, this);
    Form_down->show();
    Form_down->raise();
}
