#include "vellamont/script_splitter.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <ostream>
#include <random>

using quarlend::vellamont::LineSpan;
using quarlend::vellamont::ScriptBatch;
using quarlend::vellamont::ScriptSplitter;

namespace quarlend::vellamont {
void PrintTo(const ScriptBatch& batch, std::ostream* os)
{
    *os << "{" << testing::PrintToString(batch.text.toStdString()) << ", line " << batch.line << ", repeat "
        << batch.repeat << "}";
}
} // namespace quarlend::vellamont

namespace {

struct SplitCase {
    const char* name;
    const char16_t* script;
    QList<ScriptBatch> batches;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

ScriptBatch batch(const char16_t* text, int line, int repeat = 1)
{
    return {QString::fromUtf16(text), line, repeat};
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, YieldsTheBatchesOfTheScript)
{
    EXPECT_EQ(ScriptSplitter::split(QString::fromUtf16(GetParam().script)), GetParam().batches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    testing::Values(
        SplitCase{"empty", u"", {}},
        SplitCase{"white space only", u"  \n\t\r\n ", {}},
        SplitCase{"one statement then GO and a final break", u"select 1\nGO\n", {batch(u"select 1", 1)}},
        SplitCase{"no GO at all keeps the breaks inside",
                  u"select 1\r\nselect 2\r\n",
                  {batch(u"select 1\r\nselect 2\r\n", 1)}},
        SplitCase{"count and CR LF",
                  u"insert t values (1)\r\ngo 3\r\nselect 2",
                  {batch(u"insert t values (1)", 1, 3), batch(u"select 2", 3)}},
        SplitCase{"mixed case with blanks and a comment after",
                  u"a\n  gO  \nb\n\tGo -- next\nc",
                  {batch(u"a", 1), batch(u"b", 3), batch(u"c", 5)}},
        SplitCase{"lines that are no separators",
                  u"a\nGO;\nGOTO x\nGO -1\nGO 1 2\nGO5\nGO",
                  {batch(u"a\nGO;\nGOTO x\nGO -1\nGO 1 2\nGO5", 1)}},
        SplitCase{"count zero, too large, leading zeros",
                  u"a\nGO 0\nb\nGO 2147483648\nc\nGO 007\nd\nGO 2147483647",
                  {batch(u"a", 1), batch(u"b", 3), batch(u"c", 5, 7), batch(u"d", 7, 2147483647)}},
        SplitCase{"count in non-ASCII digits is a separator with count 1",
                  u"a\nGO \u0663\nb",
                  {batch(u"a", 1), batch(u"b", 3)}},
        SplitCase{"GO inside a block comment", u"a\n/*\nGO\n*/\nb", {batch(u"a\n/*\nGO\n*/\nb", 1)}},
        SplitCase{"GO inside a string spanning lines", u"select 'x\nGO\n'\nGO", {batch(u"select 'x\nGO\n'", 1)}},
        SplitCase{"unclosed quote swallows later GO lines", u"a 'x\nGO\nb\nGO 4\n", {batch(u"a 'x\nGO\nb\nGO 4\n", 1)}},
        SplitCase{"nested comment with GO on one line", u"a\n/* /* */ GO */\nb", {batch(u"a\n/* /* */ GO */\nb", 1)}},
        SplitCase{"closed comment then GO separates", u"a\n/* c */ GO 2\nb", {batch(u"a", 1, 2), batch(u"b", 3)}},
        SplitCase{"bracket name holding GO", u"select [x\nGO\n]", {batch(u"select [x\nGO\n]", 1)}},
        SplitCase{"lone CR is no line break", u"a\rGO\rb", {batch(u"a\rGO\rb", 1)}},
        SplitCase{"only comments and separators", u"-- x\nGO\n/* y */\nGO 3\n\n", {}},
        SplitCase{"separators on the first line and in a row", u"GO\nGO\na\nGO\nGO\nb", {batch(u"a", 3), batch(u"b", 6)}},
        SplitCase{"leading blank and comment lines belong to the next batch",
                  u"a\nGO\n\n-- note\nb\n",
                  {batch(u"a", 1), batch(u"\n-- note\nb\n", 3)}},
        SplitCase{"a batch of only a string literal is dropped with its count",
                  u"'just text'\nGO 5\n[name]\nGO 2\nc",
                  {batch(u"c", 5)}},
        SplitCase{"last batch ignores nothing after its final break", u"a\nGO 2\nb\n", {batch(u"a", 1, 2), batch(u"b\n", 3)}},
        SplitCase{"unicode white space around GO", u"a\n\u00a0GO\u2003\nb", {batch(u"a", 1), batch(u"b", 3)}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return "case" + std::to_string(info.index); });

TEST(ScriptSplitter, LinesSplitAtLfAndDropTheCrBeforeIt)
{
    EXPECT_EQ(ScriptSplitter::lines(u""), (std::vector<LineSpan>{{0, 0}}));
    EXPECT_EQ(ScriptSplitter::lines(u"ab\r\ncd\n"), (std::vector<LineSpan>{{0, 2}, {4, 2}, {7, 0}}));
    EXPECT_EQ(ScriptSplitter::lines(u"\r\n"), (std::vector<LineSpan>{{0, 0}, {2, 0}}));
    EXPECT_EQ(ScriptSplitter::lines(u"a\rb"), (std::vector<LineSpan>{{0, 3}}));
}

// The hand-written separator test must agree with the regular expression it stands for.
TEST(ScriptSplitter, GoLineAgreesWithItsRegularExpression)
{
    const QRegularExpression goLine(QStringLiteral(R"(^\s*GO(?:\s+(?<count>\d+))?\s*$)"),
                                    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QList<QChar> alphabet = {u'G', u'g', u'O', u'o', u' ', u'\t', u'\u00a0', u'\u3000', u'0', u'1', u'9',
                                   u'\u0661', u'-', u';', u'T', u'x', u'\v', u'\f'};
    // Every line of up to four characters over the alphabet, then longer lines drawn from it at random.
    QStringList lines = {QStringLiteral("  GO 12  "), QStringLiteral("GO 99999999999"), QStringLiteral("go\t0042")};
    QList<QString> level = {QString()};
    for (int length = 1; length <= 4; ++length) {
        QList<QString> next;
        for (const QString& prefix : level) {
            for (QChar c : alphabet)
                next.append(prefix + c);
        }
        lines += next;
        level = next;
    }
    std::mt19937 random(20261216);
    for (int i = 0; i < 100000; ++i) {
        QString line;
        const int length = 5 + int(random() % 6);
        for (int k = 0; k < length; ++k)
            line += alphabet[qsizetype(random() % alphabet.size())];
        lines.append(line);
    }
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = goLine.match(line);
        const std::optional<int> count = ScriptSplitter::goLine(line);
        ASSERT_EQ(match.hasMatch(), count.has_value()) << line.toStdString() << " last code " << std::hex << int(line.back().unicode());
        if (!match.hasMatch())
            continue;
        const QString digits = match.captured(u"count");
        bool ascii = !digits.isEmpty();
        for (QChar c : digits)
            ascii = ascii && c.unicode() >= u'0' && c.unicode() <= u'9';
        bool fits = false;
        const int value = digits.toInt(&fits);
        ASSERT_EQ(*count, ascii && fits ? value : 1) << line.toStdString();
    }
}

TEST(ScriptSplitter, BatchTextsRebuildTheScriptAroundTheSeparators)
{
    const QString script = QStringLiteral("a\r\nb\r\nGO\r\n\r\nc /* GO\r\n*/\r\nGO 2\r\nd");
    const QList<ScriptBatch> batches = ScriptSplitter::split(script);
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0], batch(u"a\r\nb", 1));
    EXPECT_EQ(batches[1], batch(u"\r\nc /* GO\r\n*/", 4, 2));
    EXPECT_EQ(batches[2], batch(u"d", 8));
}

} // namespace
