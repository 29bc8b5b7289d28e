/*
 * Checks the text that AssistantPrompt builds for the model: the fixed system prompt, the context
 * block, the masking of secrets and the cutting of long text to a given room. Long results are
 * compared with golden files, short ones with strings spelled out in two parameter tables, one for
 * contextBlock and one for fit. The crowded helpers work backwards from the budget to leave an
 * exact room for one section, so their numbers must follow any change to the headings or the
 * closing lines.
 */
#include "assistant/assistant_prompt.h"
#include "../common/qt_print.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace quarlend::assistant;

namespace {

QString golden(const char* name)
{
    QFile file(QStringLiteral(QUARLEND_ASSISTANT_TEST_DATA "/golden/") + QString::fromUtf8(name));
    // A file that can't be opened gives a text no prompt should equal, so the comparison fails and
    // shows the reason. Opening without the Text flag leaves line ends as stored: a golden file
    // checked out with Windows line ends would not match.
    if (!file.open(QIODevice::ReadOnly))
        return u"(missing golden file)"_qs;
    return QString::fromUtf8(file.readAll());
}

QString repeated(QStringView text, qsizetype times)
{
    return text.toString().repeated(times);
}

bool hasLoneSurrogate(const QString& text)
{
    // Walks UTF-16 code units. A high surrogate must be followed at once by a low one, and the
    // extra step then passes over that partner; a low surrogate met on its own has therefore lost
    // its high half.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 == text.size() || !text[i + 1].isLowSurrogate())
                return true;
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// Must stay above firstLineAndMarker, which is built from it: namespace-scope objects in one
// source file are initialised in the order they are defined.
const QString marker = AssistantPrompt::trimMarker.toString();

TEST(AssistantPromptTest, TheSystemPromptIsTheFixedText)
{
    EXPECT_EQ(AssistantPrompt::systemPrompt(), golden("system_prompt.txt"));
}

TEST(AssistantPromptTest, TheTrimMarkerTakesAsManyCharactersAsTheSkipThreshold)
{
    EXPECT_EQ(AssistantPrompt::trimMarker.size(), AssistantPrompt::skipThreshold);
}

// Blank members give no line, the password and the token are masked, the sections keep their order, Windows
// line ends become line feeds.
TEST(AssistantPromptTest, ASmallContextIsWrittenWhole)
{
    AssistantContext context;
    context.tool = u"SQL Vellamont"_qs;
    context.platform = u"  Linux  "_qs;
    context.dialect = u"T-SQL"_qs;
    context.signedInAs = u"ana@contoso.example"_qs;
    context.server = u"  "_qs;
    context.database = u"Sales"_qs;
    context.target = u" \t "_qs;
    context.selection = u"dbo.Orders; connection Server=db1;Password=hunter2;"_qs;
    context.objects = u"\r\ndbo.Orders (Id int, Total money)\r\ndbo.Customers (Id int)\r\n"_qs;
    context.differences = u"\n"_qs;
    context.output = u"Msg 2714, Level 16: There is already an object named 'Orders' in the database."_qs;
    EXPECT_EQ(AssistantPrompt::contextBlock(context, u"  Why did the run fail? token=abc123  "_qs),
              golden("context_small.txt"));
}

// Objects is cut at a line break, Statistics (beyond the reserve cap) is cut too, and Rules after them still fits
// whole because both earlier sections held its room back.
TEST(AssistantPromptTest, AContextOverTheBudgetIsCutAtLineBreaksAndKeepsTheLastSection)
{
    QStringList objects;
    for (int i = 1; i < 500; ++i) {
        objects.append(u"dbo.Orders_%1: Id int, CustomerId int, Total decimal(18, 2), Placed datetime2"_qs.arg(
            i, 5, 10, QChar(u'0')));
    }
    QStringList statistics;
    for (int i = 1; i < 120; ++i)
        statistics.append(u"dbo.Orders_%1: %2 rows, %3 KB"_qs.arg(i, 5, 10, QChar(u'0')).arg(i * 137).arg(i * 8));
    AssistantContext context;
    context.tool = u"SQL Vellamont"_qs;
    context.dialect = u"T-SQL"_qs;
    context.server = u"sql-prod-01.example.net"_qs;
    context.database = u"Sales"_qs;
    context.target = u"42 databases on 3 servers"_qs;
    context.objects = objects.join(u'\n');
    context.statistics = statistics.join(u'\n');
    context.rules = u"Keep every script idempotent.\r\nNever touch the audit schema."_qs;
    // Stops the test if the input ever shrinks, since a context that fits would no longer exercise
    // the cutting.
    ASSERT_GT(context.objects.size(), 40000);

    const QString block =
        AssistantPrompt::contextBlock(context, u"Add an index on CustomerId to every Orders table."_qs);
    EXPECT_EQ(block, golden("context_over_budget.txt"));
    // Holds the limit independently of the golden file, so a golden text regenerated too long
    // still fails.
    EXPECT_LE(block.size(), AssistantPrompt::budget);
}

struct BlockCase {
    const char* name;
    AssistantContext context;
    QString task;
    QString block;
};

// Shows only the case name in failure messages and test listings, where GoogleTest would otherwise
// fall back to dumping the struct's bytes.
void PrintTo(const BlockCase& row, std::ostream* os)
{
    *os << row.name;
}

class ContextBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ContextBlockTest, WritesTheHeadTheSectionsThatFitAndTheTask)
{
    EXPECT_EQ(AssistantPrompt::contextBlock(GetParam().context, GetParam().task), GetParam().block);
}

// A null tool is allowed: the no_tool_no_task case expects the Tool line to be written even then,
// with nothing after the colon.
AssistantContext toolOnly(QString tool)
{
    AssistantContext context;
    context.tool = std::move(tool);
    return context;
}

// Blank and padded values are passed on as given. A server of one space counts as absent, but "
// sql1 " is expected with its spaces kept.
AssistantContext withConnection(QString server, QString database)
{
    AssistantContext context = toolOnly(u"T"_qs);
    context.server = std::move(server);
    context.database = std::move(database);
    return context;
}

// A selection so long that the room left for Objects is the given number of characters, with Rules after it.
AssistantContext crowded(qsizetype objectsRoom, QString objects)
{
    AssistantContext context = toolOnly(u"T"_qs);
    context.objects = std::move(objects);
    // With "Rules:", two line feeds and these 20 characters the section takes 28, the figure
    // subtracted below and again in crowdedBlock. A different length here means changing both.
    context.rules = repeated(u"r", 20);
    // head "CONTEXT\nTool: T\nSelection: " + selection + "\n" (28 + n), tail "Task: \nEND CONTEXT" (18), Rules
    // reserved whole (28), "Objects" and its 3 characters (10).
    const qsizetype selection = AssistantPrompt::budget - 28 - 18 - 28 - 10 - objectsRoom;
    context.selection = repeated(u"s", selection);
    return context;
}

// Repeats the sum in crowded, so both must be called with the same room. The objects text brings
// its own heading and closing line feed, and is empty where the section is to be left out.
QString crowdedBlock(qsizetype objectsRoom, const QString& objects)
{
    const qsizetype selection = AssistantPrompt::budget - 28 - 18 - 28 - 10 - objectsRoom;
    return u"CONTEXT\nTool: T\nSelection: "_qs + repeated(u"s", selection) + u"\n"_qs + objects +
           u"Rules:\n"_qs + repeated(u"r", 20) + u"\nTask: \nEND CONTEXT"_qs;
}

// The last three cases pin the edge around the 135-character marker. At room 135 a text of 200 is
// dropped with its heading, though the marker alone would fit; at 136 the heading and marker are
// written; a text of exactly 135 needs no cut and is written whole. Case names become test names,
// so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Contexts, ContextBlockTest,
    ::testing::Values(
        BlockCase{"tool_and_task_only", toolOnly(u"Quarlend"_qs), u"OK"_qs,
                  u"CONTEXT\nTool: Quarlend\nTask: OK\nEND CONTEXT"_qs},
        BlockCase{"no_tool_no_task", toolOnly({}), {}, u"CONTEXT\nTool: \nTask: \nEND CONTEXT"_qs},
        BlockCase{"database_without_server", withConnection(u" "_qs, u"Sales"_qs), u"t"_qs,
                  u"CONTEXT\nTool: T\nConnection: database Sales\nTask: t\nEND CONTEXT"_qs},
        BlockCase{"server_without_database", withConnection(u"sql1"_qs, {}), u"t"_qs,
                  u"CONTEXT\nTool: T\nConnection: server sql1\nTask: t\nEND CONTEXT"_qs},
        BlockCase{"connection_values_untrimmed", withConnection(u" sql1 "_qs, u"Sales "_qs), u"t"_qs,
                  u"CONTEXT\nTool: T\nConnection: server  sql1 , database Sales \nTask: t\nEND CONTEXT"_qs},
        BlockCase{"task_scrubbed_and_trimmed", toolOnly(u"T"_qs), u"\n use pwd=hunter2 \n"_qs,
                  u"CONTEXT\nTool: T\nTask: use pwd=***\nEND CONTEXT"_qs},
        BlockCase{"room_135_leaves_the_section_out", crowded(135, repeated(u"o", 200)), {},
                  crowdedBlock(135, {})},
        BlockCase{"room_136_keeps_the_marker", crowded(136, repeated(u"o", 200)), {},
                  crowdedBlock(136, u"Objects:\n"_qs + AssistantPrompt::trimMarker.toString() + u"\n"_qs)},
        BlockCase{"room_135_writes_a_section_that_fits", crowded(135, repeated(u"o", 135)), {},
                  crowdedBlock(135, u"Objects:\n"_qs + repeated(u"o", 135) + u"\n"_qs)}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(AssistantPromptTest, ScrubMasksSecretsAndEmptiesBlankMembers)
{
    AssistantContext context;
    context.platform = u" \n "_qs;
    // Only the value after the equals sign may change: the key keeps its spelling and the server
    // before it stays readable.
    context.selection = u"Server=db1;Pwd=hunter2"_qs;
    context.output = u"  kept as it is  "_qs;
    const AssistantContext scrubbed = AssistantPrompt::scrub(context);
    // The tool was never set, so it starts as a null string. isEmpty would be true before and
    // after scrubbing; only isNull tells the two apart.
    EXPECT_FALSE(scrubbed.tool.isNull()) << "an absent tool is written as an empty one";
    EXPECT_TRUE(scrubbed.platform.isEmpty());
    EXPECT_EQ(scrubbed.selection, u"Server=db1;Pwd=***"_qs);
    EXPECT_EQ(scrubbed.output, u"  kept as it is  "_qs);
}

// The room is counted in UTF-16 code units, as QString sizes are, and may be zero or negative.
struct FitCase {
    const char* name;
    QString text;
    qsizetype room;
    QString fitted;
};

void PrintTo(const FitCase& row, std::ostream* os)
{
    *os << row.name;
}

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, CutsAtALineBreakAndNeverExceedsTheRoom)
{
    const QString fitted = AssistantPrompt::fit(GetParam().text, GetParam().room);
    EXPECT_EQ(fitted, GetParam().fitted);
    // A negative room is raised to zero because a size can't go below it: for room -40 the result
    // must be empty.
    EXPECT_LE(fitted.size(), std::max<qsizetype>(0, GetParam().room));
    EXPECT_FALSE(hasLoneSurrogate(fitted));
}

// Three lines of 100 characters: line feeds at 100 and 201, 302 characters in all.
const QString abc = repeated(u"a", 100) + u"\n"_qs + repeated(u"b", 100) + u"\n"_qs + repeated(u"c", 100);
// 100 characters, a line feed and the 135 of the marker: the smallest room in which the first line
// of abc can be kept.
const QString firstLineAndMarker = repeated(u"a", 100) + u"\n"_qs + marker; // 236 characters
// One character outside the basic plane, stored as two code units, so 100 of them need a room of
// 200.
const QString grinning = u"\U0001F600"_qs;

// A text that doesn't fit is cut at the last line feed whose position plus 1 plus 135 is within
// the room. At room 340 that allows positions up to 204, so the feed at 201 wins and the result is
// 337 long; at 300 the limit is 164, which leaves the feed at 100. A feed at position 0 keeps
// nothing, so the marker stands alone, and below 135 not even the marker fits. In the surrogate
// cases with rooms 187 and 160, taking off just the marker would land inside a pair, at 52 and 25,
// which shows that the cut must go back to a line feed or drop the text.
INSTANTIATE_TEST_SUITE_P(
    Rooms, FitTest,
    ::testing::Values(
        FitCase{"fits_exactly", abc, 302, abc},
        FitCase{"cut_at_the_last_line_feed_that_leaves_room", abc + u"\n"_qs + repeated(u"d", 100), 340,
                abc.left(201) + u"\n"_qs + marker},
        FitCase{"cut_one_short_of_the_text", abc, 301, firstLineAndMarker},
        FitCase{"cut_at_the_earlier_line_feed", abc, 300, firstLineAndMarker},
        FitCase{"room_just_holds_line_and_marker", abc, 236, firstLineAndMarker},
        FitCase{"room_one_short_gives_the_marker_alone", abc, 235, marker},
        FitCase{"line_feed_only_at_the_start", u"\n"_qs + repeated(u"x", 300), 250, marker},
        FitCase{"no_line_feed", repeated(u"x", 300), 250, marker},
        FitCase{"room_135", abc, 135, marker},
        FitCase{"room_134", abc, 134, QString()},
        FitCase{"room_10", abc, 10, QString()},
        FitCase{"room_0", abc, 0, QString()},
        FitCase{"negative_room", abc, -40, QString()},
        FitCase{"empty_text_in_no_room", QString(), 0, QString()},
        FitCase{"surrogate_pairs_fit_in_code_units", repeated(grinning, 100), 200, repeated(grinning, 100)},
        FitCase{"surrogate_pairs_counted_in_code_units", repeated(grinning, 100), 199, marker},
        FitCase{"surrogate_pair_across_the_cut", repeated(u"x", 50) + u"\n"_qs + repeated(grinning, 200), 187,
                repeated(u"x", 50) + u"\n"_qs + marker},
        FitCase{"surrogate_pair_at_the_cut_with_no_line_feed", repeated(grinning, 150), 160, marker},
        FitCase{"surrogate_pairs_in_the_kept_line",
                repeated(grinning, 30) + u"\n"_qs + repeated(grinning, 100), 250,
                repeated(grinning, 30) + u"\n"_qs + marker}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

} // namespace
