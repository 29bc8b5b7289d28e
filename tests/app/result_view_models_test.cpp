/*
 * Checks the view models that turn a database run into the texts, widths, flags and tabs of the
 * results view, without any widget. Small builders make run data with fixed figures, and most
 * tests walk a table of inputs and expected values, with a trace that names the failing case. The
 * tests build up from single messages and result sets to the database view model, which creates
 * both of these from one run and hands its go-to-line action on to the messages. Texts with
 * grouped numbers depend on Qt's default locale, which is global to the process, so such cases set
 * it for their own scope.
 */
#include "app/viewmodels/result_database_view_model.h"

#include "../common/qt_print.h"

#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace quarlend::app {

// GoogleTest finds this printer by the namespace of its argument, so it has to stand beside the
// type and outside the unnamed namespace below. Failed comparisons then show the cell as text
// instead of raw bytes.
void PrintTo(const CellViewModel& cell, std::ostream* os)
{
    *os << cell.toString().toStdString();
}

void PrintTo(const ColumnViewModel& column, std::ostream* os)
{
    *os << column.toString().toStdString();
}

namespace {

using vellamont::DatabaseRun;
using vellamont::RunMessage;
using vellamont::RunResultSet;
using vellamont::RunState;

// Titles and headers write their numbers in the user's culture; the tests pick one and put it back after.
class CultureGuard {
public:
    // The saved locale is a member and so is initialised before this body runs; it therefore holds
    // the old default and not the new one.
    explicit CultureGuard(const QLocale& culture) { QLocale::setDefault(culture); }
    ~CultureGuard() { QLocale::setDefault(saved_); }

private:
    // A default-constructed QLocale takes the default locale of that moment, which is how the old
    // setting is captured.
    QLocale saved_;
};

// The two cultures group thousands differently, 1,000 against 1.000, so a text shows which one
// wrote it.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);

// Without a total the set counts as complete; a total above the number of rows makes it a capped
// one.
RunResultSet resultSet(QStringList columns, QList<vellamont::RunRow> rows, std::optional<int> totalRows = {})
{
    RunResultSet set;
    set.columns = std::move(columns);
    // The size has to be read before the rows are moved away in the next statement, otherwise the
    // total could come out as zero.
    set.totalRows = totalRows.value_or(int(rows.size()));
    set.rows = std::move(rows);
    return set;
}

// The fixed 1500 ms and 2 batches reappear in the expected outcomes as "1.5 s" and "2 batches".
// Each result set has one column and one row, and the messages are informational without line or
// number, so tests that need more replace them.
DatabaseRun databaseRun(RunState state, int resultSets = 0, int messages = 0)
{
    DatabaseRun run;
    run.target.server = u"sql1.example.net"_qs;
    run.target.database = u"Sales"_qs;
    run.state = state;
    run.milliseconds = 1500;
    run.batchesRun = 2;
    for (int i = 0; i < resultSets; ++i)
        run.resultSets.append(resultSet({u"id"_qs}, {{u"1"_qs}}));
    for (int i = 0; i < messages; ++i)
        run.messages.append({u"note"_qs, false, std::nullopt, std::nullopt});
    return run;
}

// ---- messages

struct MessageCase {
    const char* name;
    RunMessage message;
    QString text;
    // Whether the view offers a link, which takes both an error and a line; an informational
    // message with a line has false here.
    bool hasLine;
    // Filled whenever the message has a line, even where no link is offered.
    QString lineText;
};

TEST(MessageViewModel, ShowsTextLineAndLinkAsTheMessageAsks)
{
    // The number goes in front for errors alone: 208 becomes "(208) ", while the informational
    // 5701 is left out. Text on several lines is joined first, so "Msg\nmore" with number 50000
    // reads "(50000) Msg more".
    const MessageCase cases[] = {
        {"error with number and line", {u"Invalid object name 'dbo.X'."_qs, true, 3, 208},
         u"(208) Invalid object name 'dbo.X'."_qs, true, u"Line 3"_qs},
        {"informational with line", {u"Changed database context."_qs, false, 7, 5701},
         u"Changed database context."_qs, false, u"Line 7"_qs},
        {"error without line", {u"Login failed."_qs, true, std::nullopt, 18456}, u"(18456) Login failed."_qs,
         false, QString()},
        {"error without number", {u"The run was stopped."_qs, true, 4, std::nullopt}, u"The run was stopped."_qs,
         true, u"Line 4"_qs},
        {"two lines", {u"first part\r\n  second part  "_qs, false, std::nullopt, std::nullopt},
         u"first part second part"_qs, false, QString()},
        {"numbered error on two lines", {u"Msg\nmore"_qs, true, 1, 50000}, u"(50000) Msg more"_qs, true,
         u"Line 1"_qs},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MessageViewModel message(c.message, {});
        EXPECT_EQ(message.text(), c.text);
        EXPECT_EQ(message.isError(), c.message.isError);
        EXPECT_EQ(message.hasLine(), c.hasLine);
        EXPECT_EQ(message.lineText(), c.lineText);
    }
}

TEST(MessageViewModel, OneLineCutsAtLineFeedsOnlyAndJoinsTrimmedPartsWithOneBlank)
{
    // The text is split at line feeds, each part is trimmed, empty parts are dropped and the rest
    // is joined. The third case splits into "  a  ", an empty part, " \r" and "  b\t"; the two in
    // the middle trim to nothing, which leaves "a b". In "\r\n" the carriage return goes with the
    // trimming, not with the split.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"a\r\nb"_qs, u"a b"_qs},
        {u"a\nb"_qs, u"a b"_qs},
        {u"  a  \n\n \r\n  b\t"_qs, u"a b"_qs},
        {u"a\rb"_qs, u"a\rb"_qs},          // a lone carriage return does not cut
        {u"a  b"_qs, u"a  b"_qs},          // blanks inside a line stay
        {u"\n \r\n\t"_qs, QString()},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(MessageViewModel::oneLine(c.text), c.expected);
    }
}

