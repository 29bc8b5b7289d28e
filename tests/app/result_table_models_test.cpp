/*
 * Checks the three table models that put a run's result rows, databases and messages into Qt item
 * views. Each test fills run data by hand, wraps it in a view model, puts a table model over that
 * and reads back what a view would ask for: texts, headers, tips, size hints and custom roles.
 * Objects are declared from the data upwards, so they are destroyed from the view downwards. Two
 * tests also look at shared storage, because equal content alone would not reveal a copy.
 */
#include "app/viewmodels/result_table_models.h"

#include "../common/qt_print.h"

#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

#include <optional>

namespace quarlend::app {
namespace {

using vellamont::DatabaseRun;
using vellamont::RunResultSet;
using vellamont::RunState;

// An invalid variant becomes an empty string here, so this helper cannot tell a cell without a
// value from one with empty text.
QString display(const QAbstractItemModel& model, int row, int column)
{
    return model.data(model.index(row, column), Qt::DisplayRole).toString();
}

QStringList headers(const QAbstractItemModel& model)
{
    QStringList texts;
    for (int c = 0; c < model.columnCount(); ++c)
        texts.append(model.headerData(c, Qt::Horizontal).toString());
    return texts;
}

// Leaves time, batch count and messages as the type sets them; a test that expects other figures
// or messages fills them in afterwards.
DatabaseRun databaseRun(const QString& database, RunState state, std::optional<QString> error = {})
{
    DatabaseRun run;
    run.target.server = u"sql1"_qs;
    run.target.database = database;
    run.state = state;
    run.error = std::move(error);
    return run;
}

TEST(ResultGridModel, AQTableViewShowsEveryColumnAndKeptRowAsPlainText)
{
    RunResultSet set;
    set.columns = {u"id"_qs, u"name"_qs, u"comment"_qs};
    // The first row ends in a real SQL NULL, the second holds the four letters NULL as its value.
    // Both display alike, so the pair shows whether the model keeps them apart.
    set.rows = {
        {u"1"_qs, u"Ann"_qs, std::nullopt},
        {u"2"_qs, u"NULL"_qs, QString(40, u'c')},
        {u"3"_qs}, // a short row leaves its last columns empty
    };
    // Ten rows in total but three kept: a row count taken from the total would give the view seven
    // rows without data.
    set.totalRows = 10;
    const ResultSetViewModel viewModel(set, 0);
    ResultGridModel grid(viewModel);
    QTableView view;
    // The view does not own its model, so the model has to outlive it; declaring the view last
    // ensures that.
    view.setModel(&grid);
    view.show();
    const QAbstractItemModel& model = *view.model();

    ASSERT_EQ(model.rowCount(), 3) << "only the kept rows";
    ASSERT_EQ(model.columnCount(), 3);
    EXPECT_EQ(headers(model), (QStringList{u"id"_qs, u"name"_qs, u"comment"_qs}));

    const QStringList shown[] = {
        {u"1"_qs, u"Ann"_qs, u"NULL"_qs},
        {u"2"_qs, u"NULL"_qs, QString(40, u'c')},
        {u"3"_qs, QString(), QString()},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(display(model, r, c), shown[r][c]) << "row " << r << " column " << c;

    EXPECT_TRUE(model.data(model.index(0, 2), IsNullRole).toBool()) << "a SQL NULL is marked";
    EXPECT_FALSE(model.data(model.index(1, 1), IsNullRole).toBool()) << "the text NULL is not";
    // The cell missing from the short row is empty, which is not the same as NULL.
    EXPECT_FALSE(model.data(model.index(2, 1), IsNullRole).toBool());

    // Header and cells take the column's width so the column lines up without measuring.
    const int widths[] = {60, 60, 280};
    // A column's width is its longest text at 7.5 per character plus 16, kept between 60 and 280.
    // The column "name" has 4 characters, which gives 46 and is raised to 60; "comment" has a
    // value of 40, which gives 316 and is cut to 280.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::SizeHintRole).toSize().width(), widths[c]);
        EXPECT_EQ(model.data(model.index(0, c), Qt::SizeHintRole).toSize().width(), widths[c]);
    }
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    // Row 3 is the first past the kept rows; the total of ten does not make it valid.
    EXPECT_FALSE(model.index(3, 0).isValid());
}

// With no row to look at, the headers have to come from the set's column list.
TEST(ResultGridModel, AResultSetWithoutRowsShowsOnlyItsHeaders)
{
    RunResultSet set;
    set.columns = {u"(No column name)"_qs};
    const ResultSetViewModel viewModel(set, 0);
    ResultGridModel grid(viewModel);
    QTableView view;
    view.setModel(&grid);

    EXPECT_EQ(view.model()->rowCount(), 0);
    EXPECT_EQ(headers(*view.model()), QStringList{u"(No column name)"_qs});
}

// A run keeps millions of values: the view model and its grid read the run's own list of rows, and a grid that
// is drawn, hovered and copied from makes no copy of it.
TEST(ResultGridModel, TheRunsRowsStaySharedWhileTheGridIsBuiltAndDrawn)
{
    RunResultSet set;
    set.columns = {u"id"_qs, u"body"_qs};
    set.rows = {{u"1"_qs, QString(5000, u'b')}, {u"2"_qs, std::nullopt}};
    set.totalRows = 2;
    const ResultSetViewModel viewModel(set, 0);
    ResultGridModel grid(viewModel);
    QTableView view;
    view.setModel(&grid);
    view.resize(600, 200);
    view.show();
    // Grabbing renders the view into a pixmap at once, so the cells are painted without waiting
    // for the event loop.
    view.grab();
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(WholeTextRole)})
        grid.data(grid.index(0, 1), role);

