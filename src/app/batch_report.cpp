#include "app/batch_report.h"

#include "download/file_fetcher.h"

#include <nlohmann/json.hpp>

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

std::string resultJson(const LinkResult& result)
{
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const SavedFile& file : result.files)
        files.push_back({{"kind", file.kind}, {"path", file.path}, {"bytes", file.bytes}});
    const nlohmann::ordered_json line = {
        {"link", result.link},         {"site", result.site},     {"status", result.status},
        {"title", result.title},       {"folder", result.folder}, {"files", files},
        {"failures", result.failures},
    };
    // A title of bytes that are no UTF-8 is written with replacement characters.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string resultText(const LinkResult& result)
{
    if (result.status == "skipped")
        return "跳过 " + result.link + "（已下载）";
    if (result.status == "interrupted")
        return "中断 " + result.link;
    std::string text = (result.status == "done" ? "完成 " : "失败 ") + result.link;
    if (!result.title.empty())
        text += " " + result.title;
    text += "（" + std::to_string(result.files.size()) + "个文件）";
    for (std::size_t i = 0; i < result.failures.size(); ++i)
        text += (i == 0 ? "：" : "；") + result.failures[i];
    return text;
}

BatchReport::BatchReport(int total, bool json, bool terminal, std::FILE* progress,
                         std::FILE* results)
    : m_total(total), m_json(json), m_terminal(terminal), m_progress(progress), m_results(results)
{
}

std::string BatchReport::prefix() const
{
    return "[" + std::to_string(m_position) + "/" + std::to_string(m_total) + "] ";
}

void BatchReport::beginLink(int r, const std::string& link)
{
    m_position = r;
    m_status.clear();
    m_failures.clear();
    m_soFar = m_size = 0;
    line(link);
}

void BatchReport::note(const std::string& text)
{
    clearBar();
    write(m_progress, text + "\n");
}

void BatchReport::line(const std::string& text)
{
    // The window's log words: every line telling of a failure carries "失败".
    if (text.find("失败") != std::string::npos)
        m_failures.push_back(text);
    clearBar();
    write(m_progress, prefix() + text + "\n");
    drawBar();
}

void BatchReport::status(const std::string& text)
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

void BatchReport::result(const LinkResult& result)
{
    clearBar();
    write(m_results, (m_json ? resultJson(result) : resultText(result)) + "\n");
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
    std::string bar = "\r\033[K" + prefix() + "[" + std::string(filled, '#') +
                      std::string(kBarWidth - filled, '-') + "] ";
    if (m_size > 0)
        bar += download::progressPercentText(m_soFar, m_size) + " ";
    bar += firstCharacters(m_status, 24);
    write(m_progress, bar);
    m_barShown = true;
}

} // namespace app
