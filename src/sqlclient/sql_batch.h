#pragma once

#include <QByteArray>
#include <QStringView>

namespace quarlend::sqlclient {

// ALL_HEADERS with one transaction descriptor header: the transaction the request belongs to
// (0 outside a transaction) and the number of requests outstanding on the connection (1 without MARS).
QByteArray allHeaders(quint64 transactionDescriptor, quint32 outstandingRequests = 1);

// The payload of a SQL batch message (frame it with PacketType::SqlBatch): ALL_HEADERS followed by
// the batch text as UTF-16, exactly as given.
QByteArray buildSqlBatch(QStringView text, quint64 transactionDescriptor, quint32 outstandingRequests = 1);

// Isolation levels a transaction manager request can set.
enum class IsolationLevel : quint8 {
    Unspecified = 0x00,
    ReadUncommitted = 0x01,
    ReadCommitted = 0x02,
    RepeatableRead = 0x03,
    Serializable = 0x04,
    Snapshot = 0x05,
};

// Payloads of transaction manager requests (frame them with PacketType::TransactionManager).
// `transactionDescriptor` is the connection's current one (0 before a transaction begins); the
// server answers a begin with a BeginTransaction ENVCHANGE that carries the new descriptor.
// A name longer than 32 characters throws ArgumentError.
QByteArray buildBeginTransaction(quint64 transactionDescriptor, IsolationLevel isolation = IsolationLevel::Unspecified,
                                 QStringView name = {});
QByteArray buildCommitTransaction(quint64 transactionDescriptor, QStringView name = {});
QByteArray buildRollbackTransaction(quint64 transactionDescriptor, QStringView name = {});

} // namespace quarlend::sqlclient
