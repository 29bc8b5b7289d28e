#include "sqlclient/tds_packet.h"
#include "sqlclient/tds_protocol_error.h"
#include "sqlclient/token_reader.h"
#include "tds_test_util.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace quarlend::sqlclient;
using quarlend::sqlclient::test::Bytes;
using quarlend::sqlclient::test::describe;
using quarlend::sqlclient::test::hex;
using quarlend::sqlclient::test::pieces;

namespace {

// The token stream of the protocol documentation's SQL batch reply (section 4.7): one varchar(3)
// column "bar", one row "foo", and a DONE with the count of one selected row.
const char* const DocumentedReply = "81 01 00 00 00 00 00 20 00 A7 03 00 09 04 D0 00 34 03 62 00 61 00 72 00"
                                    "D1 03 00 66 6F 6F FD 10 00 C1 00 01 00 00 00 00 00 00 00";

const char* const Latin1 = "09 04 D0 00 34";

QByteArray done(quint8 token, quint16 status, quint16 curCmd, quint64 rows)
{
    return Bytes().u8(token).u16(status).u16(curCmd).u64(rows).data;
}

QByteArray message(quint8 token, qint32 number, quint8 severity, const QString& text, const QString& procedure,
                   qint32 line)
{
    Bytes body;
    body.u32(quint32(number)).u8(1).u8(severity).usVarchar(text).bVarchar(QStringLiteral("srv")).bVarchar(procedure)
        .u32(quint32(line));
    return Bytes().u8(token).u16(int(body.data.size())).raw(body.data).data;
}

QByteArray envChange(const QByteArray& body)
{
    return Bytes().u8(0xE3).u16(int(body.size())).raw(body).data;
}

QString describeDone(const DoneToken& d)
{
    const char* kinds[] = {"done", "doneproc", "doneinproc"};
    return QStringLiteral("%1 status=%2 cmd=%3 rows=%4 reported=%5")
        .arg(QLatin1String(kinds[int(d.kind)]))
        .arg(d.status, 0, 16)
        .arg(d.curCmd, 0, 16)
        .arg(d.rowCount)
        .arg(d.reportedRowCount ? QString::number(*d.reportedRowCount) : QStringLiteral("-"));
}

// Everything the reader reports, one line per token, reading every row or none.
QStringList readAll(TokenReader& reader, bool readRows = true)
{
    QStringList out;
    for (TokenKind kind = reader.next(); kind != TokenKind::End; kind = reader.next()) {
        switch (kind) {
        case TokenKind::ColumnMetadata: {
            QStringList columns;
            for (const Column& c : reader.columns())
                columns.append(c.name + QLatin1Char(':') + c.typeName());
            out.append(QStringLiteral("columns ") + columns.join(QLatin1Char(',')));
            break;
        }
        case TokenKind::Row: {
            if (!readRows) {
                out.append(QStringLiteral("row"));
                break;
            }
            QStringList values;
            for (const SqlValue& v : reader.readRow())
                values.append(describe(v));
            out.append(QStringLiteral("row ") + values.join(QLatin1Char('|')));
            break;
        }
        case TokenKind::Done: out.append(describeDone(reader.done())); break;
        case TokenKind::Message: {
            const ServerMessage& m = reader.message();
            out.append(QStringLiteral("%1 %2 class=%3 line=%4 proc=%5: %6")
                           .arg(m.isError() ? QStringLiteral("error") : QStringLiteral("info"))
                           .arg(m.number).arg(int(m.severity)).arg(m.lineNumber).arg(m.procedureName, m.text));
            break;
        }
        case TokenKind::EnvChange: {
            const EnvChange& e = reader.envChange();
            out.append(QStringLiteral("env %1 %2/%3 %4/%5")
                           .arg(int(e.type))
                           .arg(e.newText, e.oldText, QString::fromLatin1(e.newBytes.toHex()),
                                QString::fromLatin1(e.oldBytes.toHex())));
            break;
        }
        case TokenKind::LoginAck: out.append(QStringLiteral("loginack ") + reader.loginAck().serverVersion()); break;
        case TokenKind::ReturnStatus: out.append(QStringLiteral("status %1").arg(reader.returnStatus())); break;
        case TokenKind::FeatureExtAck: out.append(QStringLiteral("featureack %1").arg(reader.featureAcks().size())); break;
        case TokenKind::FedAuthInfo: out.append(QStringLiteral("fedauthinfo ") + reader.fedAuthInfo().spn); break;
        case TokenKind::Sspi: out.append(QStringLiteral("sspi ") + QString::fromLatin1(reader.sspi().toHex())); break;
        case TokenKind::End: break;
        }
    }
    return out;
}

QStringList readAll(const QByteArray& stream, bool readRows = true, TokenReaderOptions options = {})
{
    ChunkSource source({stream});
    TokenReader reader(source, options);
    return readAll(reader, readRows);
}

// A batch reply with a little of everything that a batch brings: a database change and its info
// message, a result set of plain and NBC rows, statement counts, an error with its procedure and line.
QByteArray batchReply()
{
    Bytes b;
    b.raw(envChange(Bytes().u8(1).bVarchar(QStringLiteral("sales")).bVarchar(QStringLiteral("master")).data));
    b.raw(message(0xAB, 5701, 0, QStringLiteral("Changed database context to 'sales'."), {}, 1));
    b.u8(0x81).u16(3);
    b.u32(0).u16(1).hex("26 04").bVarchar(QStringLiteral("id"));
    b.u32(0).u16(1).hex("E7 C8 00").hex(Latin1).bVarchar(QStringLiteral("name"));
    b.u32(0).u16(1).hex("6A 05 0A 02").bVarchar(QString());
    b.u8(0xD1).hex("04 01 00 00 00").u16(10).utf16(QStringLiteral("apple")).hex("05 01 DC 05 00 00");
    b.u8(0xD2).hex("02").hex("04 02 00 00 00").hex("05 00 2C 01 00 00");
    b.raw(done(0xFD, 0x11, 0xC1, 2));
    b.raw(done(0xFD, 0x11, 0xC3, 5));
    b.raw(message(0xAA, 208, 16, QStringLiteral("Invalid object name 'nope'."), QStringLiteral("p"), 7));
    b.raw(done(0xFD, 0x03, 0xC1, 0));
    b.raw(done(0xFD, 0x11, 0xC1, 1));
    b.raw(done(0xFD, 0x10, 0xC5, 0));
    return b.data;
}

const QStringList BatchReplyEvents = {
    QStringLiteral("env 1 sales/master /"),
    QStringLiteral("info 5701 class=0 line=1 proc=: Changed database context to 'sales'."),
    QStringLiteral("columns id:int,name:nvarchar,:decimal"),
    QStringLiteral("row 1|apple|15.00"),
    QStringLiteral("row 2|NULL|-3.00"),
    QStringLiteral("done status=11 cmd=c1 rows=2 reported=2"),
    QStringLiteral("done status=11 cmd=c3 rows=5 reported=5"),
    QStringLiteral("error 208 class=16 line=7 proc=p: Invalid object name 'nope'."),
    QStringLiteral("done status=3 cmd=c1 rows=0 reported=-"),
    QStringLiteral("done status=11 cmd=c1 rows=1 reported=-"),
    QStringLiteral("done status=10 cmd=c5 rows=0 reported=0"),
};

// Long values of every framing: nvarchar(max) and varbinary(max) as PLP of known and unknown
// length in several chunks, text/ntext/image with text pointers, xml and a large CLR type.
QByteArray longValuesReply()
{
    Bytes b;
    b.u8(0x81).u16(7);
    b.u32(0).u16(1).hex("E7 FF FF").hex(Latin1).bVarchar(QStringLiteral("n"));
    b.u32(0).u16(1).hex("A5 FF FF").bVarchar(QStringLiteral("b"));
    b.u32(0).u16(1).hex("23 FF FF FF 7F").hex(Latin1).hex("01 03 00").utf16(QStringLiteral("dbo")).bVarchar(QStringLiteral("t"));
    b.u32(0).u16(1).hex("63 FE FF FF 7F").hex(Latin1).hex("00").bVarchar(QStringLiteral("nt"));
    b.u32(0).u16(1).hex("22 FF FF FF 7F").hex("00").bVarchar(QStringLiteral("i"));
    b.u32(0).u16(1).hex("F1 00").bVarchar(QStringLiteral("x"));
    b.u32(0).u16(1).hex("F0 FF FF").bVarchar(QStringLiteral("master")).bVarchar(QStringLiteral("sys"))
        .bVarchar(QStringLiteral("geography")).usVarchar(QStringLiteral("Microsoft.SqlServer.Types.SqlGeography"))
        .bVarchar(QStringLiteral("g"));
    // Row 1: every value present.
    b.u8(0xD1);
    b.u64(10).u32(4).utf16(QStringLiteral("he")).u32(6).utf16(QStringLiteral("llo")).u32(0);
    b.hex("FE FF FF FF FF FF FF FF").u32(1).hex("01").u32(2).hex("02 03").u32(0);
    b.u8(16).raw(QByteArray(16, 'p')).raw(QByteArray(8, 't')).u32(3).hex("61 62 E9");
    b.u8(16).raw(QByteArray(16, 'p')).raw(QByteArray(8, 't')).u32(4).utf16(QStringLiteral("nt"));
    b.u8(16).raw(QByteArray(16, 'p')).raw(QByteArray(8, 't')).u32(2).hex("CA FE");
    b.u64(8).u32(8).utf16(QStringLiteral("<a/>"));
    b.u32(0);
    b.u64(2).u32(2).hex("E6 10").u32(0);
    // Row 2: every value NULL.
    b.u8(0xD1).hex("FF FF FF FF FF FF FF FF").hex("FF FF FF FF FF FF FF FF").hex("00 00 00");
    b.hex("FF FF FF FF FF FF FF FF").hex("FF FF FF FF FF FF FF FF");
    // Row 3: empty values.
    b.u8(0xD1).u64(0).u32(0).u64(0).u32(0);
    b.u8(16).raw(QByteArray(24, 'p')).u32(0);
    b.u8(16).raw(QByteArray(24, 'p')).u32(0);
    b.u8(16).raw(QByteArray(24, 'p')).u32(0);
    b.hex("FE FF FF FF FF FF FF FF").u32(0);
    b.u64(0).u32(0);
    b.raw(done(0xFD, 0x10, 0xC1, 3));
    return b.data;
}

const QStringList LongValuesEvents = {
    QStringLiteral("columns n:nvarchar,b:varbinary,t:text,nt:ntext,i:image,x:xml,g:geography"),
    QStringLiteral("row hello|0x010203|ab\u00E9|nt|0xCAFE|<a/>|0xE610"),
    QStringLiteral("row NULL|NULL|NULL|NULL|NULL|NULL|NULL"),
    QStringLiteral("row |0x|||0x||0x"),
    QStringLiteral("done status=10 cmd=c1 rows=3 reported=3"),
};

} // namespace

