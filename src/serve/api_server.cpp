#include "serve/api_server.h"

#include "crypto/digest.h"
#include "serve/task_request.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QUrlQuery>
#include <QtHttpServer/QHttpServerRequest>
#include <QtNetwork/QTcpServer>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <utility>

// The page's files are in the library's resources, which the linker keeps only when named.
static void initPageResources()
{
    Q_INIT_RESOURCE(serve);
}

namespace serve {

namespace {

using Json = nlohmann::ordered_json;
using Status = QHttpServerResponder::StatusCode;

// The request line and the head allowed beside the body, while a request arrives.
constexpr qint64 kHeadAllowance = 64 * 1024;
constexpr int kPageSizeLimit = 100;
constexpr int kKeepAliveMs = 15000;
// How long the rest of a request cut off is dropped before its connection is closed.
constexpr int kDropMs = 5000;

std::string dump(const Json& json)
{
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

using Header = std::pair<QByteArray, QByteArray>;

void send(QHttpServerResponder& responder, Status status, const QByteArray& type,
          const QByteArray& body, std::initializer_list<Header> extra = {})
{
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : extra)
        responder.writeHeader(name, value);
    responder.writeBody(body);
    // Out now: a task may run before the event loop comes round again.
    responder.socket()->flush();
}

void sendJson(QHttpServerResponder& responder, Status status, const Json& json)
{
    const std::string text = dump(json);
    send(responder, status, "application/json; charset=utf-8",
         QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

void sendError(QHttpServerResponder& responder, Status status, const std::string& reason)
{
    sendJson(responder, status, {{"error", reason}});
}

// The page's files, served from the program's resources.
bool sendPageFile(QHttpServerResponder& responder, const QString& path)
{
    struct PageFile
    {
        const char* path;
        const char* resource;
        const char* type;
    };
    static constexpr PageFile kFiles[] = {
        {"/", ":/serve/index.html", "text/html; charset=utf-8"},
        {"/app.js", ":/serve/app.js", "text/javascript; charset=utf-8"},
        {"/app.css", ":/serve/app.css", "text/css; charset=utf-8"},
    };
    for (const PageFile& file : kFiles) {
        if (path != QLatin1String(file.path))
            continue;
        QFile resource(QString::fromLatin1(file.resource));
        if (!resource.open(QIODevice::ReadOnly))
            return false;
        send(responder, Status::Ok, file.type, resource.readAll(),
             {{"Content-Security-Policy",
               "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
               "img-src 'self'; frame-ancestors 'none'"}});
        return true;
    }
    return false;
}

std::string text(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The same length and time whatever the texts: their digests are compared byte by byte.
bool sameDigest(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The token a request carries: Bearer, or the password of Basic.
std::string presentedToken(const QByteArray& authorization)
{
    const QByteArray value = authorization.trimmed();
    const int space = value.indexOf(' ');
    if (space < 0)
        return {};
    const QByteArray scheme = value.left(space).toLower();
    const QByteArray credentials = value.mid(space + 1).trimmed();
    if (scheme == "bearer")
        return text(credentials);
    if (scheme == "basic") {
        const auto decoded =
            QByteArray::fromBase64Encoding(credentials, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        const int colon = decoded.decoded.indexOf(':');
        return colon < 0 ? std::string() : text(decoded.decoded.mid(colon + 1));
    }
    return {};
}

// A name the browser reaches this machine's loopback by.
bool loopbackHost(const QByteArray& hostHeader)
{
    QString host = QString::fromLatin1(hostHeader).trimmed();
    if (host.startsWith(QLatin1Char('['))) {
        host = host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    } else if (const int colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = host.left(colon);
    }
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::string isoTime(std::int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

Json taskSummary(const TaskRow& task)
{
    return {{"id", std::to_string(task.id)},
            {"status", task.status},
            {"created", isoTime(task.created)},
            {"options", Json::parse(task.options, nullptr, false)},
            {"total", task.items},
            {"finished", task.finished},
            {"failed", task.failed}};
}

// The item's result line as the command line writes it, or where it stands until it ran.
Json itemJson(const ItemRow& item)
{
    if (!item.result.empty()) {
        Json result = Json::parse(item.result, nullptr, false);
        if (!result.is_discarded())
            return result;
    }
    return {{"link", item.link}, {"status", item.status}};
}

std::optional<int> positiveNumber(const QUrlQuery& query, const char* name, int fallback)
{
    const QString key = QString::fromLatin1(name);
    if (!query.hasQueryItem(key))
        return fallback;
    bool ok = false;
    const int value = query.queryItemValue(key).toInt(&ok);
    return ok && value > 0 ? std::optional<int>(value) : std::nullopt;
}

std::optional<std::int64_t> taskId(const QString& text)
{
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok && id > 0 && QString::number(id) == text ? std::optional<std::int64_t>(id)
                                                       : std::nullopt;
}

// Cuts a request off once it holds more than the body limit and its head: the bytes each
// connection brought since its last whole request are counted before the HTTP server reads
// them, and what it left unread is taken off after.
class LimitedTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

    // A whole request was read from the socket.
    static void requestRead(QTcpSocket* socket) { socket->setProperty(kSeen, qint64(0)); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setProperty(kSeen, qint64(0));
        socket->setProperty(kLeft, qint64(0));
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { before(socket); });
        // The HTTP server connects its reader here.
        addPendingConnection(socket);
        connect(socket, &QTcpSocket::readyRead, socket,
                [socket] { socket->setProperty(kLeft, socket->bytesAvailable()); });
    }

private:
    static constexpr const char* kSeen = "vhSeen";
    static constexpr const char* kLeft = "vhLeft";

    static void before(QTcpSocket* socket)
    {
        const qint64 fresh = socket->bytesAvailable() - socket->property(kLeft).toLongLong();
        const qint64 seen = socket->property(kSeen).toLongLong() + fresh;
        socket->setProperty(kSeen, seen);
        if (seen <= static_cast<qint64>(kBodyLimit) + kHeadAllowance)
            return;
        // Nothing more of it is taken: the reason, and what still comes is dropped until the
        // client closes (closing at once with bytes unread would reset the connection before
        // the client read the answer).
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        if (socket->isTransactionStarted())
            socket->commitTransaction(); // the HTTP server's, which would keep every byte
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        socket->readAll();
        const std::string body = dump(Json{{"error", "输入过大"}});
        const std::string answer = "HTTP/1.1 413 Payload Too Large\r\n"
                                   "Content-Type: application/json; charset=utf-8\r\n"
                                   "Content-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   body;
        socket->write(answer.data(), static_cast<qint64>(answer.size()));
        QTimer::singleShot(kDropMs, socket, [socket] { socket->abort(); });
    }
};

} // namespace

ApiServer::ApiServer(TaskStore& store, TaskRunner& runner, const std::string& token)
    : m_store(store), m_runner(runner), m_tokenDigest(token.empty() ? "" : crypto::sha256Hex(token))
{
    initPageResources();
    m_keepAlive.setInterval(kKeepAliveMs);
    QObject::connect(&m_keepAlive, &QTimer::timeout, this, [this] { sendToStreams(": \n\n"); });
    m_keepAlive.start();
}

bool ApiServer::listenOn(const QHostAddress& address, quint16 port, std::string& error)
{
    auto* server = new LimitedTcpServer(this);
    if (!server->listen(address, port)) {
        error = server->errorString().toStdString();
        delete server;
        return false;
    }
    m_port = server->serverPort();
    bind(server);
    return true;
}

bool ApiServer::takeTaskAdded()
{
    const bool added = m_taskAdded;
    m_taskAdded = false;
    return added;
}

bool ApiServer::authorized(const QHttpServerRequest& request) const
{
    if (m_tokenDigest.empty())
        return loopbackHost(request.value("host"));
    const std::string token = presentedToken(request.value("authorization"));
    return !token.empty() && sameDigest(crypto::sha256Hex(token), m_tokenDigest);
}

bool ApiServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    LimitedTcpServer::requestRead(socket);
    QHttpServerResponder responder = makeResponder(request, socket);
    if (!authorized(request)) {
        if (m_tokenDigest.empty()) {
            sendError(responder, Status::Forbidden, "只接受本机地址的请求");
        } else {
            const std::string body = dump(Json{{"error", "需要令牌"}});
            send(responder, Status::Unauthorized, "application/json; charset=utf-8",
                 QByteArray(body.data(), static_cast<qsizetype>(body.size())),
                 {{"WWW-Authenticate", "Basic realm=\"Vidharbor\", charset=\"UTF-8\""}});
        }
        return true;
    }
    const QString path = request.url().path();
    if (path == QLatin1String("/api/events") &&
        request.method() == QHttpServerRequest::Method::Get) {
        openStream(std::move(responder));
        return true;
    }
    try {
        route(request, responder);
    } catch (const QueueError& e) {
        sendError(responder, Status::ServiceUnavailable, e.what());
    } catch (const std::exception& e) {
        sendError(responder, Status::InternalServerError, e.what());
    }
    return true;
}

void ApiServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    sendError(responder, Status::NotFound, "没有这个地址");
}

void ApiServer::route(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    using Method = QHttpServerRequest::Method;
    const QString path = request.url().path();
    const Method method = request.method();
    if (path == QLatin1String("/api/tasks")) {
        if (method == Method::Post)
            addTask(request, responder);
        else if (method == Method::Get)
            listTasks(request, responder);
        else
            sendError(responder, Status::MethodNotAllowed, "不支持的请求方法");
        return;
    }
    if (path.startsWith(QLatin1String("/api/tasks/"))) {
        const std::optional<std::int64_t> id = taskId(path.mid(11));
        if (!id)
            sendError(responder, Status::NotFound, "没有这个任务");
        else if (method == Method::Get)
            showTask(*id, responder);
        else if (method == Method::Delete)
            cancelTask(*id, responder);
        else
            sendError(responder, Status::MethodNotAllowed, "不支持的请求方法");
        return;
    }
    if (method == Method::Get && sendPageFile(responder, path))
        return;
    sendError(responder, Status::NotFound, "没有这个地址");
}

void ApiServer::addTask(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    // A form or a plain request of another site cannot send this type without asking first.
    if (!request.value("content-type").toLower().startsWith("application/json")) {
        sendError(responder, Status::UnsupportedMediaType, "需要 Content-Type: application/json");
        return;
    }
    const auto read = readTaskRequest(text(request.body()), m_runner.root());
    if (const auto* fault = std::get_if<RequestFault>(&read)) {
        sendError(responder, static_cast<Status>(fault->status), fault->reason);
        return;
    }
    const TaskRequest& task = std::get<TaskRequest>(read);
    const std::int64_t id =
        m_store.add(optionsJson(task.options), task.links, QDateTime::currentSecsSinceEpoch());
    m_taskAdded = true;
    sendJson(responder, Status::Created, {{"id", std::to_string(id)}});
    m_runner.tell(id, kQueued);
}

void ApiServer::listTasks(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    const QUrlQuery query(request.url());
    const std::optional<int> page = positiveNumber(query, "page", 1);
    const std::optional<int> size = positiveNumber(query, "size", 20);
    if (!page || !size || *size > kPageSizeLimit || *page > 1000000) {
        sendError(responder, Status::BadRequest, "page 需要正整数，size 需要 1 到 100");
        return;
    }
    Json tasks = Json::array();
    for (const TaskRow& task : m_store.tasks((*page - 1) * *size, *size))
        tasks.push_back(taskSummary(task));
    sendJson(responder, Status::Ok,
             {{"tasks", tasks}, {"total", m_store.taskCount()}, {"page", *page}, {"size", *size}});
}

void ApiServer::showTask(std::int64_t id, QHttpServerResponder& responder)
{
    const std::optional<TaskRow> task = m_store.task(id);
    if (!task) {
        sendError(responder, Status::NotFound, "没有这个任务");
        return;
    }
    Json json = taskSummary(*task);
    Json items = Json::array();
    for (const ItemRow& item : m_store.items(id))
        items.push_back(itemJson(item));
    json["items"] = items;
    sendJson(responder, Status::Ok, json);
}

void ApiServer::cancelTask(std::int64_t id, QHttpServerResponder& responder)
{
    if (!m_store.task(id)) {
        sendError(responder, Status::NotFound, "没有这个任务");
        return;
    }
    if (!m_runner.cancel(id)) {
        sendError(responder, Status::Conflict, "任务已结束");
        return;
    }
    sendJson(responder, Status::Ok, {{"id", std::to_string(id)}, {"status", kCancelled}});
}

void ApiServer::openStream(QHttpServerResponder&& responder)
{
    QPointer<QTcpSocket> socket = responder.socket();
    responder.writeStatusLine(Status::Ok);
    responder.writeHeader("Content-Type", "text/event-stream; charset=utf-8");
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeBody(": \n\n");
    socket->flush();
    m_streams.push_back({std::move(responder), socket});
}

void ApiServer::publish(const std::string& event, const std::string& json)
{
    sendToStreams(QByteArray::fromStdString("event: " + event + "\ndata: " + json + "\n\n"));
}

void ApiServer::sendToStreams(const QByteArray& bytes)
{
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (!it->socket || it->socket->state() != QAbstractSocket::ConnectedState) {
            it = m_streams.erase(it);
            continue;
        }
        it->responder.writeBody(bytes);
        it->socket->flush();
        ++it;
    }
}

} // namespace serve
