#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quarlend::platform;

namespace {

struct DoubleCase {
    double value;
    const char* text;
};

class DoubleText : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, PrintsAsDotNetRoundTrip)
{
    EXPECT_EQ(doubleText(GetParam().value), QString::fromLatin1(GetParam().text));
    EXPECT_EQ(doubleUtf8(GetParam().value), QByteArray(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DoubleText,
    testing::Values(DoubleCase{0.0, "0"}, DoubleCase{-0.0, "-0"}, DoubleCase{1.0, "1"}, DoubleCase{-60.0, "-60"},
                    DoubleCase{0.1, "0.1"}, DoubleCase{1.5, "1.5"}, DoubleCase{100.0, "100"},
                    DoubleCase{0.1 + 0.2, "0.30000000000000004"}, DoubleCase{1.0 / 3.0, "0.3333333333333333"},
                    DoubleCase{1e14, "100000000000000"}, DoubleCase{1e15, "1E+15"}, DoubleCase{1e16, "1E+16"},
                    DoubleCase{123456789012345.0, "123456789012345"},
                    DoubleCase{1234567890123456.0, "1234567890123456"},
                    DoubleCase{12345678901234567890.0, "1.2345678901234567E+19"}, DoubleCase{1e21, "1E+21"},
                    DoubleCase{0.001, "0.001"}, DoubleCase{0.0001, "0.0001"}, DoubleCase{0.00001, "1E-05"},
                    DoubleCase{0.000123, "0.000123"}, DoubleCase{0.0000123, "1.23E-05"},
                    DoubleCase{1.5e-7, "1.5E-07"}, DoubleCase{-2.5e-300, "-2.5E-300"},
                    DoubleCase{std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
                    DoubleCase{std::numeric_limits<double>::denorm_min(), "5E-324"},
                    DoubleCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                    DoubleCase{std::numeric_limits<double>::infinity(), "Infinity"},
                    DoubleCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

TEST(SingleText, UsesSevenDigitsBeforeScientificNotation)
{
    EXPECT_EQ(singleText(0.1f), QStringLiteral("0.1"));
    EXPECT_EQ(singleText(1234567.0f), QStringLiteral("1234567"));
    EXPECT_EQ(singleText(16777216.0f), QStringLiteral("16777216"));
    EXPECT_EQ(singleText(1e7f), QStringLiteral("1E+07"));
    EXPECT_EQ(singleText(std::numeric_limits<float>::max()), QStringLiteral("3.4028235E+38"));
    EXPECT_EQ(singleText(-0.0f), QStringLiteral("-0"));
}

TEST(DoubleText, EveryTextReadsBackToTheSameValue)
{
    const double values[] = {0.1, 2.0 / 3.0, 1e-310, 6.02214076e23, 9007199254740993.0, 4.35, 1e300 * 1.1};
    for (double value : values) {
        const QString text = doubleText(value);
        EXPECT_EQ(text.toDouble(), value) << text.toStdString();
    }
}

} // namespace