TEST(TokenReader, ReadsTheDocumentedBatchReply)
{
    EXPECT_EQ(readAll(hex(DocumentedReply)),
              (QStringList{QStringLiteral("columns bar:varchar"), QStringLiteral("row foo"),
                           QStringLiteral("done status=10 cmd=c1 rows=1 reported=1")}));
}

TEST(TokenReader, ReadsTheDocumentedBitColumnStream)
{
    // The token part of the documentation's bulk load example (section 4.12): one bit column "c1".
    EXPECT_EQ(readAll(hex("81 01 00 00 00 00 00 05 00 32 02 63 00 31 00 D1 00 FD 00 00 00 00 00 00 00 00 00 00 00 00")),
              (QStringList{QStringLiteral("columns c1:bit"), QStringLiteral("row false"),
                           QStringLiteral("done status=0 cmd=0 rows=0 reported=-")}));
}

TEST(TokenReader, ReadsResultSetsMessagesAndCountsOfABatch)
{
    ChunkSource source({batchReply()});
    TokenReader reader(source);
    EXPECT_EQ(readAll(reader), BatchReplyEvents);
    EXPECT_EQ(reader.recordsAffected(), 5);
}

TEST(TokenReader, ReadsLongValuesOfEveryFraming)
{
    EXPECT_EQ(readAll(longValuesReply()), LongValuesEvents);
}

