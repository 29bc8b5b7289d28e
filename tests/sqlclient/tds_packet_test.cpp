#include "sqlclient/byte_source.h"
#include "sqlclient/tds_packet.h"
#include "sqlclient/tds_protocol_error.h"
#include "tds_test_util.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace quarlend::sqlclient;
using quarlend::sqlclient::test::hex;

namespace {

// Payloads of all packets in `framed`, after checking each header's length.
QByteArray payloadsOf(const QByteArray& framed, QList<PacketHeader>* headers = nullptr)
{
    QByteArray payload;
    for (qsizetype at = 0; at < framed.size();) {
        const PacketHeader h = parsePacketHeader(QByteArrayView(framed).sliced(at));
        if (headers)
            headers->append(h);
        payload.append(framed.mid(at + PacketHeader::Size, h.length - PacketHeader::Size));
        at += h.length;
    }
    return payload;
}

} // namespace

TEST(PacketHeader, ReadsTheFieldsOfAPreloginHeader)
{
    const PacketHeader h = parsePacketHeader(hex("12 01 00 2F 00 00 01 00"));
    EXPECT_EQ(h.type, PacketType::PreLogin);
    EXPECT_TRUE(h.isEndOfMessage());
    EXPECT_EQ(h.length, 0x2F);
    EXPECT_EQ(h.packetId, 1);

    char out[8];
    writePacketHeader(out, h);
    EXPECT_EQ(QByteArray(out, 8), hex("12 01 00 2F 00 00 01 00"));
}

TEST(PacketHeader, RejectsShortHeadersAndLengthsBelowTheHeader)
{
    EXPECT_THROW(parsePacketHeader(hex("04 01 00 10 00 00 01")), TdsProtocolError);
    EXPECT_THROW(parsePacketHeader(hex("04 01 00 07 00 00 01 00")), TdsProtocolError);
}

TEST(FramePackets, SplitsAtThePacketSizeAndMarksOnlyTheLastPacket)
{
    struct Case {
        qsizetype payload;
        int packets;
    };
    // 512-byte packets hold 504 payload bytes.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{504, 1}, Case{505, 2}, Case{1008, 2}, Case{5000, 10}}) {
        QByteArray payload(c.payload, Qt::Uninitialized);
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7);
        QList<PacketHeader> headers;
        EXPECT_EQ(payloadsOf(framePackets(PacketType::SqlBatch, payload, 512), &headers), payload) << c.payload;
        ASSERT_EQ(headers.size(), c.packets) << c.payload;
        for (qsizetype i = 0; i < headers.size(); ++i) {
            EXPECT_EQ(headers[i].type, PacketType::SqlBatch);
            EXPECT_EQ(headers[i].isEndOfMessage(), i == headers.size() - 1);
            EXPECT_EQ(headers[i].packetId, quint8(1 + i));
            EXPECT_LE(headers[i].length, 512);
        }
    }
}

TEST(FramePackets, PacketIdsWrapAndExtraStatusGoesOnTheFirstPacketOnly)
{
    QList<PacketHeader> headers;
    payloadsOf(framePackets(PacketType::SqlBatch, QByteArray(504 * 3, 'x'), 512, 255, PacketStatus::ResetConnection),
               &headers);
    ASSERT_EQ(headers.size(), 3);
    EXPECT_EQ(headers[0].packetId, 255);
    EXPECT_EQ(headers[1].packetId, 0);
    EXPECT_EQ(headers[2].packetId, 1);
    EXPECT_EQ(headers[0].status, PacketStatus::ResetConnection);
    EXPECT_EQ(headers[1].status, PacketStatus::Normal);
    EXPECT_EQ(headers[2].status, PacketStatus::EndOfMessage);
}

TEST(FramePackets, RefusesPacketSizesOutsideTheProtocolRange)
{
    EXPECT_THROW(framePackets(PacketType::SqlBatch, "x", 511), quarlend::platform::ArgumentError);
    EXPECT_THROW(framePackets(PacketType::SqlBatch, "x", 32768), quarlend::platform::ArgumentError);
}

TEST(AttentionPacket, IsAHeaderWithEndOfMessage)
{
    EXPECT_EQ(attentionPacket(), hex("06 01 00 08 00 00 01 00"));
}

TEST(PacketAssembler, GivesWholePacketsFromBytesArrivingOneAtATime)
{
    const QByteArray stream = framePackets(PacketType::TabularResult, QByteArray(1500, 'r'), 512)
                              + framePackets(PacketType::TabularResult, "tail", 512);
    PacketAssembler assembler;
    QList<QByteArray> packets;
    for (char c : stream) {
        assembler.append(QByteArrayView(&c, 1));
        while (auto p = assembler.takePacket())
            packets.append(*p);
    }
    ASSERT_EQ(packets.size(), 4);
    EXPECT_EQ(packets.join(), stream);
    EXPECT_EQ(assembler.bufferedBytes(), 0);
}

TEST(PacketAssembler, RejectsAHeaderWithALengthBelowEight)
{
    PacketAssembler assembler;
    assembler.append(hex("04 01 00 03 00 00 01 00"));
    EXPECT_THROW(assembler.takePacket(), TdsProtocolError);
}

TEST(PacketSource, HandsOutPayloadsUntilEndOfMessage)
{
    QList<QByteArray> packets = {hex("04 00 00 0B 00 34 01 00 61 62 63"), hex("04 00 00 08 00 34 02 00"),
                                 hex("04 01 00 09 00 34 03 00 64"), hex("04 01 00 09 00 34 01 00 7A")};
    PacketSource source([&] { return packets.takeFirst(); });
    EXPECT_EQ(readWholeMessage(source), QByteArray("abcd"));
    EXPECT_EQ(source.spid(), 0x34);
    EXPECT_TRUE(source.next().isEmpty());
    EXPECT_EQ(packets.size(), 1); // the next message is left alone
}

TEST(PacketSource, RejectsPacketsOfAnotherTypeOrWithAWrongLength)
{
    for (const char* packet : {"01 01 00 09 00 00 01 00 61", "04 01 00 0A 00 00 01 00 61"}) {
        PacketSource source([&] { return hex(packet); });
        EXPECT_THROW(source.next(), TdsProtocolError) << packet;
    }
}

TEST(ReadWholeMessage, RefusesMessagesAboveTheLimit)
{
    ChunkSource source({QByteArray(10, 'a'), QByteArray(10, 'b')});
    EXPECT_THROW(readWholeMessage(source, 15), TdsProtocolError);
}
