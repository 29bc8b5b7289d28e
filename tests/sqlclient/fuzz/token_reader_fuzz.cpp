// libFuzzer target: the token reader and value decoding over any bytes, cut into pieces of any
// size, with rows read or walked; and the same bytes as a pre-login reply.
//
// Input: byte 0 = piece size (0: one piece) plus 0x80 to read the rest as whole packets through a
// PacketSource; byte 1 = which rows are read (bit n for every 8th row n); then the stream.

#include "sqlclient/byte_source.h"
#include "sqlclient/prelogin.h"
#include "sqlclient/tds_packet.h"
#include "sqlclient/tds_protocol_error.h"
#include "sqlclient/token_reader.h"

#include <cstddef>
#include <cstdint>

using namespace quarlend::sqlclient;

namespace {

// Uses every part of a value, so the sanitizers see its conversions too.
size_t touch(const SqlValue& v)
{
    switch (v.kind()) {
    case SqlValue::Kind::Decimal: return size_t(v.as<SqlDecimal>().toString().size());
    case SqlValue::Kind::Money: return size_t(v.as<SqlMoney>().toString().size());
    case SqlValue::Kind::Guid: return size_t(v.as<SqlGuid>().toString().size());
    case SqlValue::Kind::Date: return size_t(v.as<SqlDate>().year());
    case SqlValue::Kind::DateTime: return size_t(v.as<SqlDateTime>().date.month() + v.as<SqlDateTime>().time.hour());
    case SqlValue::Kind::DateTimeOffset: return size_t(v.as<SqlDateTimeOffset>().local.date.day());
    case SqlValue::Kind::String: return size_t(v.as<QString>().size());
    case SqlValue::Kind::Bytes: return size_t(v.as<QByteArray>().size());
    default: return 0;
    }
}

void readTokens(ByteSource& source, quint8 rowMask)
{
    TokenReaderOptions options;
    options.maxValueBytes = 1 << 20;
    TokenReader reader(source, options);
    size_t seen = 0;
    unsigned row = 0;
    for (TokenKind kind = reader.next(); kind != TokenKind::End; kind = reader.next()) {
        if (kind == TokenKind::Row && ((rowMask >> (row++ % 8)) & 1)) {
            for (const SqlValue& v : reader.readRow())
                seen += touch(v);
        } else if (kind == TokenKind::ColumnMetadata) {
            for (const Column& c : reader.columns())
                seen += size_t(c.typeName().size());
        }
    }
    (void)seen;
}

QList<QByteArray> cut(const QByteArray& stream, int size)
{
    if (size <= 0)
        return {stream};
    QList<QByteArray> out;
    for (qsizetype i = 0; i < stream.size(); i += size)
        out.append(stream.mid(i, size));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool packets = (data[0] & 0x80) != 0;
    const int pieceSize = data[0] & 0x7F;
    const quint8 rowMask = data[1];
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    try {
        if (packets) {
            PacketAssembler assembler;
            for (const QByteArray& piece : cut(stream, pieceSize))
                assembler.append(piece);
            PacketSource source([&] {
                auto packet = assembler.takePacket();
                if (!packet)
                    throwProtocolError("the reply stops before its last packet");
                return *packet;
            });
            readTokens(source, rowMask);
        } else {
            ChunkSource source(cut(stream, pieceSize));
            readTokens(source, rowMask);
        }
    } catch (const TdsProtocolError&) {
    }
    try {
        parsePreloginResponse(stream);
    } catch (const TdsProtocolError&) {
    }
    return 0;
}