TEST(TokenReader, GivesTheSameTokensWhateverTheSizeOfThePieces)
{
    const QByteArray stream = batchReply() + longValuesReply();
    const QStringList whole = readAll(stream);
    for (qsizetype size : {1, 2, 3, 5, 8, 13, 64}) {
        ChunkSource source(pieces(stream, size));
        TokenReader reader(source);
        EXPECT_EQ(readAll(reader), whole) << size;
    }
}

TEST(TokenReader, ReadsARepliesPacketsThroughAPacketSource)
{
    QList<QByteArray> packets = pieces(framePackets(PacketType::TabularResult, longValuesReply(), 512), 512);
    ASSERT_GT(packets.size(), 1);
    PacketSource source([&] { return packets.takeFirst(); });
    TokenReader reader(source);
    EXPECT_EQ(readAll(reader), LongValuesEvents);
}

TEST(TokenReader, WalksRowsThatAreNotReadAndStillReadsWhatFollows)
{
    const QByteArray stream = longValuesReply() + batchReply();
    QStringList expected = LongValuesEvents + BatchReplyEvents;
    for (QString& line : expected)
        if (line.startsWith(QStringLiteral("row ")))
            line = QStringLiteral("row");
    for (qsizetype size : {1, 7, 4096}) {
        ChunkSource source(pieces(stream, size));
        TokenReader reader(source);
        EXPECT_EQ(readAll(reader, false), expected) << size;
        EXPECT_EQ(reader.recordsAffected(), 5);
    }
}

