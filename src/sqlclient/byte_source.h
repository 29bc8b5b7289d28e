#pragma once

#include "sqlclient/tds_packet.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>

namespace quarlend::sqlclient {

// The bytes of one server message (the payloads of its packets, in order), handed out piece by
// piece as they arrive. The token reader pulls from it; the connection layer implements it over
// its socket, tests over byte vectors.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The next non-empty piece of the message, or an empty view once the message has ended.
    // A piece stays valid until the next call. May block, and may throw (time-out, cancellation,
    // a broken connection); a reader that sees a throw is not used again.
    virtual QByteArrayView next() = 0;
};

// A message that is already in memory, in pieces (tests, the fuzz target).
class ChunkSource : public ByteSource {
public:
    explicit ChunkSource(QList<QByteArray> chunks = {}) : chunks_(std::move(chunks)) {}

    void append(QByteArray chunk) { chunks_.append(std::move(chunk)); }
    QByteArrayView next() override;

private:
    QList<QByteArray> chunks_;
    qsizetype index_ = 0;
};

// The payloads of a reply's packets, read one packet at a time through `readPacket` (which returns
// one whole packet, header included). It checks each header: the type must be a tabular result and
// the length must match; the packet with end-of-message ends the message.
class PacketSource : public ByteSource {
public:
    explicit PacketSource(std::function<QByteArray()> readPacket) : readPacket_(std::move(readPacket)) {}

    QByteArrayView next() override;

    // The server process id from the last header read (0 before the first).
    quint16 spid() const { return spid_; }
    bool ended() const { return ended_; }

private:
    std::function<QByteArray()> readPacket_;
    QByteArray packet_;
    quint16 spid_ = 0;
    bool ended_ = false;
};

// Reads a whole message into memory (pre-login replies and other small messages). Throws
// TdsProtocolError when it is longer than `maxBytes`.
QByteArray readWholeMessage(ByteSource& source, qsizetype maxBytes = 1 << 20);

} // namespace quarlend::sqlclient
