#pragma once

#include "platform/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace quarlend::sqlclient {

// A TLS failure. isCertificateProblem tells a server certificate that did not validate
// (unknown issuer, expired, wrong host name) from other handshake or record failures.
class TlsError : public platform::Error {
public:
    TlsError(QString message, bool isCertificateProblem)
        : Error(std::move(message)), certificateProblem_(isCertificateProblem)
    {
    }
    bool isCertificateProblem() const noexcept { return certificateProblem_; }

private:
    bool certificateProblem_;
};

struct TlsOptions {
    QString hostName;                    // the name the certificate must carry (a DNS name or an IP address)
    bool trustServerCertificate = false; // skip chain and host checks
};

// The client side of TLS over memory buffers: the caller carries the bytes, so the handshake can travel
// inside whatever framing the protocol wants. Certificates are checked against the system's CAs.
class TlsSession {
public:
    explicit TlsSession(const TlsOptions& options);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Feeds what the server sent (nothing on the first call) and returns what must be sent back.
    // Throws TlsError when the handshake fails.
    QByteArray handshake(QByteArrayView fromServer);
    bool isEstablished() const;

    // Turns plain bytes into TLS records to send.
    QByteArray encrypt(QByteArrayView plain);
    // Feeds TLS records received and appends the plain bytes they carry to plain.
    // Returns false once the server closed the TLS session.
    bool decrypt(QByteArrayView records, QByteArray& plain);

private:
    struct State;
    QByteArray drainOutput();
    [[noreturn]] void throwHandshakeFailure();
    std::unique_ptr<State> state_;
};

} // namespace quarlend::sqlclient
