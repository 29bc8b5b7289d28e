#pragma once

// Internal to the identity library: receives the browser's redirect at the end of a sign-in.

#include "platform/cancel.h"

#include <QHash>
#include <QString>

#include <memory>

namespace quarlend::entra::detail {

// An http://localhost:<port> listener on the loopback interface (IPv4, and IPv6 where there is one) that
// waits for the browser to come back with the sign-in's answer, answers it with a small page and closes.
// Lives on one thread: it is made, waited on and destroyed there; waiting runs a local event loop.
class LoopbackRedirectListener {
public:
    // Opens a free port. Throws AuthenticationFailedException when none can be opened.
    LoopbackRedirectListener();
    ~LoopbackRedirectListener();
    LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
    LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

    quint16 port() const;
    // "http://localhost:<port>"
    QString redirectUri() const;

    // Waits for the sign-in's answer (see readRedirectRequest) and returns its query parameters (decoded).
    // Other requests get 404 (400 when they are no GET) and the wait goes on: any local process can reach
    // the port, and none but the browser knows the state. The browser is told the sign-in is done when the
    // answer has a code, and that it failed otherwise. Stops listening once the answer is in. Throws
    // OperationCancelledError once cancel fires.
    QHash<QString, QString> waitForRedirect(const QString& expectedState, const platform::CancelToken& cancel);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The fields of an application/x-www-form-urlencoded text ("+" is a blank), each name once (the last wins).
QHash<QString, QString> parseFormText(const QByteArray& text);

// What the listener makes of one request.
struct RedirectRequest {
    enum class Kind {
        Malformed,    // no "GET <target> <version>" request line
        NotTheAnswer, // another path, no "code" or "error", or not the expected state
        Answer,
    };
    Kind kind = Kind::Malformed;
    QHash<QString, QString> query; // the target's query parameters (decoded) when the line could be read
};

// Reads the head of one request (its request line and header lines, without the blank line that ends
// them). The answer is a GET of "/" whose query carries "code" or "error" and the expected state.
RedirectRequest readRedirectRequest(const QByteArray& head, const QString& expectedState);

} // namespace quarlend::entra::detail
