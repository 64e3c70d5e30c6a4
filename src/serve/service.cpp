#include "serve/service.h"

#include "platform/utf8_path.h"
#include "serve/api_server.h"
#include "serve/task_dispatch.h"
#include "serve/task_runner.h"
#include "serve/task_store.h"
#include "session/browser_session.h"
#include "session/waits.h"

#include <QtNetwork/QHostAddress>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace serve {

namespace {

constexpr std::size_t kTokenFileLimit = 4096;
// An idle service looks at its queue at least this often.
constexpr int kIdleWaitMs = 60000;
// A service on the shared queue looks for results this often.
constexpr int kResultsWaitMs = 250;

struct ListenAddress
{
    QHostAddress address;
    quint16 port = 0;
    std::string shown; // as a browser's address names it
};

ListenAddress listenAddress(const std::string& text)
{
    const std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    bool ok = !port.empty() && port.size() <= 5 &&
              port.find_first_not_of("0123456789") == std::string::npos && std::stoi(port) <= 65535;
    ListenAddress listen;
    listen.address = host == "localhost" ? QHostAddress(QHostAddress::LocalHost)
                                         : QHostAddress(QString::fromStdString(host));
    const bool v6 = listen.address.protocol() == QAbstractSocket::IPv6Protocol;
    ok = ok && !listen.address.isNull() && (v6 == bracketed);
    if (!ok)
        throw ServiceError("--listen 需要 地址:端口，例如 " + std::string(kDefaultListen) + "：" +
                           text);
    listen.port = static_cast<quint16>(std::stoi(port));
    listen.shown = v6 ? "[" + host + "]" : listen.address.toString().toStdString();
    return listen;
}

std::string readToken(const std::string& file)
{
    std::ifstream in(platform::pathFromUtf8(file), std::ios::binary);
    if (!in)
        throw ServiceError("无法读取令牌文件：" + file);
    std::string token(kTokenFileLimit + 1, '\0');
    in.read(token.data(), static_cast<std::streamsize>(token.size()));
    token.resize(static_cast<std::size_t>(in.gcount()));
    if (token.size() > kTokenFileLimit)
        throw ServiceError("令牌文件过大：" + file);
    const auto blank = " \t\r\n";
    token.erase(0, token.find_first_not_of(blank));
    token.erase(token.find_last_not_of(blank) + 1);
    if (token.empty())
        throw ServiceError("令牌文件为空：" + file);
    return token;
}

void printLine(const std::string& text)
{
    const std::string line = "vidharbor: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int runService(const session::RunOptions& options, const ServiceOptions& service)
{
    const ListenAddress listen = listenAddress(service.listen);
    const std::string token = service.tokenFile.empty() ? "" : readToken(service.tokenFile);
    if (token.empty() && !listen.address.isLoopback())
        throw ServiceError("监听非本机地址需要 --token-file：" + service.listen);

    TaskStore store(service.queueFile);
    // What the last process left running starts over at the item it cut short.
    store.requeueRunningItems();

    std::unique_ptr<RedisQueue> shared;
    if (service.queue) {
        shared = std::make_unique<RedisQueue>(*service.queue);
        shared->ensureGroup();
    }

    session::installInterruptHandlers();
    session::BrowserSession browser;
    std::string error;
    if (!shared && !browser.start(options.browser, error)) {
        if (session::interruptSignal() != 0)
            return 128 + session::interruptSignal();
        throw ServiceError(error);
    }

    struct Relay : EventSink
    {
        EventSink* target = nullptr;
        void publish(const std::string& event, const std::string& json) override
        {
            if (target)
                target->publish(event, json);
        }
    } relay;
    TaskRunner runner(store, browser, options, service.root, relay);
    ApiServer api(store, runner, token);
    relay.target = &api;
    if (!api.listenOn(listen.address, listen.port, error))
        throw ServiceError("无法监听 " + service.listen + "：" + error);
    printLine("服务已启动：http://" + listen.shown + ":" + std::to_string(api.port()) + "/");

    if (shared) {
        printLine("任务交给队列：" + service.queue->text);
        TaskDispatch dispatch(store, *shared, runner);
        while (session::interruptSignal() == 0) {
            dispatch.dispatchWaiting();
            dispatch.readResults();
            delaysUntil(kResultsWaitMs, [&] { return api.takeTaskAdded(); });
        }
    }
    while (session::interruptSignal() == 0) {
        if (const std::optional<std::int64_t> next = store.next()) {
            runner.run(*next);
            continue;
        }
        delaysUntil(kIdleWaitMs, [&] { return api.takeTaskAdded(); });
    }
    printLine("已停止");
    return 128 + session::interruptSignal();
}

} // namespace serve
