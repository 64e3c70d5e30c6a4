#include "app/batch_report.h"

#include "download/batch_driver.h"
#include "download/file_fetcher.h"
#include "session/waits.h"

#include <QCoreApplication>

namespace app {

namespace {

constexpr int kBarWidth = 24;
constexpr auto kBarInterval = std::chrono::milliseconds(100);

void write(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Cuts a UTF-8 text to at most `count` characters.
std::string firstCharacters(const std::string& text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t n = 0; i < text.size() && n < count; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

} // namespace

std::string resultText(const session::LinkResult& result)
{
    if (result.outcome == session::LinkOutcome::Skipped)
        return "跳过 " + result.link + "（已下载）";
    if (result.outcome == session::LinkOutcome::Interrupted)
        return "中断 " + result.link;
    std::string text =
        (result.outcome == session::LinkOutcome::Done ? "完成 " : "失败 ") + result.link;
    if (!result.title.empty())
        text += " " + result.title;
    text += "（" + std::to_string(result.files.size()) + "个文件）";
    for (std::size_t i = 0; i < result.failures.size(); ++i)
        text += (i == 0 ? "：" : "；") + result.failures[i];
    return text;
}

BatchReport::BatchReport(int total, bool json, bool terminal, std::FILE* progress,
                         std::FILE* results, const session::RunOptions& options)
    : m_total(total), m_json(json), m_terminal(terminal), m_progress(progress), m_results(results),
      m_testMode(options.testMode), m_logDir(options.logDir)
{
}

std::string BatchReport::prefix(int r) const
{
    return "[" + std::to_string(r) + "/" + std::to_string(m_total) + "] ";
}

void BatchReport::linkStarted(int r, const std::string& link)
{
    m_position = r;
    m_current = link;
    m_status.clear();
    m_soFar = m_size = 0;
    appendLog(link);
}

bool BatchReport::interrupted()
{
    return session::interruptSignal() != 0;
}

download::FetchEvents BatchReport::transferEvents()
{
    download::FetchEvents events;
    // The item's files together: their announced sizes and the bytes so far.
    events.onBegin = [this](std::int64_t announced) { transfer(m_soFar, announced); };
    events.onProgress = [this](std::int64_t soFar) { transfer(soFar, m_size); };
    events.onIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    // An interrupted transfer ends at once and takes its temporary file along; the item's
    // other parts end with it.
    events.cancelRequested = [this] { return interrupted(); };
    return events;
}

void BatchReport::pause(int seconds)
{
    note(download::countdownText(seconds) + "秒后继续运行");
    BatchHost::pause(seconds);
}

void BatchReport::linkFinished(int position, const session::LinkResult& r)
{
    switch (r.outcome) {
    case session::LinkOutcome::Done:
        linkLog(position, "下载完成");
        break;
    case session::LinkOutcome::Failed:
        linkLog(position, "下载失败");
        break;
    case session::LinkOutcome::Unsupported:
        linkLog(position, "不支持的网站地址");
        break;
    case session::LinkOutcome::Skipped:
    case session::LinkOutcome::Interrupted:
        break;
    }
    m_current.clear();
    result(r);
}

void BatchReport::itemFinished(const std::string&, const session::LinkResult& item)
{
    result(item);
}

void BatchReport::batchEnded(const download::BatchTally& tally, session::BatchEnd end)
{
    if (end == session::BatchEnd::Interrupted) {
        note("已停止");
        return;
    }
    for (const std::string& line : download::batchSummaryLines(tally))
        note(line);
}

void BatchReport::note(const std::string& text)
{
    clearBar();
    write(m_progress, text + "\n");
}

void BatchReport::appendLog(const std::string& text)
{
    linkLog(m_position, text);
}

void BatchReport::linkLog(int r, const std::string& text)
{
    clearBar();
    write(m_progress, prefix(r) + text + "\n");
    drawBar();
}

void BatchReport::showStatus(const std::string& text)
{
    m_status = text;
    drawBar();
}

void BatchReport::transfer(std::int64_t soFar, std::int64_t total)
{
    m_soFar = soFar;
    m_size = total;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw >= kBarInterval || (total > 0 && soFar >= total))
        drawBar();
}

void BatchReport::result(const session::LinkResult& result)
{
    clearBar();
    write(m_results, (m_json ? session::resultJson(result) : resultText(result)) + "\n");
}

void BatchReport::clearBar()
{
    if (!m_barShown)
        return;
    write(m_progress, "\r\033[K");
    m_barShown = false;
}

void BatchReport::drawBar()
{
    if (!m_terminal || m_position == 0)
        return;
    m_lastDraw = std::chrono::steady_clock::now();
    const int filled =
        m_size > 0
            ? static_cast<int>(std::min<std::int64_t>(m_soFar * kBarWidth / m_size, kBarWidth))
            : 0;
    std::string bar = "\r\033[K" + prefix(m_position) + "[" + std::string(filled, '#') +
                      std::string(kBarWidth - filled, '-') + "] ";
    if (m_size > 0)
        bar += download::progressPercentText(m_soFar, m_size) + " ";
    bar += firstCharacters(m_status, 24);
    write(m_progress, bar);
    m_barShown = true;
}

} // namespace app
