#include "entra/loopback_redirect_listener.h"

#include "entra/identity_exceptions.h"
#include "platform/errors.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <vector>

namespace quarlend::entra::detail {

namespace {

constexpr qsizetype maxRequestHeadBytes = 64 * 1024;
constexpr int flushWaitMs = 5000;

QByteArray page(const char* text)
{
    return QByteArrayLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quarlend sign-in</title>"
                             "</head><body style=\"font-family:sans-serif;margin:3em\"><p>")
           + text + QByteArrayLiteral("</p></body></html>");
}

QByteArray httpAnswer(const QByteArray& statusLine, const QByteArray& body)
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

QHash<QString, QString> parseFormText(const QByteArray& text)
{
    QHash<QString, QString> fields;
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.first(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.sliced(equals + 1);
        fields.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(name.replace('+', ' '))),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value.replace('+', ' '))));
    }
    return fields;
}

RedirectRequest readRedirectRequest(const QByteArray& head, const QString& expectedState)
{
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> requestLine = (lineEnd < 0 ? head : head.first(lineEnd)).split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET")
        return {};
    const QByteArray& target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.first(question);
    RedirectRequest request{RedirectRequest::Kind::NotTheAnswer,
                            parseFormText(question < 0 ? QByteArray() : target.sliced(question + 1))};
    const QHash<QString, QString>& query = request.query;
    const bool answers = query.contains(u"code"_qs) || query.contains(u"error"_qs);
    const bool ours = !expectedState.isEmpty() && query.value(u"state"_qs) == expectedState;
    if (path == "/" && answers && ours)
        request.kind = RedirectRequest::Kind::Answer;
    return request;
}

struct LoopbackRedirectListener::Impl {
    std::vector<std::unique_ptr<QTcpServer>> servers;
    quint16 port = 0; // kept: a closed server forgets its port, the token request still names it
    QHash<QTcpSocket*, QByteArray> heads;
    QEventLoop loop;
    QString expectedState;
    std::optional<QHash<QString, QString>> answer;

    void accept(QTcpServer* server);
    void read(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QByteArray& statusLine, const QByteArray& body);
    void handleRequest(QTcpSocket* socket, const QByteArray& head);
    void finish(QTcpSocket* socket);
};

void LoopbackRedirectListener::Impl::accept(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        heads.insert(socket, QByteArray());
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket]() {
            heads.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackRedirectListener::Impl::read(QTcpSocket* socket)
{
    if (!heads.contains(socket))
        return; // answered already
    QByteArray& head = heads[socket];
    head += socket->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > maxRequestHeadBytes)
            respond(socket, "431 Request Header Fields Too Large", page("The request is too large."));
        return;
    }
    handleRequest(socket, head.first(end));
}

void LoopbackRedirectListener::Impl::handleRequest(QTcpSocket* socket, const QByteArray& head)
{
    const RedirectRequest request = readRedirectRequest(head, expectedState);
    if (request.kind == RedirectRequest::Kind::Malformed) {
        respond(socket, "400 Bad Request", page("This address only takes the sign-in's answer."));
        return;
    }
    if (answer || request.kind != RedirectRequest::Kind::Answer) {
        respond(socket, "404 Not Found", page("Nothing here."));
        return;
    }
    answer = request.query;
    const bool signedIn = answer->contains(u"code"_qs) && !answer->contains(u"error"_qs);
    respond(socket, "200 OK",
            signedIn ? page("You are signed in to Quarlend. You can close this window and go back to the app.")
                     : page("The sign-in did not complete. You can close this window and go back to Quarlend."));
    for (const auto& server : servers)
        server->close();
    finish(socket);
}

void LoopbackRedirectListener::Impl::respond(QTcpSocket* socket, const QByteArray& statusLine, const QByteArray& body)
{
    heads.remove(socket);
    socket->write(httpAnswer(statusLine, body));
    socket->disconnectFromHost(); // after the answer has been written
}

// Ends the wait once the browser has the answer page (or after a while, should it stop reading).
void LoopbackRedirectListener::Impl::finish(QTcpSocket* socket)
{
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        loop.quit();
        return;
    }
    QObject::connect(socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(flushWaitMs, &loop, &QEventLoop::quit);
}

LoopbackRedirectListener::LoopbackRedirectListener() : d_(std::make_unique<Impl>())
{
    auto ipv4 = std::make_unique<QTcpServer>();
    if (!ipv4->listen(QHostAddress::LocalHost, 0))
        throw AuthenticationFailedException(
            QStringLiteral("Could not open a local port for the browser's answer: ") + ipv4->errorString());
    d_->port = ipv4->serverPort();
    auto ipv6 = std::make_unique<QTcpServer>();
    d_->servers.push_back(std::move(ipv4));
    // "localhost" may lead the browser to ::1 first; without IPv6 the IPv4 listener serves alone.
    if (ipv6->listen(QHostAddress::LocalHostIPv6, port()))
        d_->servers.push_back(std::move(ipv6));
    for (const auto& server : d_->servers) {
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(),
                         [impl = d_.get(), s = server.get()]() { impl->accept(s); });
    }
}

LoopbackRedirectListener::~LoopbackRedirectListener()
{
    // The sockets are the servers' children; none may call back into the state while it goes.
    for (const auto& server : d_->servers) {
        server->close();
        for (QTcpSocket* socket : server->findChildren<QTcpSocket*>()) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            delete socket;
        }
    }
    d_->servers.clear();
}

quint16 LoopbackRedirectListener::port() const
{
    return d_->port;
}

QString LoopbackRedirectListener::redirectUri() const
{
    return QStringLiteral("http://localhost:") + QString::number(port());
}

QHash<QString, QString> LoopbackRedirectListener::waitForRedirect(const QString& expectedState,
                                                                  const platform::CancelToken& cancel)
{
    d_->expectedState = expectedState;
    {
        const platform::CancelRegistration registration = cancel.onCancel([loop = &d_->loop]() {
            QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        if (!cancel.isCancellationRequested())
            d_->loop.exec();
    }
    cancel.throwIfCancelled();
    return d_->answer.value_or(QHash<QString, QString>());
}

} // namespace quarlend::entra::detail
