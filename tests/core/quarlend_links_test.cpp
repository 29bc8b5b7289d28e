#include "core/quarlend_links.h"
#include "../common/qt_print.h"

#include <gtest/gtest.h>

using quarlend::core::QuarlendLinks;

namespace {

const QString address = QStringLiteral(QUARLEND_EXPECTED_SUPPORT_MAIL);
const QString plain = QStringLiteral("mailto:") + address;

} // namespace

TEST(QuarlendLinks, SupportAddressIsTheBuildSetting)
{
    EXPECT_EQ(QuarlendLinks::supportAddress(), address);
    EXPECT_FALSE(address.isEmpty());
}

TEST(QuarlendLinks, NoSubjectGivesThePlainLink)
{
    EXPECT_EQ(QuarlendLinks::supportMail(), plain);
    EXPECT_EQ(QuarlendLinks::supportMail(QString()), plain);
    EXPECT_EQ(QuarlendLinks::supportMail(QStringLiteral("")), plain);
    EXPECT_EQ(QuarlendLinks::supportMail(QStringLiteral("   ")), plain);
    EXPECT_EQ(QuarlendLinks::supportMail(QStringLiteral(" \t\r\n\u00A0\u3000")), plain);
}

struct SubjectCase {
    const char* name;
    QString subject;
    QString encoded;
};

class SupportMailSubject : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(SupportMailSubject, IsTrimmedAndPercentEncoded)
{
    const SubjectCase& c = GetParam();
    EXPECT_EQ(QuarlendLinks::supportMail(c.subject), plain + QStringLiteral("?subject=") + c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SupportMailSubject,
    ::testing::Values(
        SubjectCase{"TrimmedWithOneSpaceBetweenWords", QStringLiteral("  Crash report  "),
                    QStringLiteral("Crash%20report")},
        SubjectCase{"InnerSpacesKept", QStringLiteral("a  b"), QStringLiteral("a%20%20b")},
        SubjectCase{"SpaceIsNeverPlus", QStringLiteral("a b+c"), QStringLiteral("a%20b%2Bc")},
        SubjectCase{"AmpersandEqualsQuestionMark", QStringLiteral("a&b=c?d"), QStringLiteral("a%26b%3Dc%3Fd")},
        SubjectCase{"UnreservedKept", QStringLiteral("AZaz09-._~"), QStringLiteral("AZaz09-._~")},
        SubjectCase{"ReservedAndOtherAscii", QStringLiteral("/:@!*'()#%,;[]\""),
                    QStringLiteral("%2F%3A%40%21%2A%27%28%29%23%25%2C%3B%5B%5D%22")},
        SubjectCase{"EAcute", QStringLiteral("Caf\u00E9"), QStringLiteral("Caf%C3%A9")},
        SubjectCase{"OutsideTheBmp", QStringLiteral("\U0001F600"), QStringLiteral("%F0%9F%98%80")},
        SubjectCase{"InnerLineEnd", QStringLiteral("\tline1\nline2\r\n"), QStringLiteral("line1%0Aline2")},
        SubjectCase{"UpperCaseHexDigits", QStringLiteral("\u00FF\u00AC"), QStringLiteral("%C3%BF%C2%AC")}),
    [](const ::testing::TestParamInfo<SubjectCase>& info) { return std::string(info.param.name); });

TEST(QuarlendLinks, ALoneSurrogateDoesNotFail)
{
    const QString link = QuarlendLinks::supportMail(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"));
    ASSERT_TRUE(link.startsWith(plain + QStringLiteral("?subject=a")));
    ASSERT_TRUE(link.endsWith(QStringLiteral("b")));
    for (QChar c : link)
        EXPECT_LT(c.unicode(), 0x80) << "the link is plain ASCII";
}
