#pragma once

#include "platform/cancel.h"
#include "sqlclient/access_token_policy.h"
#include "sqlclient/sql_exception.h"
#include "sqlclient/sql_value.h"
#include "sqlclient/type_info.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace quarlend::sqlclient {

class SqlDataReader;
class SqlTransaction;

// How a connection signs in.
enum class SqlAuthentication { SqlLogin, Integrated, AccessToken };

struct SqlAccessToken {
    QString token;
    QDateTime expiresOn;
};

// Gets an Entra access token for what the server asks (its resource and authority; the policy of
// AccessTokenPolicy has already accepted both). Runs on the opening thread, within the connect time-out,
// with the open's cancel token; at most once per open for one request, so a routed connection that asks
// the same again gets the same token. A failure it throws fails the open as SqlException (number
// ClientErrorNumber::SignInFailed) with that failure as the inner one; OperationCancelledError passes
// through as it is.
using AccessTokenCallback =
    std::function<SqlAccessToken(const AccessTokenRequest& request, const platform::CancelToken& cancel)>;

// Everything needed to open a connection. Typed fields, never a connection text that outside values could
// extend. The password is used for the login only and is never logged.
struct SqlConnectionOptions {
    QString server;   // "host", "host,port" or "tcp:host,port"; 1433 by default
    QString database;
    QString applicationName;
    bool trustServerCertificate = false;
    int connectTimeoutSeconds = 15;
    int packetSize = 8000;
    SqlAuthentication authentication = SqlAuthentication::SqlLogin;
    QString userName;   // SqlLogin only
    QString password;   // SqlLogin only
    AccessTokenCallback accessTokenCallback; // AccessToken only
    // AccessToken: the sign-in service tokens come from (see AccessTokenPolicy).
    QString authorityHost = DefaultAuthorityHost;
};

// Where a server text points.
struct ServerAddress {
    QString host;
    quint16 port = 1433;

    // Throws ArgumentError for an empty host, a bad port or a named instance.
    static ServerAddress parse(const QString& server);
};

// A statement of a batch.
struct SqlCommand {
    QString text;               // sent as it is
    int commandTimeoutSeconds = 30; // 0: no limit; bounds each wait of one call
    // The row count of each statement that reports one, as its DONE arrives.
    std::function<void(qint64 rows)> statementCompleted;
};

// One connection to SQL Server. Its calls block the calling thread, each bounded by its time-out and
// ended early by its cancel token; it serves one thread at a time. Destroying it closes it.
class SqlConnection {
public:
    explicit SqlConnection(SqlConnectionOptions options);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Connects, encrypts and signs in: a SQL login, Windows sign-in (Kerberos through the user's ticket
    // cache, for the SPN MSSQLSvc/<canonical host>:<port>) or an Entra access token (FEDAUTH). When the
    // server routes the login elsewhere (Azure SQL gateways), it reconnects to the host and port named,
    // validating TLS against that host, within the same time-out, for at most MaxRoutingHops hops.
    // Failures: SqlException (number 18456 for a refused login, -2 for a time-out, -1 when the server
    // cannot be reached, ClientErrorNumber::SignInFailed when Windows or Entra sign-in fails on this side;
    // the cause inside), OperationCancelledError.
    void open(const platform::CancelToken& cancel);
    static constexpr int MaxRoutingHops = 3;
    bool isOpen() const;
    void close();

    // "16.00.4135" style: major.minor(2 digits).build(4 digits), as the server's login answer gives it.
    QString serverVersion() const;
    QString database() const;

    // Informational messages (severity 10 or lower) as they arrive while reading.
    void setInfoMessageHandler(std::function<void(const QList<SqlError>&)> handler);

    // Sends the batch and positions the reader before the first row of its first result set.
    // An error above severity 10 in the reply throws SqlException with every message of that reply; one of
    // severity 20 or more also closes the connection, as the server ends the session after it.
    std::unique_ptr<SqlDataReader> executeReader(const SqlCommand& command, const platform::CancelToken& cancel);

    std::unique_ptr<SqlTransaction> beginTransaction(const platform::CancelToken& cancel);

    struct State;

private:
    std::shared_ptr<State> state_;
    friend class SqlDataReader;
    friend class SqlTransaction;
};

// Reads the reply of one request: result sets, rows, values. Rows that are not read are skipped without
// building their values.
class SqlDataReader {
public:
    ~SqlDataReader();
    SqlDataReader(const SqlDataReader&) = delete;
    SqlDataReader& operator=(const SqlDataReader&) = delete;

    int fieldCount() const;
    QString name(int column) const;
    const Column& column(int column) const;

    bool read();
    bool nextResult();

    bool isNull(int column);
    const SqlValue& value(int column);
    const std::vector<SqlValue>& values();

    // Reads the rest of the reply; errors in it throw as in read().
    void close();
    bool isClosed() const;
    // Rows changed by the batch's statements; -1 when none of them changes rows. Known once closed.
    qint64 recordsAffected() const;

    struct State;

private:
    friend class SqlConnection;
    explicit SqlDataReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A transaction begun on a connection.
class SqlTransaction {
public:
    ~SqlTransaction(); // rolls back an unfinished transaction
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    // A COMMIT the server refuses leaves the transaction open, to be rolled back; one whose answer is lost with
    // the connection ends the transaction with its outcome unknown: it is then neither zombied nor rolled back.
    void commit(const platform::CancelToken& cancel);
    // Bounded by the connection's time-out; a connection that does not answer is closed.
    void rollback();
    // True when the server has already ended the transaction (an error that rolled it back, for one).
    bool isZombied() const;
    // The connection while the transaction is usable; none once it ended or the server ended it.
    SqlConnection* connection() const;

private:
    friend class SqlConnection;
    SqlTransaction(SqlConnection* connection, quint64 descriptor);
    SqlConnection* connection_;
    quint64 descriptor_;
    bool finished_ = false;
};

} // namespace quarlend::sqlclient
