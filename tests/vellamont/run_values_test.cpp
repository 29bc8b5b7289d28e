#include "vellamont/run_values.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <limits>

using namespace quarlend::sqlclient;
using quarlend::vellamont::RunValues;

namespace {

struct ValueCase {
    const char* name;
    SqlValue value;
    QString text;
};

void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << c.name;
}

SqlDateTime at(int year, int month, int day, int hour, int minute, int second, qint64 fraction = 0)
{
    const qint64 ticks = ((hour * 60LL + minute) * 60 + second) * SqlTime::TicksPerSecond + fraction;
    return {SqlDate::fromYmd(year, month, day), SqlTime{ticks, 7}};
}

SqlDecimal decimal(quint64 magnitude, quint8 scale, bool negative = false)
{
    return SqlDecimal{magnitude, 0, 38, scale, negative};
}

class ValueTextTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueTextTest, WritesTheValueTheSameInEveryCulture)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::optional<QString> text = RunValues::text(GetParam().value);
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, GetParam().text);
}

SqlGuid guid()
{
    SqlGuid g;
    const quint8 bytes[16] = {0xff, 0x19, 0x96, 0x6f, 0x86, 0x8b, 0x11, 0xd0,
                              0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff};
    std::copy(std::begin(bytes), std::end(bytes), g.bytes.begin());
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueTextTest,
    testing::Values(
        ValueCase{"Text", SqlValue(u"a, b; 'c'"_qs), u"a, b; 'c'"_qs},
        ValueCase{"EmptyText", SqlValue(u""_qs), u""_qs},
        ValueCase{"BitTrue", SqlValue(true), u"1"_qs},
        ValueCase{"BitFalse", SqlValue(false), u"0"_qs},
        ValueCase{"Integer", SqlValue(qint64(-1234567)), u"-1234567"_qs},
        ValueCase{"BigInteger", SqlValue(std::numeric_limits<qint64>::min()), u"-9223372036854775808"_qs},
        ValueCase{"DecimalKeepsItsScale", SqlValue(decimal(150, 2)), u"1.50"_qs},
        ValueCase{"NegativeDecimal", SqlValue(decimal(5, 3, true)), u"-0.005"_qs},
        ValueCase{"Money", SqlValue(SqlMoney{15000}), u"1.5000"_qs},
        ValueCase{"Guid", SqlValue(guid()), u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs},
        ValueCase{"Date", SqlValue(SqlDate::fromYmd(2024, 2, 29)), u"2024-02-29"_qs},
        ValueCase{"EarlyDate", SqlValue(SqlDate::fromYmd(1, 1, 1)), u"0001-01-01"_qs},
        ValueCase{"MidnightShowsTheDateOnly", SqlValue(at(2024, 2, 29, 0, 0, 0)), u"2024-02-29"_qs},
        ValueCase{"HalfASecond", SqlValue(at(2024, 2, 29, 12, 30, 0, 5'000'000)), u"2024-02-29 12:30:00.5"_qs},
        ValueCase{"WholeSeconds", SqlValue(at(2024, 2, 29, 23, 5, 9)), u"2024-02-29 23:05:09"_qs},
        ValueCase{"SevenDigits", SqlValue(at(2024, 2, 29, 1, 2, 3, 1234567)), u"2024-02-29 01:02:03.1234567"_qs},
        ValueCase{"OneTick", SqlValue(at(2024, 2, 29, 0, 0, 0, 1)), u"2024-02-29 00:00:00.0000001"_qs},
        ValueCase{"OffsetAtMidnightKeepsTheTime",
                  SqlValue(SqlDateTimeOffset{at(2024, 2, 29, 0, 0, 0), 120}), u"2024-02-29 00:00:00 +02:00"_qs},
        ValueCase{"NegativeOffset", SqlValue(SqlDateTimeOffset{at(2024, 2, 29, 13, 45, 0, 2'500'000), -330}),
                  u"2024-02-29 13:45:00.25 -05:30"_qs},
        ValueCase{"TimeOfDay", SqlValue(SqlTime{(13 * 3600 + 4 * 60 + 5) * SqlTime::TicksPerSecond, 0}),
                  u"13:04:05"_qs},
        ValueCase{"TimeWithFraction", SqlValue(SqlTime{5 * SqlTime::TicksPerSecond + 5'000'000, 7}),
                  u"00:00:05.5000000"_qs},
        ValueCase{"Double", SqlValue(1.5), u"1.5"_qs},
        ValueCase{"DoubleShortest", SqlValue(0.1 + 0.2), u"0.30000000000000004"_qs},
        ValueCase{"DoubleLargePlain", SqlValue(1e16), u"10000000000000000"_qs},
        ValueCase{"DoubleExponentFrom1E17", SqlValue(1e17), u"1E+17"_qs},
        ValueCase{"DoubleExponentDigits", SqlValue(-1.2345e200), u"-1.2345E+200"_qs},
        ValueCase{"DoubleSmallPlain", SqlValue(0.0001), u"0.0001"_qs},
        ValueCase{"DoubleSmallExponent", SqlValue(1.5e-05), u"1.5E-05"_qs},
        ValueCase{"DoubleZero", SqlValue(0.0), u"0"_qs},
        ValueCase{"DoubleWhole", SqlValue(-42.0), u"-42"_qs},
        ValueCase{"SinglePlain", SqlValue(123456789.0f), u"123456790"_qs},
        ValueCase{"SingleExponentFrom1E09", SqlValue(1e9f), u"1E+09"_qs},
        ValueCase{"SingleShortest", SqlValue(0.1f), u"0.1"_qs},
        ValueCase{"SingleSmallExponent", SqlValue(2.5e-5f), u"2.5E-05"_qs}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(RunValues, NullHasNoText)
{
    EXPECT_EQ(RunValues::text(SqlValue()), std::nullopt);
}

TEST(RunValues, BytesAreHexUpToSixtyFourThenCountedInTheUsersCulture)
{
    EXPECT_EQ(*RunValues::text(SqlValue(QByteArray())), u"0x"_qs);
    EXPECT_EQ(*RunValues::text(SqlValue(QByteArray::fromHex("00ab10ff"))), u"0x00AB10FF"_qs);

    const QString all64 = u"0x"_qs + QString(128, u'E');
    EXPECT_EQ(*RunValues::text(SqlValue(QByteArray(64, '\xee'))), all64);
    EXPECT_EQ(*RunValues::text(SqlValue(QByteArray(65, '\xee'))), all64 + u"... (65 bytes)"_qs);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(*RunValues::text(SqlValue(QByteArray(1234, '\xee'))), all64 + u"... (1,234 bytes)"_qs);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(*RunValues::text(SqlValue(QByteArray(1234, '\xee'))), all64 + u"... (1.234 bytes)"_qs);
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(*RunValues::text(SqlValue(QByteArray(1234, '\xee'))), all64 + u"... (1,234 bytes)"_qs);
}

} // namespace
