#include "sqlclient/sql_batch.h"
#include "sqlclient/tds_packet.h"
#include "sqlclient/wire_format.h"
#include "tds_test_util.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace quarlend::sqlclient;
using quarlend::sqlclient::test::hex;

TEST(SqlBatch, BuildsTheDocumentedBatchByteForByte)
{
    // The SQL batch of the protocol documentation's example (section 4.6). Its transaction descriptor
    // bytes read 00 .. 00 01 and its outstanding request count is 0; the text keeps its line breaks
    // and trailing blanks.
    const QByteArray documented = hex("01 01 00 5C 00 00 01 00 16 00 00 00 12 00 00 00"
                                      "02 00 00 00 00 00 00 00 00 01 00 00 00 00 0A 00"
                                      "73 00 65 00 6C 00 65 00 63 00 74 00 20 00 27 00"
                                      "66 00 6F 00 6F 00 27 00 20 00 61 00 73 00 20 00"
                                      "27 00 62 00 61 00 72 00 27 00 0A 00 20 00 20 00"
                                      "20 00 20 00 20 00 20 00 20 00 20 00");
    const QString text = QStringLiteral("\nselect 'foo' as 'bar'\n        ");
    EXPECT_EQ(framePackets(PacketType::SqlBatch, buildSqlBatch(text, 0x0100000000000000ull, 0)), documented);
}

TEST(SqlBatch, SendsTheTextUnchangedAfterTheTransactionHeader)
{
    const QString text = QStringLiteral("-- note\r\nSELECT N'\u00E9\U0001F600';\n\tGO\n");
    const QByteArray payload = buildSqlBatch(text, 0x0102030405060708ull);
    EXPECT_EQ(payload.left(22), hex("16 00 00 00 12 00 00 00 02 00 08 07 06 05 04 03 02 01 01 00 00 00"));
    EXPECT_EQ(wire::loadUtf16(payload.constData() + 22, (payload.size() - 22) / 2), text);
}

TEST(TransactionManager, BuildsBeginCommitAndRollbackRequests)
{
    const QByteArray header = hex("16 00 00 00 12 00 00 00 02 00 2A 00 00 00 00 00 00 00 01 00 00 00");
    const QByteArray noTransaction = hex("16 00 00 00 12 00 00 00 02 00 00 00 00 00 00 00 00 00 01 00 00 00");
    EXPECT_EQ(buildBeginTransaction(0), noTransaction + hex("05 00  00  00"));
    EXPECT_EQ(buildBeginTransaction(0, IsolationLevel::Snapshot, u"t1"), noTransaction + hex("05 00  05  02 74 00 31 00"));
    EXPECT_EQ(buildCommitTransaction(42), header + hex("07 00  00  00"));
    EXPECT_EQ(buildRollbackTransaction(42), header + hex("08 00  00  00"));
}

TEST(TransactionManager, RefusesNamesLongerThan32Characters)
{
    EXPECT_THROW(buildBeginTransaction(0, IsolationLevel::Unspecified, QString(33, QLatin1Char('n'))),
                 quarlend::platform::ArgumentError);
}
