#pragma once

// cpp-httplib servers on 127.0.0.1, on an ephemeral port, running on their own thread for
// the life of the object.

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

class LoopbackServer
{
public:
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server, bool tls = false)
        : m_server(std::move(server)), m_scheme(tls ? "https" : "http")
    {
        if (!m_server->is_valid())
            throw std::runtime_error("fixture server could not be set up");
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("fixture server could not bind");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() before the accept loop runs would be lost and the thread never end.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_server->is_running() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer()
    {
        released = true;
        m_server->stop();
        m_thread.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *m_server; }
    int port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Waits (in small steps, so the server can stop) until released or `limit` passes.
    void hold(std::chrono::milliseconds limit) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!released && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::atomic<bool> released{false};

private:
    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme;
    int m_port = 0;
    std::thread m_thread;
};

inline std::unique_ptr<LoopbackServer> makeHttpServer()
{
    return std::make_unique<LoopbackServer>(std::make_unique<httplib::Server>());
}

inline std::unique_ptr<LoopbackServer> makeHttpsServer(const std::string& cert,
                                                       const std::string& key)
{
    return std::make_unique<LoopbackServer>(
        std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), true);
}
