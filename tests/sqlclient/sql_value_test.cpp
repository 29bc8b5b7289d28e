#include "sqlclient/sql_value.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quarlend::sqlclient;

TEST(SqlDecimal, WritesEveryDigitWithItsScale)
{
    struct Case {
        quint64 high, low;
        quint8 scale;
        bool negative;
        const char* text;
    };
    // 10^38 - 1, the largest decimal(38) magnitude.
    constexpr quint64 MaxHigh = 0x4B3B4CA85A86C47Aull;
    constexpr quint64 MaxLow = 0x098A223FFFFFFFFFull;
    const Case cases[] = {
        {0, 150, 2, false, "1.50"},
        {0, 5, 2, false, "0.05"},
        {0, 5, 0, false, "5"},
        {0, 150, 2, true, "-1.50"},
        {0, 0, 2, true, "0.00"},
        {0, 0, 0, false, "0"},
        {MaxHigh, MaxLow, 0, false, "99999999999999999999999999999999999999"},
        {MaxHigh, MaxLow, 10, true, "-9999999999999999999999999999.9999999999"},
        {MaxHigh, MaxLow, 38, false, "0.99999999999999999999999999999999999999"},
        {0, 1, 38, false, "0.00000000000000000000000000000000000001"},
        {1, 0, 0, false, "18446744073709551616"},
    };
    for (const Case& c : cases) {
        const SqlDecimal d{c.low, c.high, 38, c.scale, c.negative};
        EXPECT_EQ(d.toString(), QLatin1String(c.text));
    }
}

TEST(SqlMoney, WritesFourDecimals)
{
    EXPECT_EQ(SqlMoney{15000}.toString(), QStringLiteral("1.5000"));
    EXPECT_EQ(SqlMoney{-1}.toString(), QStringLiteral("-0.0001"));
    EXPECT_EQ(SqlMoney{0}.toString(), QStringLiteral("0.0000"));
    EXPECT_EQ(SqlMoney{std::numeric_limits<qint64>::min()}.toString(), QStringLiteral("-922337203685477.5808"));
    EXPECT_EQ(SqlMoney{std::numeric_limits<qint64>::max()}.toString(), QStringLiteral("922337203685477.5807"));
}

TEST(SqlDate, CountsDaysFromTheFirstOfJanuaryOfYearOne)
{
    struct Case {
        int y, m, d;
        qint32 days;
    };
    for (const Case c : {Case{1, 1, 1, 0}, Case{1900, 1, 1, 693595}, Case{2000, 2, 29, 730178}, Case{2000, 3, 1, 730179},
                         Case{9999, 12, 31, 3652058}}) {
        const SqlDate date = SqlDate::fromYmd(c.y, c.m, c.d);
        EXPECT_EQ(date.days, c.days);
        EXPECT_EQ(date.year(), c.y);
        EXPECT_EQ(date.month(), c.m);
        EXPECT_EQ(date.day(), c.d);
    }
}

TEST(SqlTime, SplitsTicksIntoParts)
{
    const SqlTime t{(12 * 3600 + 30 * 60 + 5) * SqlTime::TicksPerSecond + 5'000'000, 7};
    EXPECT_EQ(t.hour(), 12);
    EXPECT_EQ(t.minute(), 30);
    EXPECT_EQ(t.second(), 5);
    EXPECT_EQ(t.fractionTicks(), 5'000'000);
}

TEST(SqlGuid, SwapsTheFirstThreeGroups)
{
    const SqlGuid g{{0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
    EXPECT_EQ(g.toString(), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
}

TEST(SqlValue, TellsItsKindAndHoldsItsValue)
{
    SqlValue v;
    EXPECT_TRUE(v.isNull());
    v.set(qint64(7));
    EXPECT_EQ(v.kind(), SqlValue::Kind::Integer);
    EXPECT_EQ(v.as<qint64>(), 7);
    v.set(QStringLiteral("x"));
    EXPECT_EQ(v.kind(), SqlValue::Kind::String);
    EXPECT_THROW(v.as<qint64>(), std::bad_variant_access);
    const SqlValue copy = v;
    EXPECT_EQ(copy, v);
    v.setNull();
    EXPECT_TRUE(v.isNull());
}
