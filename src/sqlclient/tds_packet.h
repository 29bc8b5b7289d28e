#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace quarlend::sqlclient {

// Message types in the packet header.
enum class PacketType : quint8 {
    SqlBatch = 0x01,
    Rpc = 0x03,
    TabularResult = 0x04,
    Attention = 0x06,
    BulkLoad = 0x07,
    FederatedAuthToken = 0x08,
    TransactionManager = 0x0E,
    Login7 = 0x10,
    Sspi = 0x11,
    PreLogin = 0x12,
};

// Bits of the header's status byte.
namespace PacketStatus {
constexpr quint8 Normal = 0x00;
constexpr quint8 EndOfMessage = 0x01;
constexpr quint8 Ignore = 0x02;
constexpr quint8 ResetConnection = 0x08;
constexpr quint8 ResetConnectionSkipTran = 0x10;
} // namespace PacketStatus

// Packet sizes: a login asks for one; the server may answer with another in an ENVCHANGE.
constexpr int DefaultPacketSize = 4096;
constexpr int MinPacketSize = 512;
constexpr int MaxPacketSize = 32767;

// The eight bytes in front of every packet. Length counts the whole packet, header included,
// and, like SPID, is big-endian on the wire.
struct PacketHeader {
    static constexpr int Size = 8;

    PacketType type = PacketType::TabularResult;
    quint8 status = PacketStatus::EndOfMessage;
    quint16 length = Size;
    quint16 spid = 0;
    quint8 packetId = 1;
    quint8 window = 0;

    bool isEndOfMessage() const { return (status & PacketStatus::EndOfMessage) != 0; }
    friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

// Reads the header at the start of `bytes`. Throws TdsProtocolError when fewer than 8 bytes are
// given or the length field is below 8.
PacketHeader parsePacketHeader(QByteArrayView bytes);

void writePacketHeader(char* out, const PacketHeader& header);

// Splits one message payload into packets of at most `packetSize` bytes each (header included),
// numbering them from `firstPacketId` (wrapping at 256). The last packet carries end-of-message;
// an empty payload gives one packet with only its header. `firstStatus` adds status bits (such as
// ResetConnection) to the first packet only. Throws ArgumentError for a packet size outside
// 512..32767.
QByteArray framePackets(PacketType type, QByteArrayView payload, int packetSize = DefaultPacketSize,
                        quint8 firstPacketId = 1, quint8 firstStatus = PacketStatus::Normal);

// The ATTENTION packet that asks the server to stop the current request: a header alone.
QByteArray attentionPacket();

// Cuts a byte stream from the transport (arriving in pieces of any size) into whole packets.
class PacketAssembler {
public:
    void append(QByteArrayView bytes);

    // The next whole packet (header and payload), or nothing until more bytes arrive.
    // Throws TdsProtocolError on a header whose length is below 8.
    std::optional<QByteArray> takePacket();

    qsizetype bufferedBytes() const { return buffer_.size() - start_; }

private:
    QByteArray buffer_;
    qsizetype start_ = 0;
};

} // namespace quarlend::sqlclient
