/*
 * Tests how answer text is cut into prose and code blocks, how prose is cut into spans, how a
 * call's JSON arguments become lines, and how the block view model signals an update. One table of
 * texts with expected blocks serves three tests: splitting at once, appending in pieces against a
 * split of the same prefix, and rebuilding the blocks from what each piece changed. That last way
 * goes through follow(), whose count of characters also bounds the cost of long streams. A
 * splitter keeps state from one append to the next, so a run needs a fresh one or a clear().
 */
#include "desktop/assistant/assistant_blocks.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <array>
#include <ostream>

namespace quarlend::desktop {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stand in the
// namespace of the block and span types; in the unnamed namespace below they would not be found,
// and failures would print in a generic form.
inline void PrintTo(const AssistantBlock& block, std::ostream* os) { *os << block.toString().toStdString(); }
inline void PrintTo(const AssistantSpan& span, std::ostream* os) { *os << span.toString().toStdString(); }

} // namespace quarlend::desktop

using namespace quarlend::desktop;

namespace {

AssistantBlock prose(const QString& text) { return AssistantBlock{false, QString(), text}; }
AssistantBlock code(const QString& language, const QString& text) { return AssistantBlock{true, language, text}; }
AssistantSpan plain(const QString& text) { return AssistantSpan{false, text}; }
AssistantSpan inlineCode(const QString& text) { return AssistantSpan{true, text}; }

struct SplitCase {
    const char* name;
    QString text;
    // The blocks once the whole text is in. States along the way are compared with split() of the
    // prefix instead.
    QList<AssistantBlock> blocks;
};

const QList<SplitCase>& splitCases()
{
    // The rules these texts pin down: a fence opens at the very start of a line, and what follows
    // its three backticks, trimmed, is the language, so "````" opens code with the language "`".
    // Inside code a line closes it when, trimmed, it is exactly three backticks: "  ```  " closes,
    // "````" and "```sql" do not. The line break before the closing fence is dropped, while
    // unclosed code keeps its last one ("SELECT 1\n"). Prose is trimmed at both ends and left out
    // when blank.
    static const QList<SplitCase> cases{
        {"empty", u""_qs, {}},
        {"blank lines only", u"\n  \n\t\n"_qs, {}},
        {"prose, code, prose", u"Hello\n```sql\nSELECT 1;\n```\nBye"_qs,
         {prose(u"Hello"_qs), code(u"sql"_qs, u"SELECT 1;"_qs), prose(u"Bye"_qs)}},
        {"carriage returns", u"Hello\r\n```sql\r\nSELECT 1;\r\n```\r\nBye"_qs,
         {prose(u"Hello"_qs), code(u"sql"_qs, u"SELECT 1;"_qs), prose(u"Bye"_qs)}},
        {"lone carriage return stays", u"a\rb\n```\nx\r\n```"_qs, {prose(u"a\rb"_qs), code(u""_qs, u"x"_qs)}},
        {"empty fence pair", u"```\n```"_qs, {code(u""_qs, u""_qs)}},
        {"unclosed fence while streaming", u"```sql\nSELECT 1\n"_qs, {code(u"sql"_qs, u"SELECT 1\n"_qs)}},
        {"fence line still arriving", u"See:\n```sq"_qs, {prose(u"See:"_qs), code(u"sq"_qs, u""_qs)}},
        {"two backticks are prose", u"See:\n``"_qs, {prose(u"See:\n``"_qs)}},
        {"fence look-alikes inside code", u"```\n```sql\n````\n  ```  \nafter"_qs,
         {code(u""_qs, u"```sql\n````"_qs), prose(u"after"_qs)}},
        {"indented fence outside code is prose", u"  ```\ntext"_qs, {prose(u"```\ntext"_qs)}},
        {"four backticks open with a backtick language", u"````\nx\n```"_qs, {code(u"`"_qs, u"x"_qs)}},
        {"language trimmed", u"``` sql \nx\n```"_qs, {code(u"sql"_qs, u"x"_qs)}},
        {"code keeps indentation and blank lines", u"```\n  a  \n\n\tb\n```"_qs, {code(u""_qs, u"  a  \n\n\tb"_qs)}},
        {"code blocks with blank lines between", u"```a\n1\n```\n\n\n```b\n2\n```"_qs,
         {code(u"a"_qs, u"1"_qs), code(u"b"_qs, u"2"_qs)}},
        {"prose keeps inner blank lines", u"\n  one\n\ntwo  \n\n"_qs, {prose(u"one\n\ntwo"_qs)}},
        {"code line of blanks", u"```\n      \n  ```  \nx"_qs, {code(u""_qs, u"      "_qs), prose(u"x"_qs)}},
        {"fence line of blanks", u"a\n```   "_qs, {prose(u"a"_qs), code(u""_qs, u""_qs)}},
        {"language between blanks still arriving", u"text\n\n```  s q l  "_qs,
         {prose(u"text"_qs), code(u"s q l"_qs, u""_qs)}},
        {"blanks before a fence line still arriving", u"  a  \n \t \n```x"_qs, {prose(u"a"_qs), code(u"x"_qs, u""_qs)}},
        {"prose line that starts a fence after blanks", u"a\n\n  \n````"_qs, {prose(u"a"_qs), code(u"`"_qs, u""_qs)}},
        {"fence with a word after it inside code", u"```\n ``` x\n```"_qs, {code(u""_qs, u" ``` x"_qs)}},
        {"backticks amid blanks close code", u"```sql \r\nx\r\n \t```\t\r\n"_qs, {code(u"sql"_qs, u"x"_qs)}},
    };
    return cases;
}

TEST(AssistantBlocksTest, SplitCutsTextIntoProseAndCodeBlocks)
{
    for (const SplitCase& c : splitCases())
        EXPECT_EQ(AssistantBlocks::split(c.text), c.blocks) << c.name;
}

// A streamed answer arrives in pieces cut anywhere, also between a carriage return and its line feed and inside
// a fence: after every piece the blocks are those of the whole text so far.
TEST(AssistantBlocksTest, AppendedPiecesGiveTheBlocksOfTheWholeText)
{
    for (const SplitCase& c : splitCases()) {
        // Different steps put the cuts in different places. With "Hello\r\n", steps of 2 and 3
        // both cut after six characters, between the carriage return and its line feed.
        for (qsizetype step : {1, 2, 3, 5}) {
            AssistantBlockSplitter splitter;
            // For the empty text the loop does not run, so a splitter that was given nothing must
            // have no blocks.
            for (qsizetype at = 0; at < c.text.size(); at += step) {
                splitter.append(c.text.mid(at, step));
                // left() and mid() stop at the end of the text. "```\n```" has 7 characters, so a
                // step of 5 gives a second piece of 2, and left(10) is the whole text.
                QString sofar = c.text.left(at + step);
                ASSERT_EQ(splitter.blocks(), AssistantBlocks::split(sofar)) << c.name << " after " << at + step;
            }
            EXPECT_EQ(splitter.blocks(), c.blocks) << c.name << " in pieces of " << step;
        }
    }
}

// The blocks as a reader that takes only what each piece changed holds them: the ended blocks once, and of an open
// block that only grew just the new ends of its language and text. Gives the number of characters handed over.
qsizetype follow(const AssistantBlockSplitter& splitter, QList<AssistantBlock>& held, qsizetype& settled)
{
    qsizetype handed = 0;
    // Takes a block whole and counts it in full. A block held while it was open is overwritten
    // when it ends, as its final text may differ from the one held.
    auto place = [&](qsizetype index, const AssistantBlock& block) {
        handed += block.language.size() + block.text.size();
        if (index < held.size())
            held[index] = block;
        else
            held.append(block);
    };
    // settled belongs to the caller and lasts from piece to piece: it is the number of ended
    // blocks already taken, so none of them is copied a second time.
    for (; settled < splitter.ended().size(); ++settled)
        place(settled, splitter.ended()[settled]);
    const qsizetype count = splitter.ended().size() + splitter.open().size();
    for (qsizetype i = 0; i < splitter.open().size(); ++i) {
        const AssistantBlockSplitter::OpenBlock& block = splitter.open()[i];
        const qsizetype index = splitter.ended().size() + i;
        // A negative kept or keptLanguage means that the held text cannot be extended and the
        // block is taken whole. Otherwise the new end is appended without cutting anything first,
        // so kept must equal the length already held: with "SELEC" held, kept 5 and the text now
        // "SELECT", just "T" is added and counted.
        if (block.kept >= 0 && block.keptLanguage >= 0 && index < held.size()) {
            held[index].language += block.language.mid(block.keptLanguage);
            held[index].text += block.text.mid(block.kept);
            handed += block.language.size() - block.keptLanguage + block.text.size() - block.kept;
        } else {
            place(index, AssistantBlock{block.isCode, block.language.toString(), block.text.toString()});
        }
    }
    // Drops entries past the splitter's own count, so held never has more blocks than the
    // splitter.
    held.resize(count);
    return handed;
}

// What changed with each piece is enough to hold every block as the whole text so far has it.
TEST(AssistantBlocksTest, EachPieceTellsWhatChanged)
{
    for (const SplitCase& c : splitCases()) {
        for (qsizetype step : {1, 2, 3, 5}) {
            AssistantBlockSplitter splitter;
            QList<AssistantBlock> held;
            qsizetype settled = 0;
            for (qsizetype at = 0; at < c.text.size(); at += step) {
                splitter.append(c.text.mid(at, step));
                // The count is ignored here: this test is about what is held, the next one about
                // what it costs.
                follow(splitter, held, settled);
                ASSERT_EQ(held, splitter.blocks()) << c.name << " after " << at + step;
            }
        }
    }
}

// A long answer in many pieces hands over about its own length, not its length once for every piece: prose with
// no fence is one block the whole way, and its lines may end in a carriage return and line feed, cut apart; a code
// line may be all blanks; prose may end in a fence line still arriving, whose language grows with it.
TEST(AssistantBlocksTest, StreamingHandsOverEachCharacterAboutOnce)
{
    const QString line = u"The query joins `dbo.Orders` on its key and   keeps the indents.\r\n"_qs;
    const QString codeLine = u"SELECT o.OrderId FROM dbo.Orders AS o WHERE o.OrderDate >= '2026-01-10';\n"_qs;
    const QStringList answers{line.repeated(2000), u"```sql\n"_qs + codeLine.repeated(2000),
                              u"```\n"_qs + QString(100000, u' '),
                              line.repeated(1000) + u"```"_qs + u"sql and more "_qs.repeated(5000)};
    for (const QString& answer : answers) {
        AssistantBlockSplitter splitter;
        QList<AssistantBlock> held;
        qsizetype settled = 0;
        qsizetype handed = 0;
        // The prose line is 66 characters long and a piece 67, so the cut moves on by one
        // character per line and in time falls between the carriage return and the line feed.
        for (qsizetype at = 0; at < answer.size(); at += 67) {
            splitter.append(answer.mid(at, 67));
            handed += follow(splitter, held, settled);
        }
        EXPECT_EQ(held, AssistantBlocks::split(answer));
        // The factor 2 leaves room for a block handed over once as it grows and once more when it
        // ends. Taking the open block whole after each piece would fail by far: the 100,000 blanks
        // come in about 1,500 pieces, which would make some 75 million characters against a bound
        // of 200,008.
        EXPECT_LT(handed, 2 * answer.size());
    }
}

TEST(AssistantBlocksTest, ClearedSplitterStartsAgain)
{
    AssistantBlockSplitter splitter;
    splitter.append(u"```sql\nSELECT"_qs);
    // Cleared in the middle of open code: if the state survived, "Hi" would be added to that code
    // instead of starting prose.
    splitter.clear();
    splitter.append(u"Hi"_qs);
    EXPECT_EQ(splitter.blocks(), QList<AssistantBlock>{prose(u"Hi"_qs)});
}

TEST(AssistantBlocksTest, SpansFindCodeBetweenSingleBackticks)
{
    struct Case {
        QString text;
        QList<AssistantSpan> spans;
    };
    // A backtick without a partner stays in its plain span, so "a `b" is one span. Two backticks
    // side by side are a plain span of their own, not empty code, which is why "a``b" gives three
    // plain spans.
    const QList<Case> cases{
        {u""_qs, {}},
        {u"a `b` c"_qs, {plain(u"a "_qs), inlineCode(u"b"_qs), plain(u" c"_qs)}},
        {u"`word`"_qs, {inlineCode(u"word"_qs)}},
        {u"a `b"_qs, {plain(u"a `b"_qs)}},
        {u"a``b"_qs, {plain(u"a"_qs), plain(u"``"_qs), plain(u"b"_qs)}},
        {u"``a``"_qs, {plain(u"``"_qs), plain(u"a"_qs), plain(u"``"_qs)}},
        {u"`x` and `y` `"_qs, {inlineCode(u"x"_qs), plain(u" and "_qs), inlineCode(u"y"_qs), plain(u" `"_qs)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AssistantBlocks::spans(c.text), c.spans) << c.text.toStdString();
}

TEST(AssistantBlocksTest, ArgumentLinesShowEachMemberAsWritten)
{
    struct Case {
        std::optional<QString> arguments;
        QString lines;
    };
    // A string value loses its quotes and escapes; other values are copied as written, inner
    // spaces included. Reading into a QJsonObject would not do: it would keep one of the two "a"
    // members and turn 2.50 into 2.5. Text that is not a valid JSON object, such as an array or
    // one with a trailing comma, comes back unchanged, and missing, blank or memberless arguments
    // give no lines.
    const QList<Case> cases{
        {std::nullopt, u""_qs},
        {u""_qs, u""_qs},
        {u"  "_qs, u""_qs},
        {u"{}"_qs, u""_qs},
        {u"{\"server\": \"s1\", \"rows\":5 ,\"ok\":true, \"list\": [1, \"a\" ,{}], "
         "\"nested\": {\"x\": [ 1 ]}, \"none\": null}"_qs,
         u"server: s1\nrows: 5\nok: true\nlist: [1, \"a\" ,{}]\nnested: {\"x\": [ 1 ]}\nnone: null"_qs},
        {u"{\"text\": \"a\\nb \\\"q\\\" }, \"}"_qs, u"text: a\nb \"q\" }, "_qs},
        {u"{\"a\": 1, \"a\": 2.50}"_qs, u"a: 1\na: 2.50"_qs},
        {u"{\"k\\u0041\": -1e3}"_qs, u"kA: -1e3"_qs},
        {u"[1, 2]"_qs, u"[1, 2]"_qs},
        {u"5"_qs, u"5"_qs},
        {u"not json"_qs, u"not json"_qs},
        {u"{\"a\": 1,}"_qs, u"{\"a\": 1,}"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AssistantBlocks::argumentLines(c.arguments), c.lines)
            << c.arguments.value_or(u"(none)"_qs).toStdString();
}

TEST(AssistantBlockViewModelTest, UpdateAnnouncesOnlyRealChangesButAlwaysTheKind)
{
    AssistantBlockViewModel block(code(u"sql"_qs, u"SELECT"_qs));
    QSignalSpy isCode(&block, &AssistantBlockViewModel::isCodeChanged);
    QSignalSpy language(&block, &AssistantBlockViewModel::languageChanged);
    QSignalSpy text(&block, &AssistantBlockViewModel::textChanged);
    using Counts = std::array<qsizetype, 3>;

    block.update(code(u"sql"_qs, u"SELECT"_qs));
    // The counts add up from the start of the test. An equal block still signals isCode once, but
    // neither language nor text. The outer parentheses keep the macro from splitting the braces at
    // their commas.
    EXPECT_EQ((Counts{isCode.count(), language.count(), text.count()}), (Counts{1, 0, 0}));

    block.update(prose(u"SELECT 1"_qs));
    // Going from code to prose also empties the language, so all three counts rise by one.
    EXPECT_EQ((Counts{isCode.count(), language.count(), text.count()}), (Counts{2, 1, 1}));
    EXPECT_FALSE(block.isCode());
    EXPECT_EQ(block.language(), u""_qs);
    EXPECT_EQ(block.text(), u"SELECT 1"_qs);
}

} // namespace
