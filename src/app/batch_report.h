#pragma once

// What the command line tells while it runs: the progress lines (or a progress bar on a
// terminal) on the standard error stream, and one result line per link on the standard
// output, as text or as a JSON object.

#include "app/headless_session.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace app {

struct SavedFile
{
    std::string kind; // "video", "audio", "cover", "picture" (an image post's pictures and clips)
    std::string path;
    std::int64_t bytes = 0;
};

struct LinkResult
{
    std::string link;
    std::string site;   // the site key; empty for a link of no supported site
    std::string status; // "done", "failed", "skipped", "interrupted"
    std::string title;
    std::string folder;
    std::vector<SavedFile> files;
    std::vector<std::string> failures; // the reasons, in the log's words
};

// The JSON line of a result (without the line end).
std::string resultJson(const LinkResult& result);
// The text line of a result (without the line end).
std::string resultText(const LinkResult& result);

class BatchReport : public LinkLog
{
public:
    BatchReport(int total, bool json, bool terminal, std::FILE* progress, std::FILE* results);

    // The link at position `r` (from 1) begins.
    void beginLink(int r, const std::string& link);
    // A line of the run that belongs to no link (the pause, the summary).
    void note(const std::string& text);
    // Failure lines of the current link so far.
    const std::vector<std::string>& failureLines() const { return m_failures; }
    void result(const LinkResult& result);

    void line(const std::string& text) override;
    void status(const std::string& text) override;
    void transfer(std::int64_t soFar, std::int64_t total) override;

private:
    void clearBar();
    void drawBar();
    std::string prefix() const;

    int m_total;
    bool m_json;
    bool m_terminal;
    std::FILE* m_progress;
    std::FILE* m_results;
    int m_position = 0;
    std::string m_status;
    std::vector<std::string> m_failures;
    std::int64_t m_soFar = 0;
    std::int64_t m_size = 0;
    bool m_barShown = false;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace app
