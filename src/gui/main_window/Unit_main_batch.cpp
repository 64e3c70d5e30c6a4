// The main window's batch run over the link box: start and stop, the per-link site step and
// output step, the batch progress, the pause between links, removal of finished links, and
// the saved list and folder at the end.

#include "gui/main_window/Unit_main.h"

#include "base/myfuns.h"
#include "browser/capture_texts.h"
#include "browser/chromium_browser.h"
#include "download/batch_driver.h"
#include "download/item_download.h"
#include "download/output_layout.h"
#include "gui/Unit_gaoji.h"
#include "gui/flat_button_ui.h"
#include "gui/qt_text.h"
#include "gui/shutdown.h"
#include "platform/shell.h"
#include "resolve/site_classification.h"
#include "resolve/site_methods.h"
#include "session/waits.h"
#include "settings/app_globals.h"
#include "settings/settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

bool StopRequested = false;
std::string CurrentLink;
std::atomic<bool> LinkInProgress{false};

namespace {

std::string asciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Counts the page loads of the batch. A source is answered only during a later wait, so the
// last request for one link can arrive while the next link is waiting: a source requested
// before the current load is dropped instead of being read as the new page's.
std::uint64_t LoadGeneration = 0;
// Page sources of the current load taken into PageSourceText.
std::uint64_t PageSourceDeliveries = 0;

// The site steps run on the window: its hidden browser, the capture texts, the status log.
class WindowSiteHost : public SiteMethodHost
{
public:
    explicit WindowSiteHost(TForm_main& form) : m_form(form), m_faults(form.browserFaultMark()) {}

    // A browser that died or got stuck while the link ran is that link's failure; the
    // browser mends itself for the next one.
    // A closing program does not go on with the link (no dumps, no history row), nor does
    // one whose browser failed.
    void afterWait() const
    {
        if (gui::shutdownRequested())
            throw std::runtime_error("已停止");
        throwOnBrowserFault();
    }

    void throwOnBrowserFault() const
    {
        const std::string reason = m_form.browserFaultSince(m_faults);
        if (!reason.empty())
            throw std::runtime_error(reason);
    }

    void loadAddress(const std::string& address) override
    {
        ++LoadGeneration;
        // Out of view: the browser area stays where it is.
        if (m_form.web1)
            m_form.web1->LoadURL(address);
    }
    void wait(int ms) override
    {
        delays(ms);
        afterWait();
    }
    int waitForData(int ms) override
    {
        const std::uint64_t captures = CapturedTextAccepted;
        const std::uint64_t sources = PageSourceDeliveries;
        const int waited = delaysUntil(ms, [this, captures, sources] {
            return CapturedTextAccepted != captures || PageSourceDeliveries != sources ||
                   !m_form.browserFaultSince(m_faults).empty();
        });
        afterWait();
        return waited;
    }
    std::uint64_t pageSourceDeliveries() override { return PageSourceDeliveries; }
    bool fixedWait() override { return isfixedwait == 1; }
    void setCapture(const std::string& pattern, const std::string& marker) override
    {
        CapturePattern = pattern;
        CaptureMarker = marker;
        CapturedText.clear();
    }
    std::string capturedText() override { return CapturedText; }
    void requestPageSource() override
    {
        if (!m_form.web1)
            return;
        const std::uint64_t generation = LoadGeneration;
        // Delivered on the browser's page thread; handed to the window's thread. The text
        // (pages run to megabytes) is moved, not copied, on its way.
        m_form.web1->GetSourceHTML([generation](std::string text) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [generation, text = std::move(text)]() mutable {
                    if (generation != LoadGeneration)
                        return;
                    PageSourceText = std::move(text);
                    ++PageSourceDeliveries;
                },
                Qt::QueuedConnection);
        });
    }
    std::string pageSourceText() override { return PageSourceText; }
    void clearPageSourceText() override { PageSourceText.clear(); }
    void appendLog(const std::string& line) override { m_form.appendLog(qs(line)); }
    void showStatus(const std::string& text) override { m_form.label_ing->setText(qs(text)); }
    bool testMode() override { return Form_gaoji && Form_gaoji->testModeChecked(); }
    std::string logDir() override { return LogDir; }

private:
    TForm_main& m_form;
    const int m_faults;
};

bool removalChecked()
{
    return Form_gaoji && Form_gaoji->batchDeleteChecked();
}

