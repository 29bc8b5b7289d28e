#include "sqlclient/tds_packet.h"

#include "platform/errors.h"
#include "sqlclient/tds_protocol_error.h"
#include "sqlclient/wire_format.h"

namespace quarlend::sqlclient {

PacketHeader parsePacketHeader(QByteArrayView bytes)
{
    if (bytes.size() < PacketHeader::Size)
        throwProtocolError("a packet header is cut short");
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    PacketHeader h;
    h.type = PacketType(b[0]);
    h.status = b[1];
    h.length = quint16((b[2] << 8) | b[3]);
    h.spid = quint16((b[4] << 8) | b[5]);
    h.packetId = b[6];
    h.window = b[7];
    if (h.length < PacketHeader::Size)
        throwProtocolError("a packet header gives a length below 8");
    return h;
}

void writePacketHeader(char* out, const PacketHeader& h)
{
    out[0] = char(h.type);
    out[1] = char(h.status);
    out[2] = char(h.length >> 8);
    out[3] = char(h.length);
    out[4] = char(h.spid >> 8);
    out[5] = char(h.spid);
    out[6] = char(h.packetId);
    out[7] = char(h.window);
}

QByteArray framePackets(PacketType type, QByteArrayView payload, int packetSize, quint8 firstPacketId,
                        quint8 firstStatus)
{
    if (packetSize < MinPacketSize || packetSize > MaxPacketSize)
        throw platform::ArgumentError(QStringLiteral("The packet size must be between 512 and 32767 bytes."),
                                      QStringLiteral("packetSize"));
    const qsizetype room = packetSize - PacketHeader::Size;
    const qsizetype count = payload.isEmpty() ? 1 : (payload.size() + room - 1) / room;
    QByteArray out;
    out.reserve(payload.size() + count * PacketHeader::Size);
    quint8 id = firstPacketId;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype offset = i * room;
        const qsizetype n = std::min(room, payload.size() - offset);
        PacketHeader h;
        h.type = type;
        h.status = quint8((i == 0 ? firstStatus : 0) | (i == count - 1 ? PacketStatus::EndOfMessage : 0));
        h.length = quint16(PacketHeader::Size + n);
        h.packetId = id++;
        char header[PacketHeader::Size];
        writePacketHeader(header, h);
        out.append(header, PacketHeader::Size);
        out.append(payload.data() + offset, n);
    }
    return out;
}

QByteArray attentionPacket()
{
    return framePackets(PacketType::Attention, {});
}

void PacketAssembler::append(QByteArrayView bytes)
{
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(bytes.data(), bytes.size());
}

std::optional<QByteArray> PacketAssembler::takePacket()
{
    const QByteArrayView rest(buffer_.constData() + start_, buffer_.size() - start_);
    if (rest.size() < PacketHeader::Size)
        return std::nullopt;
    const PacketHeader h = parsePacketHeader(rest);
    if (rest.size() < h.length)
        return std::nullopt;
    QByteArray packet(rest.data(), h.length);
    start_ += h.length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 65536) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    return packet;
}

} // namespace quarlend::sqlclient
