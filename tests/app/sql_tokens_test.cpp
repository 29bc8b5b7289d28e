/*
 * Pins how SqlTokens cuts T-SQL into pieces of one kind, from single helper calls up to whole
 * lines. A table pairs texts with their expected lines, which describe turns into short strings,
 * so a failure can be read directly. Comparing strings is also needed because two lines with the
 * same content but separate piece lists are not equal. The helpers are then called alone at the
 * positions where their limits lie.
 */
#include "app/views/sql_tokens.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

namespace quarlend::app {
namespace {

using K = SqlTokenKind;

// A line as "text:kind|text:kind", kinds by their initial (P K S C N U for number).
QString describe(const SqlLine& line)
{
    QStringList pieces;
    // Number and Name begin with the same letter, so Number gets another one.
    for (const SqlPiece& piece : line.pieces)
        pieces += piece.text + u':' + (piece.kind == K::Number ? u'U' : sqlTokenKindName(piece.kind).at(0));
    // A line without pieces gives an empty string, which is how the table writes a blank line.
    return pieces.join(u'|');
}

QStringList describe(const QList<SqlLine>& lines)
{
    QStringList out;
    for (const SqlLine& line : lines)
        out += describe(line);
    return out;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct LinesCase {
    const char* name;
    QString text;
    QStringList lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// bytes.
void PrintTo(const LinesCase& c, std::ostream* os)
{
    *os << c.name;
}

class SqlLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SqlLinesTest, CutsTheTextIntoClassedLines)
{
    EXPECT_EQ(describe(SqlTokens::lines(GetParam().text)), GetParam().lines);
}

// In "a\rb\r\r\n'x\r'" the carriage returns just before the line feed go, while those inside the
// word and the string stay. A number must start with a digit, so ".5" is a plain point and then 5,
// but it runs on through letters, as in 12abc. In aN'q' the N belongs to the word before it, so
// the string starts at the quote.
INSTANTIATE_TEST_SUITE_P(
    Texts, SqlLinesTest,
    ::testing::Values(
        LinesCase{"Empty", u""_qs, {u""_qs}},
        LinesCase{"EndsWithLineFeed", u"SELECT 1\n"_qs, {u"SELECT:K| :P|1:U"_qs, u""_qs}},
        LinesCase{"CrLf", u"a\r\nb"_qs, {u"a:P"_qs, u"b:P"_qs}},
        LinesCase{"CarriageReturnsOnlyCutAtPieceEnds", u"a\rb\r\r\n'x\r'"_qs, {u"a\rb:P"_qs, u"'x\r':S"_qs}},
        LinesCase{"PlainNeighboursMerged", u"select * from t"_qs, {u"select:K| * :P|from:K| t:P"_qs}},
        LinesCase{"LineCommentAtTheEnd", u"x -- note"_qs, {u"x :P|-- note:C"_qs}},
        LinesCase{"LineCommentStopsAtLineFeed", u"-- a\r\nGO"_qs, {u"-- a:C"_qs, u"GO:K"_qs}},
        LinesCase{"UnclosedBlockComment", u"a /* b\n\nc"_qs, {u"a :P|/* b:C"_qs, u""_qs, u"c:C"_qs}},
        LinesCase{"BlockCommentOfEight", u"/* x */y"_qs, {u"/* x */:C|y:P"_qs}},
        LinesCase{"BlockCommentOfFour", u"/**/1"_qs, {u"/**/:C|1:U"_qs}},
        LinesCase{"OpeningStarDoesNotClose", u"/*/ x"_qs, {u"/*/ x:C"_qs}},
        LinesCase{"StringAcrossLines", u"x = 'a\r\nb' + 1"_qs, {u"x = :P|'a:S"_qs, u"b':S| + :P|1:U"_qs}},
        LinesCase{"UnclosedString", u"'it''s\nok"_qs, {u"'it''s:S"_qs, u"ok:S"_qs}},
        LinesCase{"EscapedQuotes", u"'it''s' x"_qs, {u"'it''s':S| x:P"_qs}},
        LinesCase{"UnicodeStrings", u"N'x' n'y' N x Nz aN'q'"_qs,
                  {u"N'x':S| :P|n'y':S| N x Nz aN:P|'q':S"_qs}},
        LinesCase{"Brackets", u"[a]]b] [c][d] [e"_qs, {u"[a]]b]:N| :P|[c][d]:N| :P|[e:N"_qs}},
        LinesCase{"Numbers", u"42 3.14 1e5 0x1F 12abc -7 .5 x1 a.1"_qs,
                  {u"42:U| :P|3.14:U| :P|1e5:U| :P|0x1F:U| :P|12abc:U| -:P|7:U| .:P|5:U| x1 a.:P|1:U"_qs}},
        LinesCase{"Variables", u"@@ROWCOUNT @@error @@ @x #temp @@x.y"_qs,
                  {u"@@ROWCOUNT:K| :P|@@error:K| :P|@@:K| @x #temp :P|@@x:K|.y:P"_qs}},
        LinesCase{"KeywordsOutsideTheSetArePlain", u"ORDER GROUP CASE IN GO"_qs, {u"ORDER GROUP CASE IN :P|GO:K"_qs}},
        LinesCase{"DottedNames", u"dbo.Table.x"_qs, {u"dbo.:P|Table:K|.x:P"_qs}},
        LinesCase{"DoubleQuotesArePlain", u"\"select\""_qs, {u"\":P|select:K|\":P"_qs}},
        LinesCase{"NonAsciiWords", u"s\u00e9lect selectx int\u00e9"_qs, {u"s\u00e9lect selectx int\u00e9:P"_qs}}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

TEST(SqlTokensTest, KeywordSetHoldsExactlyTheListedWords)
{
    const QSet<QString>& keywords = SqlTokens::keywords();
    // The size catches a word added or dropped that neither list below names.
    EXPECT_EQ(keywords.size(), 140);
    for (const char* word : {"ADD", "WITH", "XACT_ABORT", "ANSI_NULLS", "BIGINT", "XML", "SQL_VARIANT", "GO"})
        EXPECT_TRUE(keywords.contains(QString::fromLatin1(word))) << word;
    for (const char* word : {"ORDER", "GROUP", "CASE", "IN", "LIKE", "TOP", "MERGE", "TRUNCATE"})
        EXPECT_FALSE(keywords.contains(QString::fromLatin1(word))) << word;
}

// Tokens cover the text without gaps, and one kind's neighbours are one token.
TEST(SqlTokensTest, SplitCoversTheTextWithMergedTokens)
{
    // The plain text takes 0 to 2, the two bracketed names join into one token of 6 characters
    // from 3, and the comment starts at 9.
    EXPECT_EQ(SqlTokens::split(u"a b[x][y]--c"_qs),
              (QList<SqlToken>{{K::Plain, 0, 3}, {K::Name, 3, 6}, {K::Comment, 9, 3}}));
    EXPECT_EQ(SqlTokens::split(u""_qs), QList<SqlToken>{});
    EXPECT_EQ((SqlToken{K::Keyword, 2, 6}).toString(), u"SqlToken { Kind = Keyword, Start = 2, Length = 6 }"_qs);
}

TEST(SqlTokensTest, HelpersFollowTheirRules)
{
    const QString text = u"'a''b' x"_qs;
    // The result is the position just after the closing quote: the doubled quote at 2 and 3 is
    // skipped, and the one at 5 closes.
    EXPECT_EQ(SqlTokens::closed(text, 0, u'\''), 6);
    EXPECT_EQ(SqlTokens::closed(u"'ab''"_qs, 0, u'\''), 5); // the last pair is an escape: never closed
    EXPECT_EQ(SqlTokens::closed(u"''"_qs, 0, u'\''), 2);
    // With the last argument true a point belongs to the word, so the end is the plus sign at 5;
    // with false, as below, the point ends it.
    EXPECT_EQ(SqlTokens::wordEnd(u"1.5e3+x"_qs, 0, true), 5);
    EXPECT_EQ(SqlTokens::wordEnd(u"ab.c"_qs, 0, false), 2);
    // Position 5 holds an Arabic-Indic digit, so word characters reach beyond ASCII.
    EXPECT_TRUE(SqlTokens::isWordCharacter(u"_@#\u00e9\u02b0\u0661"_qs, 5));
    EXPECT_FALSE(SqlTokens::isWordCharacter(u"a$."_qs, 1));
    // A position outside the text is answered with false, so callers can look one character before
    // the start or past the end.
    EXPECT_FALSE(SqlTokens::isWordCharacter(u"a"_qs, -1));
    EXPECT_FALSE(SqlTokens::isWordCharacter(u"a"_qs, 1));
    EXPECT_EQ(SqlTokens::next(u"N'x'"_qs, 0), std::make_pair(K::String, 4));
    // The second value is a length, not an end. The x before the N keeps it from being a string
    // prefix, so it is a plain piece of one character.
    EXPECT_EQ(SqlTokens::next(u"xN'x'"_qs, 1), std::make_pair(K::Plain, 1));
}

// A line's equality is that of its piece list object.
TEST(SqlTokensTest, LinesCompareByTheirPieceList)
{
    const QList<SqlLine> lines = SqlTokens::lines(u"select"_qs);
    const QList<SqlLine> again = SqlTokens::lines(u"select"_qs);
    EXPECT_EQ(lines.constFirst(), lines.constFirst());
    // The same text cut twice gives equal pieces in two list objects, and that is enough to make
    // the lines differ.
    EXPECT_FALSE(lines.constFirst() == again.constFirst());
}

} // namespace
} // namespace quarlend::app