bool autoOpenChecked()
{
    return Form_gaoji && Form_gaoji->autoOpenChecked();
}

} // namespace

void TForm_main::mystart()
{
    but_do->setText(QStringLiteral("正在智能分析"));
    but_do->setEnabled(false);
    but_stop->setEnabled(true);
}

void TForm_main::mystop()
{
    but_do->setText(QStringLiteral("开始下载"));
    but_stop->setText(QStringLiteral("停止运行"));
    but_do->setEnabled(true);
    but_stop->setEnabled(false);
}

void TForm_main::but_stopClick()
{
    StopRequested = true;
    mystop();
}

void TForm_main::but_doClick()
{
    // A start pressed while a stopped batch still unwinds (its waits process the window's
    // events) runs once that batch has ended, never inside it.
    if (BatchRunning) {
        StartAfterBatch = true;
        return;
    }
    struct Running
    {
        TForm_main& form;
        explicit Running(TForm_main& f) : form(f) { form.BatchRunning = true; }
        ~Running()
        {
            form.BatchRunning = false;
            if (form.StartAfterBatch && !gui::shutdownRequested())
                QTimer::singleShot(0, &form, &TForm_main::but_doClick);
            form.StartAfterBatch = false;
        }
    } running(*this);
    // An error before the links are run ends the command here; one raised while a link is
    // processed is that link's failure (processBatchLink).
    try {
        StopRequested = false;
        if (!saveinfo())
            return;
        CnButton6Click();
        const int n = getpronums();
        if (!downbrowser())
            return;
        Memo2->clear();
        if (n < 1) {
            toast(QStringLiteral("请输入视频地址，再操作"), 2);
            return;
        }
        const download::BatchList batch = download::collectBatchList(Memo1Text());
        if (batch.links.empty()) {
            toast(QStringLiteral("请输入最少一个地址下载"), 2);
            return;
        }
        mystart();
        set_used();
        const int total = getpronums();
        appendLog(QStringLiteral("总数量：") + QString::number(total));
        ProgressBar2->setRange(0, total);
        if (batch.hasUnsupported)
            appendLog(QStringLiteral("下载地址中有不支持的网站地址！请确认"));

        std::string lastFolder;
        download::BatchTally tally;
        bool linkDone = false;
        for (std::size_t i = 0; i < batch.links.size(); ++i) {
            const std::string& link = batch.links[i];
            if (SiteKeyOf(link).empty())
                continue;
            if (skipSavedLink(link, static_cast<int>(i) + 1, total, tally))
                continue;
            if (linkDone && cjtime > 0) {
                batchPause(cjtime);
                if (StopRequested) {
                    endBatch(tally, true);
                    return;
                }
            }
            linkDone = true;
            if (!processBatchLink(link, static_cast<int>(i) + 1, total, lastFolder, tally)) {
                endBatch(tally, true);
                return;
            }
        }
        endBatch(tally, false);
        if (autoOpenChecked() && !lastFolder.empty())
            platform::openFolderInFileManager(lastFolder);
    } catch (const std::exception& e) {
        mystop();
        QMessageBox::critical(this, QApplication::applicationDisplayName(), qs(e.what()));
    }
}

download::ItemResult TForm_main::runBatchLink()
{
    const std::string address = LoadAddress(CurrentLink);
    const std::optional<TMyStrSel> site = resolve::siteOfKey(SiteKeyOf(CurrentLink));
    WindowSiteHost host(*this);
    resolve::ItemValues item;
    try {
        item = resolve::runSiteMethod(*site, host, address);
    } catch (const std::exception&) {
        host.throwOnBrowserFault(); // the browser's failure is the cause
        throw;
    }
    host.throwOnBrowserFault();
    return begindown(download::downloadValuesOf(CurrentLink, item));
}

bool TForm_main::processBatchLink(const std::string& link, int r, int total,
                                  std::string& itemFolder, download::BatchTally& tally)
{
    CurrentLink = link;
    LinkTransfersStopped = false;
    if (!resolve::siteOfKey(SiteKeyOf(CurrentLink)))
        return true;

    bool complete = false;
    try {
        struct InProgress
        {
            InProgress() { LinkInProgress = true; }
            ~InProgress() { LinkInProgress = false; }
        } inProgress;
        const download::ItemResult result = runBatchLink();
        itemFolder = ItemFolder;
        tally.filesSaved += result.filesSaved();
        complete = result.complete;
        // Only a link whose every part was saved leaves the box, so the rest can be run again.
        if (removalChecked() && complete)
            removeLinkFromBox(CurrentLink);
        appendLog(QStringLiteral("第") + QString::number(r) + QStringLiteral("个下载完成"));
    } catch (const std::exception& e) {
        appendLog(qs(e.what()));
        appendLog(QStringLiteral("第") + QString::number(r) + QStringLiteral("个下载失败"));
    }
    if (complete) {
        ++tally.done;
    } else {
        ++tally.failed;
        tally.failedLinks.push_back(link);
    }
    batchLinkFinished(r, total);
    return !StopRequested;
}

