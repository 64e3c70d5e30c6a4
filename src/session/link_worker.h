#pragma once

// A link that runs while others do: its site step and output step run on a thread of its own,
// with that thread's event loop, on a page of its own in the batch's browser. Its waits nest
// only with its own, so a slow link never holds another one. What it tells (its lines, its
// status, its end) is posted to the batch's thread, in the order it happened.

#include "download/item_download.h"
#include "session/browser_session.h"
#include "session/run_options.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace session {

class SessionLinkSteps;

// One link handed to a worker, with what the batch's thread read for it.
struct LinkJob
{
    int r = 0;
    std::string link;
    download::DownloadOptions options; // adjusted by the front end already
    bool testMode = false;
    std::string logDir;
};

// What became of the link's steps.
struct LinkRun
{
    download::ItemResult saved;
    std::vector<std::string> failures; // the failure lines of the steps, in order
    std::string error;                 // what a step raised; empty when both ran to their end
    bool interrupted = false;
    int refusal = 0;          // the status the site refused the link with; 0 when it did not
    std::string saveroompath; // the save folder after the output step (it may replace it)
};

// Called on the batch's thread.
class LinkListener
{
public:
    virtual ~LinkListener() = default;
    virtual void linkLine(int r, const std::string& line) = 0;
    virtual void linkStatus(int r, const std::string& text) = 0;
    virtual void linkPage(int r, const std::string& url) = 0;
    // The link's transfers so far (all of an item's files together): their announced length
    // and the bytes that came; `ended` once they are over.
    virtual void linkTransfer(int r, std::int64_t announced, std::int64_t soFar, bool ended) = 0;
    virtual void linkDone(int r, LinkRun run) = 0;
};

class LinkWorker : public QThread
{
public:
    // `home` lives on the batch's thread; the listener is called there. `stop` ends the
    // worker's link where it is (the program's end).
    LinkWorker(BrowserSession& owner, const RunOptions& options, QObject& home,
               LinkListener& listener, const std::atomic<bool>& stop);
    ~LinkWorker() override; // ends the thread's loop and its page, and waits for both
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    // Runs the link on the worker's thread; the listener hears linkDone once it is over.
    void runLink(LinkJob job);
    bool busy() const { return m_busy; }
    // Makes the worker's waits look at their conditions again (after `stop` was set).
    void wake();

protected:
    void run() override;

private:
    class Relay;
    void work(const LinkJob& job);
    void post(std::function<void()> call);

    BrowserSession& m_owner;
    const RunOptions& m_options;
    QObject& m_home;
    LinkListener& m_listener;
    const std::atomic<bool>& m_stop;
    bool m_busy = false; // on the batch's thread

    std::mutex m_mutex;
    std::condition_variable m_ready;
    QObject* m_context = nullptr; // on the worker's thread while its loop runs
    SessionLinkSteps* m_steps = nullptr;
};

} // namespace session
