#pragma once

// What the command line tells while it runs: the progress lines (or a progress bar on a
// terminal) on the standard error stream, and one result line per link on the standard
// output, as text or as a JSON object.

#include "session/batch_run.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace app {

// The text line of a result (without the line end).
std::string resultText(const session::LinkResult& result);

// What the run shows while it goes: the report lines, the transfer bar, the result lines and
// the summary; the interrupt signals end it.
class BatchReport : public session::BatchHost
{
public:
    BatchReport(int total, bool json, bool terminal, std::FILE* progress, std::FILE* results,
                const session::RunOptions& options);

    // A line of the run that belongs to no link (the pause, the summary).
    void note(const std::string& text);
    void result(const session::LinkResult& result);
    // The link in progress, empty between links.
    const std::string& currentLink() const { return m_current; }

    void appendLog(const std::string& line) override;
    void linkLog(int r, const std::string& line) override;
    void showStatus(const std::string& text) override;
    bool testMode() override { return m_testMode; }
    std::string logDir() override { return m_logDir; }
    bool interrupted() override;
    void linkStarted(int r, const std::string& link) override;
    download::FetchEvents transferEvents() override;
    void pause(int seconds) override;
    void linkFinished(int r, const session::LinkResult& result) override;
    // Each item of a list has a result line of its own, naming its list.
    void itemFinished(const std::string& listLink, const session::LinkResult& item) override;
    void batchEnded(const download::BatchTally& tally, session::BatchEnd end) override;

private:
    void transfer(std::int64_t soFar, std::int64_t total);
    void clearBar();
    void drawBar();
    std::string prefix(int r) const;

    int m_total;
    bool m_json;
    bool m_terminal;
    std::FILE* m_progress;
    std::FILE* m_results;
    int m_position = 0;
    std::string m_status;
    bool m_testMode;
    std::string m_logDir;
    std::string m_current;
    std::int64_t m_soFar = 0;
    std::int64_t m_size = 0;
    bool m_barShown = false;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace app
