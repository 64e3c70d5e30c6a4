// The main window's output step and file fetcher: the window-side glue around the Qt-free
// item download and fetcher.

#include "gui/main_window/Unit_main.h"

#include "download/file_fetcher.h"
#include "download/item_download.h"
#include "gui/Unit_gaoji.h"
#include "gui/shutdown.h"
#include "session/run_options.h"
#include "settings/app_globals.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <climits>
#include <memory>
#include <optional>

std::string ItemFolder;
std::string CurrentTitle;
std::int64_t TransferTotal = 0;

namespace {

constexpr qint64 kProgressIntervalMs = 50;

// QProgressBar counts in int: large transfers are shown in coarser steps.
int barUnits(std::int64_t bytes)
{
    std::int64_t total = TransferTotal;
    int shift = 0;
    while ((total >> shift) > INT_MAX)
        ++shift;
    return static_cast<int>(bytes >> shift);
}

class MainWindowHost : public DownloadHost
{
public:
    explicit MainWindowHost(TForm_main& form) : m_form(form) {}

    void appendLog(const std::string& line) override
    {
        m_form.appendLog(QString::fromStdString(line));
    }
    download::FetchResult fetch(const std::string& url, const std::string& referer,
                                const std::string& path, std::int64_t minimumBytes,
                                download::MediaPart part) override
    {
        return m_form.fetchMedia(url, referer, path, minimumBytes, part);
    }
    std::optional<download::ItemTransfers> transfers() override
    {
        return download::ItemTransfers{m_form.mediaFetchOptions(), m_form.mediaEvents()};
    }
    void showPage(const std::string& url) override { m_form.gotourl(url); }

private:
    TForm_main& m_form;
};

} // namespace

download::ItemResult TForm_main::begindown(const std::string& url, const std::string& title,
                                           const std::string& videoid, const std::string& videourl,
                                           const std::string& musicurl, const std::string& coverurl)
{
    return begindown({url, title, videoid, videourl, musicurl, coverurl});
}

download::ItemResult TForm_main::begindown(const download::DownloadItemValues& item)
{
    download::DownloadOptions options = runOptions().download;
    applyItemBoxes(options);
    MainWindowHost host(*this);
    const download::ItemResult result = download::downloadItem(host, options, item);
    ItemFolder = result.itemFolder;
    CurrentTitle = result.currentTitle;
    return result;
}

bool TForm_main::downpic(const std::string& picurl, const std::string& Referer,
                         const std::string& fname)
{
    return fetchMedia(picurl, Referer, fname, 0, download::MediaPart::Any).ok;
}

void TForm_main::applyItemBoxes(download::DownloadOptions& options) const
{
    options.audio = Check_isaudio->isChecked();
    options.cover = check_iscover->isChecked();
    options.failAlert = CheckBox2->isChecked();
}

download::FetchResult TForm_main::fetchMedia(const std::string& url, const std::string& referer,
                                             const std::string& fname, qint64 minimumBytes,
                                             download::MediaPart part)
{
    download::FetchOptions options = mediaFetchOptions();
    options.minimumBytes = minimumBytes;
    options.part = part;
    return fetchMedia(url, referer, fname, options);
}

download::FetchOptions TForm_main::mediaFetchOptions() const
{
    download::FetchOptions options = runOptions().fetch;
    // The test-mode box is read at the moment of the fetch, not from the stored setting.
    if (Form_gaoji && Form_gaoji->testModeChecked())
        options.errorLogDir = LogDir;
    return options;
}

download::FetchResult TForm_main::fetchMedia(const std::string& url, const std::string& referer,
                                             const std::string& fname,
                                             const download::FetchOptions& options)
{
    return download::fetchFile(url, referer, fname, options, mediaEvents());
}

download::FetchEvents TForm_main::mediaEvents()
{
    download::FetchEvents events;
    // The bar and its texts are redrawn at most every 50 ms (a chunk arrives far more often),
    // and always for the last byte of the announced size.
    auto shown = std::make_shared<QElapsedTimer>();
    events.onBegin = [this, shown](std::int64_t n) {
        shown->invalidate();
        idhttp_beginwork(n);
    };
    events.onProgress = [this, shown](std::int64_t n) {
        if (shown->isValid() && shown->elapsed() < kProgressIntervalMs && n < TransferTotal)
            return;
        shown->start();
        idhttp_onwork(n);
    };
    events.onEnd = [this] { idhttp_endwork(); };
    events.onIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    // "停止运行" pressed while a transfer of the batch runs aborts it and the link's later
    // transfers; one pressed before (during the site step) lets the link finish. The close
    // request aborts every transfer.
    const bool stoppedBefore = StopRequested && !LinkTransfersStopped;
    events.cancelRequested = [this, stoppedBefore] {
        if (BatchRunning && StopRequested && !stoppedBefore)
            LinkTransfersStopped = true;
        return LinkTransfersStopped || gui::shutdownRequested();
    };
    return events;
}

void TForm_main::idhttp_beginwork(qint64 expected)
{
    TransferTotal = expected;
    // A range of 0..0 would turn the bar into a busy indicator; an unknown size shows empty.
    ProgressBar1->setRange(0, std::max(barUnits(expected), 1));
    ProgressBar1->setValue(0);
}

void TForm_main::idhttp_onwork(qint64 countSoFar)
{
    if (TransferTotal == 0)
        return;
    const QString text =
        QString::fromStdString(download::progressPercentText(countSoFar, TransferTotal));
    Label_pro1->setText(text);
    Label_pro2->setText(text);
    ProgressBar1->setValue(std::min(barUnits(countSoFar), ProgressBar1->maximum()));
}

void TForm_main::idhttp_endwork()
{
    ProgressBar1->setValue(barUnits(TransferTotal));
}
