#pragma once

#include "sqlclient/collation.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace quarlend::sqlclient {

// Bits of a DONE token's status.
namespace DoneStatus {
constexpr quint16 Final = 0x0000;
constexpr quint16 More = 0x0001;
constexpr quint16 Error = 0x0002;
constexpr quint16 InTransaction = 0x0004;
constexpr quint16 Count = 0x0010;
constexpr quint16 Attention = 0x0020;
constexpr quint16 ServerError = 0x0100;
} // namespace DoneStatus

// The CurCmd of a SELECT statement.
constexpr quint16 SelectCommand = 0xC1;

// DONE, DONEPROC or DONEINPROC: the end of a statement, a procedure, or a statement in a procedure.
struct DoneToken {
    enum class Kind : quint8 { Done, DoneProc, DoneInProc };

    Kind kind = Kind::Done;
    quint16 status = 0;
    quint16 curCmd = 0;
    quint64 rowCount = 0;
    // The row count the statement reports to its caller (a "rows affected" note), or nothing: set
    // when the status has Count, except for a SELECT that returned no result set (such as one that
    // only assigns variables).
    std::optional<quint64> reportedRowCount;

    bool hasMore() const { return (status & DoneStatus::More) != 0; }
    bool hasError() const { return (status & DoneStatus::Error) != 0; }
    bool hasCount() const { return (status & DoneStatus::Count) != 0; }
    bool isAttentionAck() const { return (status & DoneStatus::Attention) != 0; }
    bool inTransaction() const { return (status & DoneStatus::InTransaction) != 0; }
    bool isServerError() const { return (status & DoneStatus::ServerError) != 0; }
};

// ERROR or INFO. Severity (class) above 10 is an error, 10 or lower an informational message.
struct ServerMessage {
    bool fromErrorToken = false;
    qint32 number = 0;
    quint8 state = 0;
    quint8 severity = 0;
    QString text;
    QString serverName;
    QString procedureName;
    qint32 lineNumber = 0; // 1-based line in the batch; 0 when the server gives none

    bool isError() const { return severity > 10; }
};

enum class EnvChangeType : quint8 {
    Database = 1,
    Language = 2,
    CharacterSet = 3,
    PacketSize = 4,
    UnicodeSortLocale = 5,
    UnicodeComparisonFlags = 6,
    SqlCollation = 7,
    BeginTransaction = 8,
    CommitTransaction = 9,
    RollbackTransaction = 10,
    EnlistDtcTransaction = 11,
    DefectTransaction = 12,
    DatabaseMirroringPartner = 13,
    PromoteTransaction = 15,
    TransactionManagerAddress = 16,
    TransactionEnded = 17,
    ResetConnectionAck = 18,
    UserInstance = 19,
    Routing = 20,
};

// Where a server sends the client instead (Azure SQL gateways, read-only routing).
struct RoutingTarget {
    quint8 protocol = 0; // 0: TCP
    quint16 port = 0;
    QString server;
};

// ENVCHANGE. Text types fill newText/oldText, byte types newBytes/oldBytes; the helpers decode them.
struct EnvChange {
    EnvChangeType type = EnvChangeType::Database;
    QString newText;
    QString oldText;
    QByteArray newBytes;
    QByteArray oldBytes;
    RoutingTarget routing; // Routing only

    // PacketSize: the new size; 0 when the text is not a number.
    int packetSize() const;
    // SqlCollation: the new default collation (a zero collation when the server sent none).
    Collation collation() const;
    // Transaction types: the descriptor of the transaction that began (new value) or ended (old value);
    // 0 when absent.
    quint64 newTransactionDescriptor() const;
    quint64 oldTransactionDescriptor() const;
};

// LOGINACK: the login succeeded.
struct LoginAck {
    quint8 interface = 0;
    quint32 tdsVersion = 0;
    QString programName;
    quint8 majorVersion = 0;
    quint8 minorVersion = 0;
    quint16 buildNumber = 0;

    // "16.00.1000": major and minor with two digits, build with four.
    QString serverVersion() const;
};

// One entry of FEATUREEXTACK.
struct FeatureAck {
    quint8 featureId = 0;
    QByteArray data;
};

// FEDAUTHINFO: where to get a token for this server.
struct FedAuthInfo {
    QString stsUrl; // the authority
    QString spn;    // the resource
};

} // namespace quarlend::sqlclient