TEST(TokenReader, CountsRecordsAffectedOnlyForStatementsThatChangeRows)
{
    struct Case {
        QByteArray stream;
        qint64 recordsAffected;
    };
    const Case cases[] = {
        {done(0xFD, 0x10, 0xC1, 4), -1},                                    // a SELECT alone
        {done(0xFD, 0x00, 0xC3, 9), -1},                                    // no count given
        {done(0xFD, 0x10, 0xC5, 0), 0},                                     // an UPDATE of no rows
        {done(0xFF, 0x11, 0xC3, 2) + done(0xFF, 0x11, 0xC4, 3) + done(0xFE, 0x00, 0xE0, 0), 5}, // in a procedure
        {done(0xFD, 0x10, 0xC3, ~0ull) + done(0xFD, 0x10, 0xC3, ~0ull), std::numeric_limits<qint64>::max()},
    };
    for (const Case& c : cases) {
        ChunkSource source({c.stream});
        TokenReader reader(source);
        readAll(reader);
        EXPECT_EQ(reader.recordsAffected(), c.recordsAffected) << c.stream.toHex().toStdString();
    }
}

TEST(TokenReader, ReadsTheLoginReplyTokens)
{
    Bytes b;
    b.raw(envChange(Bytes().u8(4).bVarchar(QStringLiteral("8192")).bVarchar(QStringLiteral("4096")).data));
    b.raw(envChange(Bytes().u8(7).u8(5).hex(Latin1).u8(0).data));
    Bytes ack;
    ack.u8(1).hex("74 00 00 04").bVarchar(QStringLiteral("Microsoft SQL Server")).hex("10 00 03 E8");
    b.u8(0xAD).u16(int(ack.data.size())).raw(ack.data);
    b.u8(0xAE).u8(0x02).u32(0).u8(0x0A).u32(1).u8(1).u8(0xFF);
    Bytes info;
    const QString sts = QStringLiteral("https://login.example/tenant");
    const QString spn = QStringLiteral("https://database.example/");
    info.u32(2).u8(2).u32(quint32(spn.size() * 2)).u32(22).u8(1).u32(quint32(sts.size() * 2)).u32(quint32(22 + spn.size() * 2));
    info.utf16(spn).utf16(sts);
    b.u8(0xEE).u32(quint32(info.data.size())).raw(info.data);
    b.u8(0xED).u16(3).hex("60 81 A0");
    b.raw(done(0xFD, 0, 0, 0));

    ChunkSource source({b.data});
    TokenReader reader(source);
    ASSERT_EQ(reader.next(), TokenKind::EnvChange);
    EXPECT_EQ(reader.envChange().type, EnvChangeType::PacketSize);
    EXPECT_EQ(reader.envChange().packetSize(), 8192);
    ASSERT_EQ(reader.next(), TokenKind::EnvChange);
    EXPECT_EQ(reader.envChange().collation(), (Collation{0x00D00409, 0x34}));
    ASSERT_EQ(reader.next(), TokenKind::LoginAck);
    EXPECT_EQ(reader.loginAck().tdsVersion, 0x74000004u);
    EXPECT_EQ(reader.loginAck().programName, QStringLiteral("Microsoft SQL Server"));
    EXPECT_EQ(reader.loginAck().serverVersion(), QStringLiteral("16.00.1000"));
    ASSERT_EQ(reader.next(), TokenKind::FeatureExtAck);
    ASSERT_EQ(reader.featureAcks().size(), 2u);
    EXPECT_EQ(reader.featureAcks()[0].featureId, 0x02);
    EXPECT_EQ(reader.featureAcks()[1].data, hex("01"));
    ASSERT_EQ(reader.next(), TokenKind::FedAuthInfo);
    EXPECT_EQ(reader.fedAuthInfo().spn, spn);
    EXPECT_EQ(reader.fedAuthInfo().stsUrl, sts);
    ASSERT_EQ(reader.next(), TokenKind::Sspi);
    EXPECT_EQ(reader.sspi(), hex("60 81 A0"));
    EXPECT_EQ(reader.next(), TokenKind::Done);
    EXPECT_EQ(reader.next(), TokenKind::End);
    EXPECT_EQ(reader.next(), TokenKind::End);
}