TEST(MessageViewModel, GoToLineCallsTheActionWithTheLineOnlyWhenThereIsOne)
{
    QList<int> calls;
    // The action refers to the list by reference, so the list is declared before the messages that
    // keep the action.
    const GoToLineAction action = [&calls](int line) { calls.append(line); };

    MessageViewModel withLine({u"x"_qs, true, 12, 208}, action);
    platform::Command* command = withLine.goToLineCommand();
    EXPECT_EQ(withLine.goToLineCommand(), command) << "the command is made once and kept";
    EXPECT_TRUE(command->canExecute());
    command->execute();
    EXPECT_EQ(calls, QList<int>{12});

    // An informational message with a line still scrolls there; the view only offers no link for it.
    MessageViewModel informational({u"x"_qs, false, 5, std::nullopt}, action);
    informational.goToLineCommand()->execute();
    EXPECT_EQ(calls, (QList<int>{12, 5}));

    MessageViewModel withoutLine({u"x"_qs, true, std::nullopt, 208}, action);
    // A missing line does not disable the command; running it simply leaves the action uncalled,
    // so the list below is unchanged.
    EXPECT_TRUE(withoutLine.goToLineCommand()->canExecute());
    withoutLine.goToLineCommand()->execute();
    EXPECT_EQ(calls, (QList<int>{12, 5}));
}

// ---- result sets

TEST(ResultSetViewModel, WidthGrowsWithTheLongestTextBetweenSixtyAndTwoHundredEighty)
{
    // The rule is 7.5 per UTF-16 unit of the longest text plus 16, held between 60 and 280. Five
    // characters give 53.5 and are raised to 60, six give 61, 35 give 278.5, and 36 give 286 and
    // are cut to 280. The last case tells units from characters: three characters would give 38.5
    // and so 60, six units give 61.
    const struct {
        QStringList texts;
        double expected;
    } cases[] = {
        {{}, 60},
        {{QString()}, 60},
        {{u"abcde"_qs}, 60},
        {{u"abcdef"_qs}, 61},
        {{u"ab"_qs, QString(35, u'x'), u"abc"_qs}, 278.5},
        {{QString(36, u'x')}, 280},
        {{QString(100, u'x'), u"a"_qs}, 280},
        {{u"\U0001F600\U0001F600\U0001F600"_qs}, 61}, // three characters, six UTF-16 units
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.join(u'|').toStdString());
        EXPECT_DOUBLE_EQ(ResultSetViewModel::width(c.texts), c.expected);
    }
}

// The name competes with the values, so a column of short values is still wide enough for its
// header, up to the upper limit.
TEST(ResultSetViewModel, ColumnsTakeTheWidthOfTheirLongestValueOrName)
{
    const RunResultSet set = resultSet({u"id"_qs, u"description"_qs, u"note"_qs, u"a_rather_long_name"_qs},
                                       {
                                           {u"1"_qs, QString(100, u'd'), std::nullopt, u"x"_qs},
                                           {u"22"_qs, u"short"_qs}, // a short row counts as empty texts
                                       });
    const ResultSetViewModel view(set, 0);

    const QList<ColumnViewModel> expected = {
        {u"id"_qs, 60},                  // name and values all short
        {u"description"_qs, 280},        // a 100-character value
        {u"note"_qs, 60},                // "NULL" is 4 characters
        {u"a_rather_long_name"_qs, 151}, // the name is the longest text: 18 * 7.5 + 16
    };
    EXPECT_EQ(view.columns(), expected);
}