    // A list reports itself detached when it is the sole owner of its storage, so false means the
    // view model still holds the same block. Reading the rows through a non-const access before
    // this line would detach them and spoil the check.
    EXPECT_FALSE(set.rows.isDetached()) << "the view model made a copy of the rows for itself";
}

// The grid asks for a cell's text and tooltip on every paint and hover: a value of megabytes is not cut again each
// time, the same cut text is handed out.
TEST(ResultGridModel, AValueTooLongToShowWholeIsCutOnceWhenFirstShown)
{
    RunResultSet set;
    set.columns = {u"body"_qs};
    set.rows = {{QString(2'000'000, u'b')}};
    set.totalRows = 1;
    const ResultSetViewModel viewModel(set, 0);
    const ResultGridModel grid(viewModel);
    const QModelIndex cell = grid.index(0, 0);
    for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
        SCOPED_TRACE(role);
        const QString first = grid.data(cell, role).toString();
        EXPECT_TRUE(first.endsWith(u"\u2026 (2,000,000 characters)"_qs)) << first.right(40).toStdString();
        // Comparing the texts would not be enough: a second cut gives an equal string, but in
        // storage of its own.
        EXPECT_TRUE(grid.data(cell, role).toString().isSharedWith(first)) << "cut again";
    }
    EXPECT_EQ(grid.data(cell, WholeTextRole).toString(), set.rows[0].text(0));
}

TEST(ResultDatabasesModel, ShowsARowPerDatabaseWithNameServerStateAndTip)
{
    // One batch, so that the tip has to use the singular form.
    DatabaseRun succeeded = databaseRun(u"Sales"_qs, RunState::Succeeded);
    succeeded.batchesRun = 1;
    ResultDatabaseViewModel first(succeeded, {});
    ResultDatabaseViewModel second(databaseRun(u"Stock"_qs, RunState::Failed, u"Login failed."_qs), {});
    ResultDatabaseViewModel third(databaseRun(u"Audit"_qs, RunState::NotRun), {});
    ResultDatabasesModel databases({&first, &second, &third});
    QTableView view;
    view.setModel(&databases);
    const QAbstractItemModel& model = *view.model();

    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 3);
    EXPECT_EQ(headers(model), (QStringList{u"Database"_qs, u"Server"_qs, u"State"_qs}));
    // The tip is the run's error where there is one and the outcome otherwise: Stock shows its
    // login error, Sales and Audit show how their run went.
    const struct {
        QString name, server, state, tip;
        bool failed;
    } rows[] = {
        {u"Sales"_qs, u"on sql1"_qs, u"succeeded"_qs, u"succeeded in 0.0 s, 1 batch, 0 rows changed"_qs, false},
        {u"Stock"_qs, u"on sql1"_qs, u"failed"_qs, u"Login failed."_qs, true},
        {u"Audit"_qs, u"on sql1"_qs, u"not run"_qs, u"not run"_qs, false},
    };
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(rows[r].name.toStdString());
        EXPECT_EQ(display(model, r, 0), rows[r].name);
        EXPECT_EQ(display(model, r, 1), rows[r].server);
        EXPECT_EQ(display(model, r, 2), rows[r].state);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(model.data(model.index(r, c), Qt::ToolTipRole).toString(), rows[r].tip);
        EXPECT_EQ(model.data(model.index(r, 0), IsErrorRole).toBool(), rows[r].failed);
    }
}

TEST(MessagesModel, ShowsEachMessagesLineTextAndOneLineText)
{
    DatabaseRun run = databaseRun(u"Sales"_qs, RunState::Failed);
    // The first message has a number but is no error, so 5701 stays out of its text; the second is
    // an error and gets "(208)" in front.
    run.messages = {
        {u"Changed database context\r\nto 'Sales'."_qs, false, std::nullopt, 5701},
        {u"Invalid object name 'X'."_qs, true, 3, 208},
        {u"Done."_qs, false, 8, std::nullopt},
    };
    ResultDatabaseViewModel database(run, {});
    MessagesModel messages(database);
    QTableView view;
    view.setModel(&messages);
    const QAbstractItemModel& model = *view.model();

    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 2);
    EXPECT_EQ(headers(model), (QStringList{u"Line"_qs, u"Message"_qs}));
    const struct {
        QString line, text;
        bool error;
    } rows[] = {
        {QString(), u"Changed database context to 'Sales'."_qs, false},
        {u"Line 3"_qs, u"(208) Invalid object name 'X'."_qs, true},
        {u"Line 8"_qs, u"Done."_qs, false},
    };
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(display(model, r, MessagesModel::LineColumn), rows[r].line);
        EXPECT_EQ(display(model, r, MessagesModel::TextColumn), rows[r].text);
        EXPECT_EQ(model.data(model.index(r, MessagesModel::TextColumn), IsErrorRole).toBool(), rows[r].error);
    }
}

TEST(MessagesModel, ADatabaseWithoutMessagesHasNoRows)
{
    ResultDatabaseViewModel database(databaseRun(u"Sales"_qs, RunState::Succeeded), {});
    MessagesModel messages(database);
    EXPECT_EQ(messages.rowCount(), 0);
    // The columns do not depend on the messages, so an empty list keeps both.
    EXPECT_EQ(messages.columnCount(), 2);
}

} // namespace
} // namespace quarlend::app