TEST(TokenReader, DecodesTransactionAndRoutingChanges)
{
    Bytes b;
    b.raw(envChange(Bytes().u8(8).u8(8).hex("2A 00 00 00 01 00 00 00").u8(0).data));
    b.raw(envChange(Bytes().u8(9).u8(0).u8(8).hex("2A 00 00 00 01 00 00 00").data));
    Bytes route;
    route.u8(0).u16(11433).usVarchar(QStringLiteral("replica.example"));
    b.raw(envChange(Bytes().u8(20).u16(int(route.data.size())).raw(route.data).u16(0).data));
    b.raw(envChange(Bytes().u8(0x7F).hex("01 02 03").data)); // a change this client ignores

    ChunkSource source({b.data});
    TokenReader reader(source);
    ASSERT_EQ(reader.next(), TokenKind::EnvChange);
    EXPECT_EQ(reader.envChange().type, EnvChangeType::BeginTransaction);
    EXPECT_EQ(reader.envChange().newTransactionDescriptor(), 0x000000010000002Aull);
    ASSERT_EQ(reader.next(), TokenKind::EnvChange);
    EXPECT_EQ(reader.envChange().type, EnvChangeType::CommitTransaction);
    EXPECT_EQ(reader.envChange().newTransactionDescriptor(), 0u);
    EXPECT_EQ(reader.envChange().oldTransactionDescriptor(), 0x000000010000002Aull);
    ASSERT_EQ(reader.next(), TokenKind::EnvChange);
    EXPECT_EQ(reader.envChange().routing.port, 11433);
    EXPECT_EQ(reader.envChange().routing.server, QStringLiteral("replica.example"));
    ASSERT_EQ(reader.next(), TokenKind::EnvChange);
    EXPECT_EQ(reader.next(), TokenKind::End);
}

TEST(TokenReader, SkipsReturnValuesAndTableInformation)
{
    Bytes b;
    b.raw(hex(DocumentedReply).left(24));                              // the metadata of "bar"
    b.u8(0xA9).u16(2).u16(1);                                         // ORDER
    b.u8(0xA4).u16(3).hex("01 02 03");                                // TABNAME
    b.u8(0xA5).u16(3).hex("01 01 00");                                // COLINFO
    b.hex("D1 03 00 66 6F 6F");
    b.u8(0x79).u32(quint32(-6));                                      // RETURNSTATUS
    b.u8(0xAC).u16(1).bVarchar(QStringLiteral("@out")).u8(1).u32(0).u16(0).hex("E7 FF FF").hex(Latin1)
        .u64(4).u32(4).utf16(QStringLiteral("ok")).u32(0);             // RETURNVALUE nvarchar(max)
    b.u8(0xAC).u16(2).bVarchar(QStringLiteral("@n")).u8(1).u32(0).u16(0).hex("26 04 04 07 00 00 00");
    b.u8(0xE4).u32(3).hex("01 02 03");                                // SESSIONSTATE
    b.raw(done(0xFE, 0, 0xE0, 0));
    EXPECT_EQ(readAll(b.data), (QStringList{QStringLiteral("columns bar:varchar"), QStringLiteral("row foo"),
                                            QStringLiteral("status -6"),
                                            QStringLiteral("doneproc status=0 cmd=e0 rows=0 reported=-")}));
}