// Cells take the width of their column: "full_name" has 9 characters, 9 * 7.5 + 16 = 83.5, and
// "comment" has 7, which gives 68.5. The flag is what separates a NULL from the same word stored
// as text.
TEST(ResultSetViewModel, CellsShowNullAsMarkedTextAndTakeTheirColumnsWidth)
{
    const RunResultSet set = resultSet({u"full_name"_qs, u"comment"_qs},
                                       {
                                           {std::nullopt, u"NULL"_qs},
                                           {u"Ann"_qs, QString(), u"extra value"_qs},
                                           {},
                                       });
    const ResultSetViewModel view(set, 0);

    ASSERT_EQ(view.rows().size(), 3);
    EXPECT_EQ(view.rows()[0].cells,
              (QList<CellViewModel>{{u"NULL"_qs, true, 83.5}, {u"NULL"_qs, false, 68.5}}));
    // A value past the last column has no column width to take.
    EXPECT_EQ(view.rows()[1].cells,
              (QList<CellViewModel>{
                  {u"Ann"_qs, false, 83.5}, {QString(), false, 68.5}, {u"extra value"_qs, false, 60}}));
    // A row is not padded to the number of columns: without values it has no cells.
    EXPECT_TRUE(view.rows()[2].cells.isEmpty());
}

TEST(ResultSetViewModel, TitleCountsTheRowsAndNotesWhenOnlyTheFirstAreShown)
{
    // A thousand rows are the smallest count that needs a group separator, so the kept count shows
    // its culture too.
    const QList<vellamont::RunRow> thousand(1000, vellamont::RunRow{u"v"_qs});
    // The position counts from zero and the title from one, so position 1 reads "Result 2". The
    // note about the first rows appears when the total exceeds the rows kept, as with 5000 against
    // 1000.
    const struct {
        const char* name;
        QLocale culture;
        RunResultSet set;
        int position;
        QString expected;
    } cases[] = {
        {"capped", english, resultSet({u"v"_qs}, thousand, 5000), 1,
         u"Result 2: 5,000 rows, the first 1,000 shown"_qs},
        {"all kept", english, resultSet({u"v"_qs}, thousand), 0, u"Result 1: 1,000 rows"_qs},
        {"one row", english, resultSet({u"v"_qs}, {{u"v"_qs}}), 2, u"Result 3: 1 row"_qs},
        {"empty", english, resultSet({u"v"_qs}, {}), 0, u"Result 1: 0 rows"_qs},
        // The row count is always invariant; only the kept rows follow the user's culture.
        {"capped, German culture", german, resultSet({u"v"_qs}, thousand, 5000), 0,
         u"Result 1: 5,000 rows, the first 1.000 shown"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the view model and alive until the end of the pass, so the culture holds
        // wherever the title is put together, and the next case starts from the old default.
        const CultureGuard culture(c.culture);
        EXPECT_EQ(ResultSetViewModel(c.set, c.position).title(), c.expected);
    }
}

// ---- databases

TEST(ResultDatabaseViewModel, StateDecidesTheTextsFlagsAndFirstTab)
{
    // The results tab comes first only for a run that succeeded and has a result set. The failed
    // run with two sets and the stopped run with one still open on the messages, where the reason
    // is to be found. A database that was not run sets none of the three flags, so it cannot be
    // recognised by one of them.
    const struct {
        RunState state;
        int resultSets;
        QString stateText;
        bool succeeded, failed, stopped;
        int tab;
    } cases[] = {
        {RunState::Succeeded, 1, u"succeeded"_qs, true, false, false, ResultDatabaseViewModel::resultsTab},
        {RunState::Succeeded, 0, u"succeeded"_qs, true, false, false, ResultDatabaseViewModel::messagesTab},
        {RunState::Failed, 2, u"failed"_qs, false, true, false, ResultDatabaseViewModel::messagesTab},
        {RunState::Stopped, 1, u"stopped"_qs, false, false, true, ResultDatabaseViewModel::messagesTab},
        {RunState::NotRun, 0, u"not run"_qs, false, false, false, ResultDatabaseViewModel::messagesTab},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stateText.toStdString() + " with " + std::to_string(c.resultSets) + " result sets");
        const ResultDatabaseViewModel database(databaseRun(c.state, c.resultSets), {});
        EXPECT_EQ(database.stateText(), c.stateText);
        EXPECT_EQ(database.isSucceeded(), c.succeeded);
        EXPECT_EQ(database.isFailed(), c.failed);
        EXPECT_EQ(database.isStopped(), c.stopped);
        EXPECT_EQ(database.tab(), c.tab);
        EXPECT_EQ(database.hasResultSets(), c.resultSets > 0);
    }
}

