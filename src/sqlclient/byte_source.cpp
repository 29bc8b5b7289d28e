#include "sqlclient/byte_source.h"

#include "sqlclient/tds_protocol_error.h"

namespace quarlend::sqlclient {

QByteArrayView ChunkSource::next()
{
    while (index_ < chunks_.size()) {
        const QByteArray& chunk = chunks_.at(index_++);
        if (!chunk.isEmpty())
            return chunk;
    }
    return {};
}

QByteArrayView PacketSource::next()
{
    while (!ended_) {
        packet_ = readPacket_();
        const PacketHeader h = parsePacketHeader(packet_);
        if (h.type != PacketType::TabularResult)
            throwProtocolError("a reply packet has a type other than tabular result");
        if (h.length != packet_.size())
            throwProtocolError("a reply packet's length does not match its header");
        spid_ = h.spid;
        ended_ = h.isEndOfMessage();
        if (packet_.size() > PacketHeader::Size)
            return QByteArrayView(packet_).sliced(PacketHeader::Size);
    }
    return {};
}

QByteArray readWholeMessage(ByteSource& source, qsizetype maxBytes)
{
    QByteArray message;
    for (QByteArrayView piece = source.next(); !piece.isEmpty(); piece = source.next()) {
        if (piece.size() > maxBytes - message.size())
            throwProtocolError("a message is longer than this client accepts");
        message.append(piece.data(), piece.size());
    }
    return message;
}

} // namespace quarlend::sqlclient