TEST(TokenReader, ReadRowGivesTheSameRowUntilTheNextToken)
{
    ChunkSource source({hex(DocumentedReply)});
    TokenReader reader(source);
    EXPECT_THROW(reader.readRow(), quarlend::platform::InvalidOperationError);
    ASSERT_EQ(reader.next(), TokenKind::ColumnMetadata);
    EXPECT_THROW(reader.readRow(), quarlend::platform::InvalidOperationError);
    ASSERT_EQ(reader.next(), TokenKind::Row);
    EXPECT_EQ(reader.readRow().at(0).as<QString>(), QStringLiteral("foo"));
    EXPECT_EQ(reader.readRow().at(0).as<QString>(), QStringLiteral("foo"));
    ASSERT_EQ(reader.next(), TokenKind::Done);
    EXPECT_THROW(reader.readRow(), quarlend::platform::InvalidOperationError);
}

TEST(TokenReader, RefusesValuesAboveTheLimitButWalksThemWhenSkipped)
{
    Bytes b;
    b.u8(0x81).u16(1).u32(0).u16(1).hex("A5 FF FF").bVarchar(QStringLiteral("b"));
    b.u8(0xD1).hex("FE FF FF FF FF FF FF FF").u32(3).hex("01 02 03").u32(3).hex("04 05 06").u32(0);
    b.raw(done(0xFD, 0x10, 0xC1, 1));
    TokenReaderOptions small;
    small.maxValueBytes = 5;
    EXPECT_THROW(readAll(b.data, true, small), TdsProtocolError);
    EXPECT_EQ(readAll(b.data, false, small).size(), 3);
    small.maxValueBytes = 6;
    EXPECT_EQ(readAll(b.data, true, small).at(1), QStringLiteral("row 0x010203040506"));
}

TEST(TokenReader, RejectsMalformedStreams)
{
    const struct {
        const char* what;
        QByteArray stream;
    } cases[] = {
        {"unknown token", hex("01")},
        {"row before metadata", hex("D1 00")},
        {"unknown column type", hex("81 01 00 00 00 00 00 00 00 99")},
        {"decimal precision 39", hex("81 01 00 00 00 00 00 00 00 6A 11 27 00 00")},
        {"time scale 8", hex("81 01 00 00 00 00 00 00 00 29 08 00")},
        {"intn of three bytes", hex("81 01 00 00 00 00 00 00 00 26 03 00")},
        {"variant above 64 KiB", hex("81 01 00 00 00 00 00 00 00 62 50 1F 00 00 00 D1 00 00 01 00")},
        {"long value shorter than announced", hex("81 01 00 00 00 00 00 00 00 A5 FF FF 00 D1"
                                                  "04 00 00 00 00 00 00 00 02 00 00 00 01 02 00 00 00 00")},
        {"long value longer than announced", hex("81 01 00 00 00 00 00 00 00 A5 FF FF 00 D1"
                                                 "02 00 00 00 00 00 00 00 03 00 00 00 01 02 03 00 00 00 00")},
        {"odd Unicode length", hex("81 01 00 00 00 00 00 00 00 E7 0A 00 09 04 D0 00 34 00 D1 03 00 41 00 42")},
        {"environment change cut short", hex("E3 03 00 01 05 41")},
        {"message cut short", hex("AA 04 00 01 00 00 00")},
        {"fedauth entry outside", hex("EE 0D 00 00 00 01 00 00 00 02 04 00 00 00 20 00 00 00")},
        {"stream ends inside a token", hex("FD 00 00")},
    };
    for (const auto& c : cases)
        EXPECT_THROW(readAll(c.stream), TdsProtocolError) << c.what;
}

TEST(TokenReader, EveryCutOfAReplyEndsCleanlyOrWithAProtocolError)
{
    const QByteArray stream = batchReply() + longValuesReply();
    int clean = 0;
    for (qsizetype n = 0; n < stream.size(); ++n) {
        for (bool readRows : {true, false}) {
            try {
                readAll(stream.left(n), readRows);
                ++clean;
            } catch (const TdsProtocolError&) {
            }
        }
    }
    EXPECT_GT(clean, 20); // cuts at token boundaries
}
