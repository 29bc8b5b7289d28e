#pragma once

#include "platform/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace quarlend::sqlclient {

// A Windows (integrated) sign-in that could not be done on this side: no ticket, an expired one, or a
// failure of Kerberos itself. The message says what the user can do; it never holds a ticket or key.
class KerberosError : public platform::Error {
public:
    enum class Kind { NoTicket, TicketExpired, Failed };

    KerberosError(Kind kind, QString message) : Error(std::move(message)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The host's canonical name as the resolver gives it (getaddrinfo with AI_CANONNAME), in lower case.
// An address, or a name that does not resolve, comes back as given (lower case).
QString canonicalHostName(const QString& host);

// The service principal name of SQL Server on that host and port: "MSSQLSvc/<canonical host>:<port>".
QString sqlServerSpn(const QString& host, quint16 port);

// The client side of a SPNEGO (Kerberos) security context for one login, over MIT GSSAPI with the user's
// ticket cache (KRB5CCNAME or the default one, as kinit fills it). The server's realm is left to the KDC
// (a referral), so a user of one realm can reach a server of another that trusts it.
class KerberosSession {
public:
    // Checks that the ticket cache holds a usable ticket; throws KerberosError (NoTicket, TicketExpired)
    // when it does not, before anything is sent.
    explicit KerberosSession(QString spn);
    ~KerberosSession();
    KerberosSession(const KerberosSession&) = delete;
    KerberosSession& operator=(const KerberosSession&) = delete;

    // The next token to send: the first one for an empty input, then the answer to each token of the
    // server. Empty when there is nothing more to send. Throws KerberosError when the exchange fails
    // (an unknown server name, a server that did not prove itself, a clock too far off).
    QByteArray step(QByteArrayView serverToken);
    bool isComplete() const;
    const QString& spn() const { return spn_; }

private:
    struct State;
    QString spn_;
    std::unique_ptr<State> state_;
};

} // namespace quarlend::sqlclient