TEST(ResultDatabaseViewModel, ShowsNameServerAndTheFailureOrElseTheOutcomeAsTip)
{
    // With an error the tip is that error, and the outcome stays available beside it. The
    // outcome's wording depends on the state: a failure names the batches before the time, a
    // success the time first and then batches and changed rows.
    DatabaseRun failed = databaseRun(RunState::Failed);
    failed.error = u"Cannot open database \"Sales\"."_qs;
    const ResultDatabaseViewModel withError(failed, {});
    EXPECT_EQ(withError.name(), u"Sales"_qs);
    EXPECT_EQ(withError.server(), u"on sql1.example.net"_qs);
    EXPECT_EQ(withError.tip(), u"Cannot open database \"Sales\"."_qs);
    EXPECT_EQ(withError.outcome(), u"failed after 2 batches in 1.5 s"_qs);

    DatabaseRun succeeded = databaseRun(RunState::Succeeded);
    // One row, so the text has to say "1 row" and not "1 rows".
    succeeded.rowsAffected = 1;
    const ResultDatabaseViewModel withoutError(succeeded, {});
    EXPECT_EQ(withoutError.tip(), u"succeeded in 1.5 s, 2 batches, 1 row changed"_qs);
    EXPECT_EQ(withoutError.tip(), withoutError.outcome());
}

TEST(ResultDatabaseViewModel, HeadersCountMessagesAndResultSetsInTheUsersCulture)
{
    const struct {
        QLocale culture;
        int messages, resultSets;
        QString messagesHeader, resultsHeader;
    } cases[] = {
        {english, 0, 0, u"Messages (0)"_qs, u"Results (0)"_qs},
        {english, 1, 2, u"Messages (1)"_qs, u"Results (2)"_qs},
        {english, 1234, 0, u"Messages (1,234)"_qs, u"Results (0)"_qs},
        {german, 1234, 0, u"Messages (1.234)"_qs, u"Results (0)"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messagesHeader.toStdString());
        // The guard covers both the construction and the header calls below, so the test does not
        // depend on which of them formats the number.
        const CultureGuard culture(c.culture);
        const ResultDatabaseViewModel database(databaseRun(RunState::Succeeded, c.resultSets, c.messages), {});
        EXPECT_EQ(database.messagesHeader(), c.messagesHeader);
        EXPECT_EQ(database.resultsHeader(), c.resultsHeader);
        EXPECT_EQ(database.hasMessages(), c.messages > 0);
    }
}

TEST(ResultDatabaseViewModel, BuildsMessagesAndResultSetsInTheRunsOrder)
{
    DatabaseRun run = databaseRun(RunState::Succeeded);
    // Replaces the builder's empty lists with entries that differ, so a swapped order would show.
    run.messages = {{u"first"_qs, false, std::nullopt, std::nullopt}, {u"second"_qs, true, 9, 208}};
    run.resultSets = {resultSet({u"a"_qs}, {}), resultSet({u"b"_qs}, {{u"1"_qs}})};
    QList<int> lines;
    const ResultDatabaseViewModel database(run, [&lines](int line) { lines.append(line); });

    ASSERT_EQ(database.messages().size(), 2);
    EXPECT_EQ(database.messages()[0]->text(), u"first"_qs);
    EXPECT_EQ(database.messages()[1]->text(), u"(208) second"_qs);
    // Called on the message directly and not through its command; the line it reports has to reach
    // the action given to the database.
    database.messages()[1]->goToLine();
    EXPECT_EQ(lines, QList<int>{9}) << "each message is given the go-to-line action";

    ASSERT_EQ(database.resultSets().size(), 2);
    // The title numbers follow from each set's place in the run, as the sets carry no number
    // themselves.
    EXPECT_EQ(database.resultSets()[0]->title(), u"Result 1: 0 rows"_qs);
    EXPECT_EQ(database.resultSets()[1]->title(), u"Result 2: 1 row"_qs);
    // Out of range, value(0) returns a default column, so a missing column fails the comparison
    // instead of stopping the test program.
    EXPECT_EQ(database.resultSets()[1]->columns().value(0).name, u"b"_qs);
}

TEST(ResultDatabaseViewModel, TabNotifiesOnlyARealChange)
{
    ResultDatabaseViewModel database(databaseRun(RunState::Succeeded, 1), {});
    QSignalSpy changed(&database, &ResultDatabaseViewModel::tabChanged);

    // A succeeded run with a result set already starts on this tab, so setting it again has to
    // stay silent.
    database.setTab(ResultDatabaseViewModel::resultsTab);
    EXPECT_EQ(changed.count(), 0);
    database.setTab(ResultDatabaseViewModel::messagesTab);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(database.tab(), ResultDatabaseViewModel::messagesTab);
    database.setTab(ResultDatabaseViewModel::messagesTab);
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace quarlend::app
