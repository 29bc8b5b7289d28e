#include "vellamont/sql_code.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

using quarlend::vellamont::SqlCode;

namespace {

struct MaskCase {
    const char16_t* text;
    const char16_t* masked;
};

class MaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, BlanksCommentsAndQuotedRunsButKeepsLineBreaks)
{
    const QString text = QString::fromUtf16(GetParam().text);
    const QString masked = SqlCode::mask(text);
    EXPECT_EQ(masked.size(), text.size());
    EXPECT_EQ(masked, QString::fromUtf16(GetParam().masked).replace(u'~', u' '));
}

// Each case gives the text and, below it, the masked text with every blanked character written as '~'.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTest,
    testing::Values(
        MaskCase{u"", u""},
        MaskCase{u"select 1", u"select 1"},
        MaskCase{u"a -- c 'x\nb",
                 u"a ~~~~~~~\nb"},
        MaskCase{u"a -- c\r\nb",
                 u"a ~~~~\r\nb"},
        MaskCase{u"a /* x\r\n y */ b",
                 u"a ~~~~\r\n~~~~~ b"},
        MaskCase{u"/* a /* b */ GO */x",
                 u"~~~~~~~~~~~~~~~~~~x"},
        MaskCase{u"/**/x",
                 u"~~~~x"},
        MaskCase{u"/*/ x */y",
                 u"~~~~~~~~y"},
        MaskCase{u"/* open",
                 u"~~~~~~~"},
        MaskCase{u"'it''s' x",
                 u"~~~~~~~ x"},
        MaskCase{u"N'a--b' c",
                 u"N~~~~~~ c"},
        MaskCase{u"[a]]b] c",
                 u"~~~~~~ c"},
        MaskCase{u"\"a\"\"b\" c",
                 u"~~~~~~ c"},
        MaskCase{u"'--' /* ' */ x",
                 u"~~~~ ~~~~~~~ x"},
        MaskCase{u"-- a /* b\nc */",
                 u"~~~~~~~~~\nc */"},
        MaskCase{u"x 'unclosed\nGO\ny",
                 u"x ~~~~~~~~~\n~~\n~"},
        MaskCase{u"a - b / c", u"a - b / c"},
        MaskCase{u"'x'", u"~~~"},
        MaskCase{u"''", u"~~"},
        MaskCase{u"'", u"~"}));

TEST(SqlCode, QuotedEndReportsRunEndsAndNoRun)
{
    const QString text = QStringLiteral("ab 'c''d' [e]]] -- f\ng /*h*/");
    EXPECT_EQ(SqlCode::quotedEnd(text, 0), 0);
    EXPECT_EQ(SqlCode::quotedEnd(text, 3), 9);
    EXPECT_EQ(SqlCode::quotedEnd(text, 10), 15);
    EXPECT_EQ(SqlCode::quotedEnd(text, 16), text.indexOf(u'\n'));
    EXPECT_EQ(SqlCode::quotedEnd(text, text.indexOf(u"/*")), text.size());
    EXPECT_EQ(SqlCode::quotedEnd(text, text.size()), text.size());
}

TEST(SqlCode, ClosedTreatsAClosingLastCharacterAsTheEnd)
{
    EXPECT_EQ(SqlCode::closed(u"'ab'", 0, u'\''), 4);
    EXPECT_EQ(SqlCode::closed(u"'ab''", 0, u'\''), 5);
    EXPECT_EQ(SqlCode::closed(u"'ab", 0, u'\''), 3);
    EXPECT_EQ(SqlCode::commentEnd(u"/* /* */", 0), 8);
    EXPECT_EQ(SqlCode::commentEnd(u"/* /* */ */ x", 0), 11);
}

} // namespace
