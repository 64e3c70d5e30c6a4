#pragma once

// The service's HTTP API on Qt's HTTP server:
//   POST   /api/tasks        {"links": "<share texts or links>", "options": {…}} → 201 {"id"}
//   GET    /api/tasks        newest first, ?page=N (from 1) &size=M (at most 100)
//   GET    /api/tasks/<id>   the task with its status and its items' results
//   DELETE /api/tasks/<id>   cancels a waiting or running task
//   GET    /api/events       server-sent events: "task" (its status changed), "item" (one
//                            ran); a comment every 15 s keeps the stream open
//   GET    /                 the page (with /app.js and /app.css)
// With a token every request must carry it (Authorization: Bearer, or the password of HTTP
// Basic, which a browser asks for); without one the service answers only requests addressed
// to a loopback name, so no other site a browser shows can reach it by a name of its own.
// A request of more than 1 MiB and its head is cut off with 413 while it arrives.

#include "serve/task_runner.h"
#include "serve/task_store.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerResponder>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <list>
#include <string>

namespace serve {

class ApiServer : public QAbstractHttpServer, public EventSink
{
public:
    // `token` empty: none is asked for.
    ApiServer(TaskStore& store, TaskRunner& runner, const std::string& token);

    // False with the reason when the address cannot be listened on.
    bool listenOn(const QHostAddress& address, quint16 port, std::string& error);
    quint16 port() const { return m_port; }
    // A task was added since the last call.
    bool takeTaskAdded();

    void publish(const std::string& event, const std::string& json) override;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Stream
    {
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket;
    };

    bool authorized(const QHttpServerRequest& request) const;
    void route(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void addTask(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void listTasks(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void showTask(std::int64_t id, QHttpServerResponder& responder);
    void cancelTask(std::int64_t id, QHttpServerResponder& responder);
    void openStream(QHttpServerResponder&& responder);
    void sendToStreams(const QByteArray& bytes);

    TaskStore& m_store;
    TaskRunner& m_runner;
    std::string m_tokenDigest;
    quint16 m_port = 0;
    bool m_taskAdded = false;
    std::list<Stream> m_streams;
    QTimer m_keepAlive;
};

} // namespace serve
