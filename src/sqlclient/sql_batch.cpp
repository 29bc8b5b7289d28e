#include "sqlclient/sql_batch.h"

#include "platform/errors.h"
#include "sqlclient/wire_format.h"

namespace quarlend::sqlclient {

namespace {

constexpr quint16 TransactionDescriptorHeader = 0x0002;

enum RequestType : quint16 {
    BeginTransaction = 5,
    CommitTransaction = 7,
    RollbackTransaction = 8,
};

QByteArray request(quint64 transactionDescriptor, RequestType type, QStringView name)
{
    if (name.size() > 32)
        throw platform::ArgumentError(QStringLiteral("A transaction name is longer than 32 characters."),
                                      QStringLiteral("name"));
    QByteArray out = allHeaders(transactionDescriptor);
    wire::putU16(out, type);
    return out;
}

} // namespace

QByteArray allHeaders(quint64 transactionDescriptor, quint32 outstandingRequests)
{
    QByteArray out;
    wire::putU32(out, 4 + 18);
    wire::putU32(out, 18);
    wire::putU16(out, TransactionDescriptorHeader);
    wire::putU64(out, transactionDescriptor);
    wire::putU32(out, outstandingRequests);
    return out;
}

QByteArray buildSqlBatch(QStringView text, quint64 transactionDescriptor, quint32 outstandingRequests)
{
    QByteArray out = allHeaders(transactionDescriptor, outstandingRequests);
    out.reserve(out.size() + text.size() * 2);
    wire::putUtf16(out, text);
    return out;
}

QByteArray buildBeginTransaction(quint64 transactionDescriptor, IsolationLevel isolation, QStringView name)
{
    QByteArray out = request(transactionDescriptor, BeginTransaction, name);
    wire::putU8(out, quint8(isolation));
    wire::putBVarchar(out, name);
    return out;
}

QByteArray buildCommitTransaction(quint64 transactionDescriptor, QStringView name)
{
    QByteArray out = request(transactionDescriptor, CommitTransaction, name);
    wire::putBVarchar(out, name);
    wire::putU8(out, 0); // no new transaction afterwards
    return out;
}

QByteArray buildRollbackTransaction(quint64 transactionDescriptor, QStringView name)
{
    QByteArray out = request(transactionDescriptor, RollbackTransaction, name);
    wire::putBVarchar(out, name);
    wire::putU8(out, 0);
    return out;
}

} // namespace quarlend::sqlclient
