// The main window's batch run over the link box: start and stop, the per-link site step and
// output step, the batch progress, the pause between links, removal of finished links, and
// the saved list and folder at the end.

#include "gui/main_window/Unit_main.h"

#include "base/myfuns.h"
#include "download/batch_driver.h"
#include "download/item_download.h"
#include "gui/Unit_gaoji.h"
#include "gui/flat_button_ui.h"
#include "gui/qt_text.h"
#include "gui/shutdown.h"
#include "platform/shell.h"
#include "resolve/site_classification.h"
#include "session/batch_run.h"
#include "session/waits.h"
#include "settings/app_globals.h"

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
#include <set>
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

bool removalChecked()
{
    return Form_gaoji && Form_gaoji->batchDeleteChecked();
}

bool autoOpenChecked()
{
    return Form_gaoji && Form_gaoji->autoOpenChecked();
}

} // namespace

// The batch on the window: its log, progress bars, countdown, check boxes, link box and stop
// button.
class TForm_main::WindowBatchHost : public session::BatchHost
{
public:
    WindowBatchHost(TForm_main& form, int total) : m_form(form), m_total(total) {}

    void appendLog(const std::string& line) override { m_form.appendLog(qs(line)); }
    void showStatus(const std::string& text) override { m_form.label_ing->setText(qs(text)); }
    bool testMode() override { return Form_gaoji && Form_gaoji->testModeChecked(); }
    std::string logDir() override { return LogDir; }
    // A closing program does not go on with the link (no dumps, no history row).
    bool interrupted() override { return gui::shutdownRequested(); }

    void linkStarted(int r, const std::string& link) override
    {
        CurrentLink = link;
        m_form.LinkTransfersStopped = false;
        // Pages' popups are not followed while a link runs.
        if (resolve::siteOfKey(SiteKeyOf(link)))
            m_running.insert(r);
        LinkInProgress = !m_running.empty();
    }
    void adjustItemOptions(download::DownloadOptions& options) override
    {
        m_form.applyItemBoxes(options);
    }
    download::FetchEvents transferEvents() override { return m_form.mediaEvents(); }
    void showPage(const std::string& url) override { m_form.gotourl(url); }
    void pause(int seconds) override { m_form.batchPause(seconds); }
    bool stopRequested() override { return StopRequested; }

    void linkFinished(int r, const session::LinkResult& result) override
    {
        m_running.erase(r);
        LinkInProgress = !m_running.empty();
        switch (result.outcome) {
        case session::LinkOutcome::Done:
        case session::LinkOutcome::Failed:
            if (result.stepsRan) {
                ItemFolder = result.folder;
                CurrentTitle = result.title;
                appendLog("第" + std::to_string(r) + "个下载完成");
            } else {
                appendLog("第" + std::to_string(r) + "个下载失败");
            }
            // Only a link whose every part was saved leaves the box, so the rest can be run
            // again.
            if (result.outcome == session::LinkOutcome::Done && removalChecked())
                m_form.removeLinkFromBox(result.link);
            break;
        case session::LinkOutcome::Skipped:
            if (removalChecked())
                m_form.removeLinkFromBox(result.link);
            break;
        case session::LinkOutcome::Unsupported:
        case session::LinkOutcome::Interrupted:
            break;
        }
        // A listed list was counted by its items.
        if (m_listed.erase(result.link) == 0)
            ++m_done;
        m_form.batchLinkFinished(m_done, m_total);
    }
    // A list counts in 总进度 as its items: the total grows by them once it is listed.
    void listListed(const std::string& listLink, int count) override
    {
        m_listed.insert(listLink);
        m_total += count - 1;
        m_form.ProgressBar2->setRange(0, m_total);
    }
    void itemFinished(const std::string&, const session::LinkResult&) override
    {
        m_form.batchLinkFinished(++m_done, m_total);
    }
    void batchEnded(const download::BatchTally& tally, session::BatchEnd end) override
    {
        m_form.endBatch(tally, end != session::BatchEnd::Finished);
    }

private:
    TForm_main& m_form;
    int m_total;
    int m_done = 0; // links and list items finished
    std::set<std::string> m_listed;
    std::set<int> m_running; // the positions of the links of a site that run now
};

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
        session::RunOptions options = runOptions();
        if (const std::string fault = session::runFault(options); !fault.empty()) {
            appendLog(qs(fault));
            return;
        }
        mystart();
        set_used();
        const int total = getpronums();
        appendLog(QStringLiteral("总数量：") + QString::number(total));
        ProgressBar2->setRange(0, total);
        if (batch.hasUnsupported)
            appendLog(QStringLiteral("下载地址中有不支持的网站地址！请确认"));

        WindowBatchHost host(*this, total);
        session::BatchRun run(*m_session, host, std::move(options));
        const session::BatchSummary summary = run.run(batch.links);
        if (summary.end == session::BatchEnd::Finished && autoOpenChecked() &&
            !summary.lastFolder.empty())
            platform::openFolderInFileManager(summary.lastFolder);
    } catch (const std::exception& e) {
        mystop();
        QMessageBox::critical(this, QApplication::applicationDisplayName(), qs(e.what()));
    }
}

void TForm_main::batchLinkFinished(int finished, int total)
{
    ProgressBar2->setValue(finished);
    const QString percent = qs(download::batchPercentText(finished, total));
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
    // The countdown's last tick stops the timer; the stop button or the close ends it sooner.
    delaysUntil((seconds + 1) * 1000, [this] {
        return !Timer2->isActive() || StopRequested || gui::shutdownRequested();
    });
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