bool TForm_main::skipSavedLink(const std::string& link, int r, int total,
                               download::BatchTally& tally)
{
    if (isskipdone != 1 || !resolve::siteOfKey(SiteKeyOf(link)))
        return false;
    try {
        if (!download::savedBefore(HistoryDbFile, link))
            return false;
    } catch (const std::exception& e) {
        // Without the history the link cannot be known as saved: it is run, and the reason
        // why it was not passed over is told.
        appendLog(qs(e.what()));
        return false;
    }
    appendLog(QStringLiteral("已下载，跳过"));
    ++tally.done;
    if (removalChecked())
        removeLinkFromBox(link);
    batchLinkFinished(r, total);
    return true;
}

void TForm_main::batchLinkFinished(int r, int total)
{
    ProgressBar2->setValue(r);
    const QString percent = qs(download::batchPercentText(r, total));
    Label_pro3->setText(percent);
    Label_pro4->setText(percent);
    saveLinkBox();
}

void TForm_main::endBatch(const download::BatchTally& tally, bool stopped)
{
    if (stopped)
        appendLog(QStringLiteral("已停止"));
    for (const std::string& line : download::batchSummaryLines(tally))
        appendLog(qs(line));
    saveLinkBox();
    mystop();
}

void TForm_main::saveLinkBox()
{
    if (LinkBoxSaveTimer)
        LinkBoxSaveTimer->stop();
    // The list is a convenience: a file that cannot be written is told in the log, and the
    // box keeps its text.
    try {
        WriteTextFile(Memo1Text(), ConfigDir + "url.txt");
    } catch (const std::exception& e) {
        appendLog(qs(e.what()));
    }
}

void TForm_main::removeLinkFromBox(const std::string& link)
{
    if (link.empty())
        return;
    const std::string wanted = asciiLower(link);
    const QString linkText = QString::fromStdString(link);
    std::vector<QTextBlock> lines;
    QTextDocument* document = Memo1->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Any case folding matches where a–z folding does; only those lines are looked at
        // closely.
        const QString text = block.text();
        if (!text.endsWith(linkText, Qt::CaseInsensitive))
            continue;
        const std::string line = asciiLower(text.toStdString());
        if (line == wanted) {
            lines.push_back(block);
        } else if (line.size() > wanted.size() &&
                   line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0) {
            // The link ends a longer line: the removal on the text joins it to the next line,
            // which only rewriting the whole text gives.
            setMemo1Text(download::removeLinkLines(Memo1Text(), link));
            return;
        }
    }
    if (lines.empty())
        return;
    // Only the removed lines are laid out again, not the whole box.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const QTextBlock& block = *it;
        if (block.next().isValid()) {
            cursor.setPosition(block.position());
            cursor.setPosition(block.next().position(), QTextCursor::KeepAnchor);
        } else {
            // The last line: the line end before it goes with it.
            cursor.setPosition(std::max(block.position() - 1, 0));
            cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        }
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

void TForm_main::batchPause(int seconds)
{
    if (!Timer2) {
        Timer2 = new QTimer(this);
        Timer2->setInterval(1000);
        connect(Timer2, &QTimer::timeout, this, &TForm_main::Timer2Timer);
    }
    Timer2Count = seconds;
    StaticText5->setText(qs(download::countdownText(Timer2Count)));
    Timer2->start();
    while (Timer2->isActive() && !StopRequested)
        delays(50);
    if (Timer2->isActive()) {
        Timer2->stop();
        Timer2Count = 0;
        StaticText5->setText(qs(download::countdownText(Timer2Count)));
    }
}

void TForm_main::Timer2Timer()
{
    if (Timer2Count < 2)
        Timer2->stop();
    --Timer2Count;
    StaticText5->setText(qs(download::countdownText(Timer2Count)));
}
