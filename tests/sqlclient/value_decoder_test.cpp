#include "sqlclient/tds_protocol_error.h"
#include "sqlclient/value_decoder.h"
#include "tds_test_util.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quarlend::sqlclient;
using quarlend::sqlclient::test::hex;

namespace {

constexpr qint64 Second = SqlTime::TicksPerSecond;
const Collation Latin1{0x00D00409, 52};
const Collation Cyrillic{0x00D00419, 0};

TypeInfo type(quint8 code, quint32 maxLength = 0, quint8 precision = 0, quint8 scale = 0,
              Collation collation = Latin1)
{
    TypeInfo t = TypeInfo::forType(code);
    if (t.layout != ValueLayout::Fixed)
        t.maxLength = maxLength;
    t.precision = precision;
    t.scale = scale;
    t.collation = collation;
    return t;
}

SqlValue decode(const TypeInfo& t, const char* bytes)
{
    CharDecoders decoders;
    const QByteArray b = hex(bytes);
    SqlValue v;
    decodeValue(t, nullptr, decoders, b.constData(), b.size(), v);
    return v;
}

SqlDateTime at(int y, int mo, int d, qint64 ticks, quint8 scale)
{
    return SqlDateTime{SqlDate::fromYmd(y, mo, d), SqlTime{ticks, scale}};
}

struct Case {
    const char* name;
    TypeInfo type;
    const char* bytes;
    SqlValue expected;
};

class DecodeValue : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(DecodeValue, GivesTheExactValue)
{
    const Case& c = GetParam();
    EXPECT_EQ(decode(c.type, c.bytes), c.expected) << c.name;
}

namespace T = TdsType;

INSTANTIATE_TEST_SUITE_P(
    Numbers, DecodeValue,
    testing::Values(
        Case{"tinyint is unsigned", type(T::Int1), "FF", qint64(255)},
        Case{"smallint", type(T::Int2), "FE FF", qint64(-2)},
        Case{"int", type(T::Int4), "00 00 00 80", qint64(std::numeric_limits<qint32>::min())},
        Case{"bigint", type(T::Int8), "FF FF FF FF FF FF FF 7F", std::numeric_limits<qint64>::max()},
        Case{"intn of one byte", type(T::IntN, 1), "80", qint64(128)},
        Case{"intn of eight bytes", type(T::IntN, 8), "FF FF FF FF FF FF FF FF", qint64(-1)},
        Case{"bit", type(T::BitN, 1), "01", true},
        Case{"real", type(T::Float4), "00 00 C0 3F", 1.5f},
        Case{"float", type(T::FloatN, 8), "9A 99 99 99 99 99 B9 3F", 0.1},
        Case{"money high half first", type(T::Money), "00 00 00 00 98 3A 00 00", SqlMoney{15000}},
        Case{"negative money", type(T::MoneyN, 8), "FF FF FF FF FF FF FF FF", SqlMoney{-1}},
        Case{"money above 32 bits", type(T::Money), "01 00 00 00 00 00 00 00", SqlMoney{qint64(1) << 32}},
        Case{"smallmoney", type(T::Money4), "68 C5 FF FF", SqlMoney{-15000}},
        Case{"decimal 1.50", type(T::DecimalN, 5, 5, 2), "01 96 00 00 00", SqlDecimal{150, 0, 5, 2, false}},
        Case{"negative numeric", type(T::NumericN, 9, 18, 4), "00 01 00 00 00 00 00 00 00",
             SqlDecimal{1, 0, 18, 4, true}},
        Case{"decimal(38) at its largest", type(T::DecimalN, 17, 38, 0),
             "01 FF FF FF FF 3F 22 8A 09 7A C4 86 5A A8 4C 3B 4B",
             SqlDecimal{0x098A223FFFFFFFFFull, 0x4B3B4CA85A86C47Aull, 38, 0, false}}),
    [](const auto& info) { return std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    DatesAndTimes, DecodeValue,
    testing::Values(
        Case{"datetime at its base", type(T::DateTime), "00 00 00 00 00 00 00 00", at(1900, 1, 1, 0, 3)},
        Case{"datetime one 300th rounds to 3 ms", type(T::DateTime), "00 00 00 00 01 00 00 00",
             at(1900, 1, 1, 30'000, 3)},
        Case{"datetime two 300ths round to 7 ms", type(T::DateTimeN, 8), "00 00 00 00 02 00 00 00",
             at(1900, 1, 1, 70'000, 3)},
        Case{"datetime last tick of the day", type(T::DateTime), "00 00 00 00 FF 81 8B 01",
             at(1900, 1, 1, 86'399'997 * 10'000ll, 3)},
        Case{"datetime before 1900", type(T::DateTime), "46 2E FF FF 00 00 00 00", at(1753, 1, 1, 0, 3)},
        Case{"smalldatetime", type(T::DateTime4), "01 00 3D 00", at(1900, 1, 2, 61 * 60 * Second, 0)},
        Case{"date at its first day", type(T::DateN), "00 00 00", SqlDate{0}},
        Case{"date at its last day", type(T::DateN), "DA B9 37", SqlDate::fromYmd(9999, 12, 31)},
        Case{"date past 9999 stays raw", type(T::DateN), "FF FF FF", QByteArray::fromHex("FFFFFF")},
        Case{"time(7) half a second past 12:30", type(T::TimeN, 0, 0, 7), "40 5F 63 C6 68",
             SqlTime{45'000 * Second + 5'000'000, 7}},
        Case{"time(0)", type(T::TimeN, 0, 0, 0), "01 00 00", SqlTime{Second, 0}},
        Case{"time(3)", type(T::TimeN, 0, 0, 3), "E9 03 00 00", SqlTime{1'001 * 10'000, 3}},
        Case{"time of a whole day stays raw", type(T::TimeN, 0, 0, 0), "80 51 01", QByteArray::fromHex("805101")},
        Case{"time(0) of five bytes far past a day stays raw", type(T::TimeN, 0, 0, 0), "FF FF FF FF FF",
             QByteArray::fromHex("FFFFFFFFFF")},
        Case{"datetime2(3)", type(T::DateTime2N, 0, 0, 3), "E9 03 00 00  DA B9 37",
             at(9999, 12, 31, 1'001 * 10'000, 3)},
        Case{"datetimeoffset moves UTC to its offset", type(T::DateTimeOffsetN, 0, 0, 0), "00 00 00  00 00 00  3C 00",
             SqlDateTimeOffset{at(1, 1, 1, 3600 * Second, 0), 60}},
        Case{"datetimeoffset behind UTC goes to the day before", type(T::DateTimeOffsetN, 0, 0, 0),
             "00 00 00  DA B9 37  C4 FF", SqlDateTimeOffset{at(9999, 12, 30, 23 * 3600 * Second, 0), -60}},
        Case{"datetimeoffset before year one stays raw", type(T::DateTimeOffsetN, 0, 0, 0), "00 00 00  00 00 00  C4 FF",
             QByteArray::fromHex("000000000000C4FF")},
        Case{"offset beyond 14 hours stays raw", type(T::DateTimeOffsetN, 0, 0, 0), "00 00 00  00 00 00  84 03",
             QByteArray::fromHex("0000000000008403")}),
    [](const auto& info) { return std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    TextAndBytes, DecodeValue,
    testing::Values(
        Case{"varchar by its collation", type(T::BigVarChar, 10), "63 61 66 E9", QStringLiteral("caf\u00E9")},
        Case{"varchar of a Cyrillic collation", type(T::BigVarChar, 10, 0, 0, Cyrillic), "CF F0 E8",
             QStringLiteral("\u041F\u0440\u0438")},
        Case{"varchar of a UTF-8 collation", type(T::BigVarChar, 10, 0, 0, Collation{0x04D00409, 0}), "63 61 66 C3 A9",
             QStringLiteral("caf\u00E9")},
        Case{"nvarchar with a surrogate pair", type(T::NVarChar, 10), "41 00 3D D8 00 DE",
             QString::fromUtf16(u"A\U0001F600")},
        Case{"empty nvarchar", type(T::NVarChar, 10), "", QString()},
        Case{"xml drops its byte order mark", type(T::Xml), "FF FE 3C 00 61 00 2F 00 3E 00", QStringLiteral("<a/>")},
        Case{"varbinary", type(T::BigVarBinary, 4), "00 FF 10", QByteArray::fromHex("00FF10")},
        Case{"a CLR type is its bytes", type(T::Udt, 892), "58 40", QByteArray::fromHex("5840")},
        Case{"uniqueidentifier", type(T::Guid, 16), "FF 19 96 6F 86 8B 11 D0 B4 2D 00 C0 4F C9 64 FF",
             SqlGuid{{0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}}}),
    [](const auto& info) { return std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Variants, DecodeValue,
    testing::Values(
        Case{"variant of int", type(T::Variant), "38 00 2A 00 00 00", qint64(42)},
        Case{"variant of decimal", type(T::Variant), "6A 02 12 02 01 96 00 00 00", SqlDecimal{150, 0, 18, 2, false}},
        Case{"variant of datetime2", type(T::Variant), "2A 01 07 00 00 00 00 00 00 00 00",
             SqlDateTime{SqlDate{0}, SqlTime{0, 7}}},
        Case{"variant of varchar with its own collation", type(T::Variant), "A7 07 19 04 D0 00 00 0A 00 CF F0",
             QStringLiteral("\u041F\u0440")},
        Case{"variant of nvarchar", type(T::Variant), "E7 07 09 04 D0 00 34 0A 00 68 00 69 00", QStringLiteral("hi")},
        Case{"variant of varbinary", type(T::Variant), "A5 02 0A 00 01 02", QByteArray::fromHex("0102")},
        Case{"variant of an unknown base type is raw", type(T::Variant), "99 00 01 02", QByteArray::fromHex("0102")},
        Case{"variant inside a variant is raw", type(T::Variant), "62 00 38 00 01 00 00 00",
             QByteArray::fromHex("380001000000")}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(DecodeValue, RejectsLengthsThatDoNotFitTheType)
{
    const struct {
        TypeInfo type;
        const char* bytes;
    } cases[] = {
        {type(T::IntN, 4), "01 02 03"},
        {type(T::Int4), "01 02"},
        {type(T::FloatN, 8), "01 02 03 04 05"},
        {type(T::MoneyN, 8), "01 02"},
        {type(T::DateTimeN, 8), "01 02 03"},
        {type(T::BitN, 1), "01 01"},
        {type(T::DecimalN, 17, 38, 0), "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {type(T::Guid, 16), "01 02"},
        {type(T::DateN), "01 02"},
        {type(T::TimeN, 0, 0, 7), "01 02 03 04 05 06"},
        {type(T::DateTime2N, 0, 0, 7), "01 02 03 04 05"},
        {type(T::DateTimeOffsetN, 0, 0, 7), "01 02 03 04 05 06 07"},
        {type(T::NVarChar, 10), "41 00 42"},
        {type(T::Variant), "38"},
        {type(T::Variant), "38 05 00"},
        {type(T::Variant), "6A 01 12 01"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(decode(c.type, c.bytes), TdsProtocolError) << c.type.typeName().toStdString() << " " << c.bytes;
}
