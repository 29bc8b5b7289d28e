/*
 * Drives the assistant's actions on a run view: an action's name and JSON arguments go in, and a
 * text comes back that tells what was done or why nothing was. The helpers that read arguments,
 * number a script, cap a reply, name a file and lay out results are tested on plain values first.
 * The fixture then puts view models in front of a test TDS server, with scripts and lists in a
 * temporary folder and fakes answering the dialogs and password prompts. A view model must have
 * finished reading its script before an action is tried on it, which the fixture waits for.
 */
#include "app/viewmodels/vellamont_actions.h"

#include "../common/qt_print.h"
#include "../common/run_task.h"
#include "../sql/fake_secret_store.h"
#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "app/viewmodels/run_view_model.h"
#include "fake_windows.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"
#include "vellamont/run_report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quarlend::app {
namespace {

using quarlend::testing::BatchContext;
using quarlend::testing::Reply;
using quarlend::testing::runTask;
using quarlend::testing::runUntil;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;
using sql::SqlSignIn;
using sql::SqlTarget;
using testing::FakeDialogs;
using testing::FakeWindows;
namespace tsql = quarlend::testing::sql;

// Expected whatever the action's name and arguments are, as the list on show is looked for before
// either is examined.
const QString noList = u"No list is picked. Ask the user to pick one in the Lists list first."_qs;

// ops is the one login the server knows. The test of a part run relies on this: it signs in as
// another user, whose password is refused whatever it is.
TdsTestServerOptions serverOptions()
{
    TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"db01"_qs, u"db02"_qs};
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
    return options;
}

// Members are destroyed in reverse order, so services, which points at the stores and fakes above
// it, goes first and the folder goes last. Several members are mutable so that the const helpers
// can hand them to a view model or save through them.
class VellamontActionsTest : public ::testing::Test {
protected:
    // SQL Server addresses put the port after a comma. The port is read from the running server,
    // so expected replies must be built with this method and not with a fixed text.
    QString serverName() const { return TdsTestServer::host() + u',' + QString::number(server.port()); }

    SqlTarget target(const QString& database) const
    {
        // The server and user are the same strings SetUp stores the password under, which lets
        // these databases sign in without a prompt.
        return SqlTarget{serverName(), database, SqlSignIn::SqlLogin, true, u"ops"_qs};
    }

    // Called again without a name, it replaces the text of s.sql. Tests use that to change a
    // script behind the back of a view model that has already read it.
    QString writeFile(const QString& text, const QString& name = u"s.sql"_qs) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(text.toUtf8());
        return path;
    }

    // The view model of a saved list once the script it started with has been read (or refused).
    std::unique_ptr<RunViewModel> shown(QList<SqlTarget> databases, std::optional<QString> script) const
    {
        // The list is saved before the view model gets it, so tests can look in the store for what
        // an action changed. The name Sales turns up in the expected texts.
        const SavedList list = SavedList(u"Sales"_qs).withDatabases(std::move(databases)).withScript(script);
        lists.save(list);
        auto vm = std::make_unique<RunViewModel>(services, list);
        // Reading a script ends with lines or with an error, and either one ends the wait. Without
        // a script there is nothing to wait for, and the first check already passes.
        runUntil([&] { return !vm->scriptLines().isEmpty() || vm->error() || !script; });
        return vm;
    }

    // Takes the full way of an action, with the look-up of the view model, the name and the unread
    // JSON. A null view model plays the case of no list on show.
    static QString call(RunViewModel* vm, const QString& name, const QString& arguments = {})
    {
        return runTask(VellamontActions::runAsync([vm] { return vm; }, {u"call-1"_qs, name, arguments}));
    }

    // SetUp doesn't make this folder, so a test that writes without making it first also shows
    // that the write creates it.
    QString scriptsFolder() const { return dir.filePath(u"scripts"_qs); }

    // Skips the JSON arguments so that the test can choose the folder. The write_script action has
    // no argument for a folder, so tests send it through call just in cases that are turned down
    // before a file is written.
    QString write(RunViewModel& vm, std::optional<QString> name, std::optional<QString> text) const
    {
        return runTask(VellamontActions::writeScriptAsync(vm, std::move(name), std::move(text), scriptsFolder()));
    }

    static QString readFile(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir dir;
    TdsTestServer server{serverOptions()};
    std::shared_ptr<sql::testing::FakeSecretStore> store = std::make_shared<sql::testing::FakeSecretStore>();
    mutable sql::SqlPasswords passwords{store};
    mutable ListStore lists{dir.filePath(u"lists/vellamont-desktop.json"_qs)};
    mutable FakeWindows windows;
    mutable FakeDialogs dialogs;
    // The SQL service is the real one, so a run goes over the wire to the test server. The factory
    // captures the fixture and the other parts are pointers to its members, so no view model may
    // outlive the test.
    mutable VellamontServices services{VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
            return std::make_shared<sql::SqlService>(std::move(credential), passwords);
        },
        nullptr, nullptr, nullptr, &lists, &dialogs, &windows, &passwords}};

    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkpath(u"lists"_qs));
        passwords.set(serverName(), u"ops"_qs, u"s3cret!"_qs, false);
        // Answers with the name of the database the batch ran in, so the result of db01 can be
        // told from that of db02. Returning nullopt leaves any other batch to the other handlers.
        server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
            if (context.text.trimmed() != u"select db_name() as name"_qs)
                return std::nullopt;
            return Reply().resultSet({tsql::nvarchar(u"name"_qs, 128)}, {{context.database}});
        });
        server.onBatch(u"delete from t"_qs, Reply().rowsAffected(2, Reply::kDelete));
    }
};

// These texts are what the assistant is offered, so they are compared to the letter: whoever
// rewords an action must change the text here too. Just run_script is marked as changing
// something.
TEST(VellamontActionsListTest, OffersSixActionsWithTheirWireTexts)
{
    struct Case {
        QString name;
        bool changes;
        QString description;
        QString parameters;
    };
    const QString none = uR"({"type":"object","properties":{}})"_qs;
    const QList<Case> cases = {
        {u"list_databases"_qs, false, u"Lists every database of the list on show, with its server."_qs, none},
        {u"read_script"_qs, false, u"Reads the list's script, with its lines numbered."_qs, none},
        {u"set_options"_qs, false,
         u"Changes how the script runs: in one transaction per database, "
         u"stopping on the first error, the timeout "
         "in seconds, and how many databases run at a time. Anything left out stays as it is."_qs,
         uR"({"type":"object","properties":{"transaction_per_database":{"type":"boolean","description":"True to run each database in one transaction, rolled back when a batch fails."},"stop_on_first_error":{"type":"boolean","description":"True to stop the run when a database fails."},"timeout_seconds":{"type":"integer","description":"The seconds each batch may take, or 0 for no limit."},"at_a_time":{"type":"integer","description":"How many databases run at a time, from 1 to 32."}}})"_qs},
        {u"write_script"_qs, false,
         u"Keeps a script the user asked for as a .sql file in Quarlend's "
         u"scripts folder and makes it the list's "
         "script, shown in the app, without running it."_qs,
         uR"({"type":"object","properties":{"name":{"type":"string","description":"The file's name, such as fix-customers.sql."},"text":{"type":"string","description":"The T-SQL, with GO between batches."}},"required":["name","text"]})"_qs},
        {u"run_script"_qs, true,
         u"Runs the list's script on every database of the list, as the Run "
         u"button does. The app asks the user "
         "first when the script may change something."_qs,
         none},
        {u"read_results"_qs, false,
         u"Reads the last run again: every database's outcome, its messages, and "
         u"the first rows of each result "
         "set, or one database's."_qs,
         uR"({"type":"object","properties":{"database":{"type":"string","description":"A database's name, to read only its outcome."}}})"_qs},
    };
    const QList<assistant::AssistantAction>& actions = VellamontActions::actions();
    // Stops here on a mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(actions.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        EXPECT_EQ(actions[i].name, cases[i].name);
        EXPECT_EQ(actions[i].changes, cases[i].changes);
        EXPECT_EQ(actions[i].description, cases[i].description);
        EXPECT_EQ(actions[i].parameters, cases[i].parameters);
        // Comparing texts would pass a slip made in both places, so the schema must also parse as
        // a JSON object.
        EXPECT_TRUE(platform::JsonDocument::parse(actions[i].parameters).root().isObject());
    }
    const desktop::AssistantActions created = VellamontActions::create([] { return nullptr; });
    EXPECT_EQ(created.offered, actions);
    EXPECT_EQ(runTask(created.run({u"1"_qs, u"read_script"_qs, u"not json"_qs}, {})), noList)
        << "with no list on show, before the arguments are read";
}

// Each value goes through all three readers, which shows that they are independent: the text
// "TRUE" is a flag and also a text, but no number.
TEST(VellamontActionsReaderTest, ReadsIntegersFlagsAndTexts)
{
    struct Case {
        QString value; // the JSON of member "v"; empty leaves it out
        std::optional<int> number;
        std::optional<bool> flag;
        std::optional<QString> text;
    };
    // A JSON number counts when it is written as an integer that fits an int, so 8.0 and 1e1 give
    // nothing and 2147483648 is refused instead of wrapping round. Texts are trimmed first and may
    // carry a sign, but digits outside ASCII are refused, and a text of blanks counts as none. The
    // smallest int is written as a subtraction because 2147483648 itself doesn't fit an int.
    const QList<Case> cases = {
        {u"8"_qs, 8, {}, {}},
        {u"-3"_qs, -3, {}, {}},
        {u"8.0"_qs, {}, {}, {}},
        {u"1e1"_qs, {}, {}, {}},
        {u"2147483647"_qs, 2147483647, {}, {}},
        {u"2147483648"_qs, {}, {}, {}},
        {u"-2147483648"_qs, -2147483647 - 1, {}, {}},
        {u"\" 8 \""_qs, 8, {}, u"8"_qs},
        {u"\"+8\""_qs, 8, {}, u"+8"_qs},
        {u"\"-12\""_qs, -12, {}, u"-12"_qs},
        {u"\"8.0\""_qs, {}, {}, u"8.0"_qs},
        {u"\"1,000\""_qs, {}, {}, u"1,000"_qs},
        {u"\"2147483648\""_qs, {}, {}, u"2147483648"_qs},
        {u"\"+\""_qs, {}, {}, u"+"_qs},
        {u"\"\\u0668\""_qs, {}, {}, u"\u0668"_qs},
        {u"true"_qs, {}, true, {}},
        {u"false"_qs, {}, false, {}},
        {u"\"TRUE\""_qs, {}, true, u"TRUE"_qs},
        {u"\" fAlse \""_qs, {}, false, u"fAlse"_qs},
        {u"\"maybe\""_qs, {}, {}, u"maybe"_qs},
        {u"1"_qs, 1, {}, {}},
        {u"\" fix.sql \\n\""_qs, {}, {}, u"fix.sql"_qs},
        {u"\"   \""_qs, {}, {}, {}},
        {u"null"_qs, {}, {}, {}},
        {u"[]"_qs, {}, {}, {}},
        {QString(), {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // The object for a left-out member still has "V", so the case also shows that member names
        // are matched with their case.
        const auto document =
            platform::JsonDocument::parse(c.value.isEmpty() ? u"{\"V\":1}"_qs : u"{\"v\":"_qs + c.value + u'}');
        EXPECT_EQ(VellamontActions::number(document.root(), u"v"), c.number);
        EXPECT_EQ(VellamontActions::flag(document.root(), u"v"), c.flag);
        EXPECT_EQ(VellamontActions::text(document.root(), u"v"), c.text);
    }
}

TEST(VellamontActionsTextTest, NumbersTheScriptsLinesAndCutsALongReply)
{
    struct Case {
        QString text;
        QString reply;
    };
    const QList<Case> cases = {
        {u"select 1\nGO\nselect 2\n"_qs, u"Script s.sql:\n    1  select 1\n    2  GO\n    3  select 2\n    4  "_qs},
        {u"a\r\nb\r\r\n"_qs, u"Script s.sql:\n    1  a\n    2  b\n    3  "_qs},
        {QString(), u"Script s.sql:\n    1  "_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VellamontActions::numbered(u"s.sql"_qs, c.text), c.reply);

    QStringList many;
    for (int i = 0; i < 100000; ++i)
        many.append(u"x"_qs);
    const QString reply = VellamontActions::numbered(u"s.sql"_qs, many.join(u'\n'));
    // The reply is cut at 16384 characters, heading included, and the note with its line feed adds
    // 31. A cut reply is therefore a little longer than the limit.
    EXPECT_EQ(reply.size(), 16384 + 31);
    EXPECT_TRUE(reply.endsWith(u"\n(cut here, as it was too long)"_qs));
    EXPECT_TRUE(reply.startsWith(u"Script s.sql:\n    1  x\n    2  x\n"_qs));
}

TEST(VellamontActionsTextTest, CapsLinesAndCharacters)
{
    // The running number makes each line different, so a result with the wrong lines kept can't
    // match by chance.
    const auto numbered = [](int count, const QString& text) {
        QStringList lines;
        for (int i = 1; i <= count; ++i)
            lines.append(text + QString::number(i));
        return lines;
    };
    const QString hint = u"use read_results with a database"_qs;
    // Exactly as many lines as allowed pass without a note. With 200 lines and a limit of 150, the
    // note counts the 50 left out and passes on the hint.
    EXPECT_EQ(VellamontActions::capped(numbered(150, u"l"_qs), 150, hint), numbered(150, u"l"_qs).join(u'\n'));
    EXPECT_EQ(VellamontActions::capped(numbered(200, u"l"_qs), 150, hint),
              numbered(150, u"l"_qs).join(u'\n')
                  + u"\n(50 more lines are not shown; use read_results with a database)"_qs);

    const QString wide = QString(200, u'w');
    // One hundred lines are within the limit of 150, but together they hold 20291 characters, so
    // the limit on characters applies. That cut may fall in the middle of a line, and its note
    // carries no hint.
    const QString cut = VellamontActions::capped(numbered(100, wide), 150, hint);
    EXPECT_EQ(cut, numbered(100, wide).join(u'\n').left(16384) + u"\n(cut here, as it was too long)"_qs);
}

TEST(VellamontActionsTextTest, NamesTheFileWithinTheScriptsFolder)
{
    struct Case {
        QString name;
        QString file;
    };
    // What follows the last slash is kept, .sql is added unless the name already ends so in any
    // case, and a name that would start with a dot gets an underscore in front. So ".." becomes
    // "...sql" and then "_...sql", and "dir/", which leaves nothing, becomes ".sql" and then
    // "_.sql". A backslash doesn't separate folders here, and a null character turns into an
    // underscore.
    const QList<Case> cases = {
        {u"fix"_qs, u"fix.sql"_qs},
        {u"report.txt"_qs, u"report.txt.sql"_qs},
        {u"Fix.SQL"_qs, u"Fix.SQL"_qs},
        {u"a/b/c.sql"_qs, u"c.sql"_qs},
        {u"sql"_qs, u"sql.sql"_qs},
        {u"a\\b.sql"_qs, u"a\\b.sql"_qs},
        {u"a"_qs + QChar(0) + u"b"_qs, u"a_b.sql"_qs},
        {u"../../etc/passwd"_qs, u"passwd.sql"_qs},
        {u".."_qs, u"_...sql"_qs},
        {u"x/.."_qs, u"_...sql"_qs},
        {u"dir/"_qs, u"_.sql"_qs},
        {u".sql"_qs, u"_.sql"_qs},
        {u".bashrc"_qs, u"_.bashrc.sql"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VellamontActions::fileName(c.name), c.file) << c.name.toStdString();
}

// Each run made here succeeded with one batch, so runs of different databases share the same
// outcome text, and a test can expect the first one's for the others.
vellamont::DatabaseRun databaseRun(const QString& server, const QString& database)
{
    vellamont::DatabaseRun run;
    run.target = SqlTarget{server, database, SqlSignIn::Windows, false, {}};
    run.state = vellamont::RunState::Succeeded;
    run.batchesRun = 1;
    return run;
}

// rows is how many rows the set holds and totalRows how many it reports, which may be more.
vellamont::RunResultSet resultSet(QStringList columns, int rows, int totalRows)
{
    vellamont::RunResultSet set;
    set.columns = std::move(columns);
    // Counting from 1 puts the missing value in the row numbered 2, which must come out as NULL. A
    // row gets two cells whatever the number of columns.
    for (int i = 1; i <= rows; ++i)
        set.rows.append({QString::number(i), i == 2 ? std::nullopt : std::optional<QString>(u"v"_qs)});
    set.totalRows = totalRows;
    return set;
}

TEST(VellamontActionsTextTest, LinesShowEachDatabaseItsMessagesAndTheFirstRows)
{
    vellamont::DatabaseRun first = databaseRun(u"sql01"_qs, u"Sales"_qs);
    first.messages = {{u"hello"_qs, false, {}, {}}, {u"bad"_qs, true, 3, 208}};
    // The first set holds six rows, so five are written and the heading says so. The third holds
    // just five of its 1234, so all it holds are written and the heading gives the total alone,
    // with a separator for the thousands.
    first.resultSets = {resultSet({u"id"_qs, u"name"_qs}, 6, 6), resultSet({u"id"_qs}, 1, 1),
                        resultSet({u"id"_qs, u"name"_qs}, 5, 1234)};
    vellamont::DatabaseRun second = databaseRun(u"sql02"_qs, u"sales"_qs);
    vellamont::DatabaseRun other = databaseRun(u"sql02"_qs, u"hr"_qs);
    const vellamont::RunResult result{{first, second, other}, 1};
    // The wording of outcomes, error messages and the summary is taken from RunReport, so this
    // test pins the layout around them and not their text.
    const QString outcome = vellamont::RunReport::outcome(first);

    const QStringList sales = {
        u"Sales on sql01: "_qs + outcome,
        u"  hello"_qs,
        u"  "_qs + vellamont::RunReport::message(first.messages[1]),
        u"  Result 1: 2 columns, 6 rows, the first 5 shown"_qs,
        u"    id | name"_qs,
        u"    1 | v"_qs,
        u"    2 | NULL"_qs,
        u"    3 | v"_qs,
        u"    4 | v"_qs,
        u"    5 | v"_qs,
        u"  Result 2: 1 column, 1 row"_qs,
        u"    id"_qs,
        u"    1 | v"_qs,
        u"  Result 3: 2 columns, 1,234 rows"_qs,
        u"    id | name"_qs,
        u"    1 | v"_qs,
        u"    2 | NULL"_qs,
        u"    3 | v"_qs,
        u"    4 | v"_qs,
        u"    5 | v"_qs,
        u"sales on sql02: "_qs + outcome,
    };
    // The name is compared without regard to case, so SALES finds Sales on one server and sales on
    // the other. Leaving the name out adds the remaining database and the summary as the last
    // line.
    EXPECT_EQ(VellamontActions::lines(result, u"SALES"_qs), sales) << "both servers, no summary";
    EXPECT_EQ(VellamontActions::lines(result, std::nullopt),
              sales + QStringList({u"hr on sql02: "_qs + outcome, vellamont::RunReport::summary(result)}));
}

// Only the lines shown are written out; the count of those not shown, and every line shown, stay the same.
TEST(VellamontActionsTextTest, CappedLinesOfAResultAreTheFirstLinesOfAllOfIt)
{
    vellamont::RunResult result{{}, 1};
    // The runs differ in shape: each third one has a message, and the sets hold from no rows to
    // six, one more than is shown. The limits below therefore fall on different kinds of line.
    for (int i = 0; i < 40; ++i) {
        vellamont::DatabaseRun run = databaseRun(u"sql01"_qs, u"db"_qs + QString::number(i));
        if (i % 3 == 0)
            run.messages = {{u"hello"_qs, false, {}, {}}};
        run.resultSets = {resultSet({u"id"_qs, u"name"_qs}, i % 7, i % 7)};
        result.databases.append(run);
    }
    const QString hint = u"ask for less"_qs;
    const qsizetype all = VellamontActions::lines(result, std::nullopt).size();
    for (const std::optional<QString>& database : {std::optional<QString>(), std::optional<QString>(u"DB7"_qs)}) {
        // The limits next to the full size check that the count of hidden lines appears at one
        // line too many and not before. For the single database, which has far fewer lines, the
        // large limits cut nothing.
        for (const int max : {1, 5, 6, 150, int(all) - 1, int(all), int(all) + 1}) {
            SCOPED_TRACE(database.value_or(u"all"_qs).toStdString() + " " + std::to_string(max));
            // Writing everything out and then capping it is the plain way, and it serves as the
            // measure for the shorter one.
            EXPECT_EQ(VellamontActions::cappedLines(result, database, max, hint),
                      VellamontActions::capped(VellamontActions::lines(result, database), max, hint));
        }
    }
}

TEST_F(VellamontActionsTest, AnyActionWithoutAListSaysSoAndAnUnknownOneIsNamed)
{
    EXPECT_EQ(call(nullptr, u"set_options"_qs, u"{not json"_qs), noList);
    EXPECT_EQ(call(nullptr, u"no_such"_qs), noList);

    const auto vm = shown({target(u"db01"_qs), target(u"db02"_qs)}, std::nullopt);
    // Names of actions are matched with their case. The arguments in the next call are blanks,
    // which count as none and are not parsed.
    EXPECT_EQ(call(vm.get(), u"List_Databases"_qs), u"There is no action called List_Databases."_qs);
    EXPECT_EQ(call(vm.get(), u"list_databases"_qs, u"  "_qs),
              u"db01 on "_qs + serverName() + u"\ndb02 on "_qs + serverName());
    EXPECT_EQ(call(vm.get(), u"set_options"_qs, u"[{\"at_a_time\":2}]"_qs),
              u"Not changed: give at least one option to change."_qs)
        << "a root that is no object counts as no arguments";
    // Broken JSON comes out as an exception, not as a reply, so a caller must be ready to catch
    // it. The at-a-time value stays at 4, although the text up to the fault held a usable option.
    EXPECT_THROW(call(vm.get(), u"set_options"_qs, u"{\"at_a_time\":2,}"_qs), platform::JsonError);
    EXPECT_EQ(vm->atATime(), 4.0);
    EXPECT_EQ(call(vm.get(), u"read_results"_qs), u"Nothing has run yet. Use run_script first."_qs);

    const auto empty = shown({}, std::nullopt);
    EXPECT_EQ(call(empty.get(), u"list_databases"_qs),
              u"The list Sales has no databases yet. Ask the user to add some."_qs);
}

TEST_F(VellamontActionsTest, ReadScriptReadsTheFileAsItIsNow)
{
    const auto none = shown({}, std::nullopt);
    EXPECT_EQ(call(none.get(), u"read_script"_qs),
              u"The list has no script yet. Ask the user to open one, or use write_script."_qs);

    const QString path = writeFile(u"select 1\r\nGO\r\n"_qs);
    const auto vm = shown({}, path);
    // The view model has read the older text by now, so a reply with "select 2" must come from the
    // file. The context text is different: it uses what the view model holds.
    writeFile(u"select 2"_qs);
    EXPECT_EQ(call(vm.get(), u"read_script"_qs), u"Script s.sql:\n    1  select 2"_qs);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(call(vm.get(), u"read_script"_qs), u"Could not read s.sql."_qs);
}

TEST_F(VellamontActionsTest, SetOptionsChecksEverythingBeforeChangingAnything)
{
    struct Case {
        QString arguments;
        QString reply;
        // The values are written in the order stop on first error, transaction per database,
        // timeout, at a time, maxRows.
        vellamont::RunOptions options; // maxRows stays the default
    };
    const vellamont::RunOptions unchanged;
    const QString notGiven = u"Not changed: give at least one option to change."_qs;
    const QString atATime = u"Not changed: at a time is from 1 to 32."_qs;
    // A value that can't be read, or a name in another case, counts as not given, so the second
    // case has no option at all. A bad value refuses the whole call: 33 at a time also holds back
    // the valid stop flag. With two bad values the timeout is named first. A timeout that is too
    // long is lowered, not refused: 100000 becomes 86400, which is one day.
    const QList<Case> cases = {
        {QString(), notGiven, unchanged},
        {u"{\"timeout_seconds\":1.5,\"transaction_per_database\":\"maybe\",\"Stop_On_First_Error\":true}"_qs, notGiven,
         unchanged},
        {u"{\"at_a_time\":0}"_qs, atATime, unchanged},
        {u"{\"at_a_time\":33,\"stop_on_first_error\":true}"_qs, atATime, unchanged},
        {u"{\"timeout_seconds\":-1,\"at_a_time\":40,\"transaction_per_database\":true}"_qs,
         u"Not changed: the timeout is in seconds, 0 for no limit."_qs, unchanged},
        {u"{\"at_a_time\":\"8\",\"stop_on_first_error\":\"TRUE\"}"_qs,
         u"Changed. Now: no script yet; no transaction, stops on the first error, timeout none, 8 at a time"_qs,
         {true, false, 0, 8, 1000}},
        {u"{\"timeout_seconds\":100000,\"transaction_per_database\":true,\"at_a_time\":32}"_qs,
         u"Changed. Now: no script yet; one transaction per database, carries on "
         u"after an error, timeout 86400 "
         "seconds, 32 at a time"_qs,
         {false, true, 86400, 32, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.toStdString());
        // A new view model for each case starts from the default options, so a change made by one
        // case can't help the next.
        const auto vm = shown({target(u"db01"_qs)}, std::nullopt);
        EXPECT_EQ(call(vm.get(), u"set_options"_qs, c.arguments), c.reply);
        EXPECT_EQ(vm->options(), c.options);
        EXPECT_EQ(lists.lists().first().options(), c.options) << "kept in the lists file";
    }

    const auto vm = shown({target(u"db01"_qs)}, std::nullopt);
    QStringList changed;
    QObject::connect(vm.get(), &RunViewModel::atATimeChanged, [&] { changed.append(u"at a time"_qs); });
    QObject::connect(vm.get(), &RunViewModel::timeoutSecondsChanged, [&] { changed.append(u"timeout"_qs); });
    QObject::connect(vm.get(), &RunViewModel::stopOnFirstErrorChanged, [&] { changed.append(u"stop"_qs); });
    QObject::connect(vm.get(), &RunViewModel::transactionPerDatabaseChanged,
                     [&] { changed.append(u"transaction"_qs); });
    call(vm.get(), u"set_options"_qs,
         u"{\"at_a_time\":2,\"timeout_seconds\":5,\"stop_on_first_error\":true,\"transaction_per_database\":true}"_qs);
    // The JSON names the options in the reverse of this order, so the order of the changes is the
    // action's own. Each property announces its change once.
    EXPECT_EQ(changed, (QStringList{u"transaction"_qs, u"stop"_qs, u"timeout"_qs, u"at a time"_qs}));
}

TEST_F(VellamontActionsTest, WriteScriptKeepsTheTrimmedTextAndMakesItTheListsScript)
{
    const auto vm = shown({target(u"db01"_qs)}, std::nullopt);
    const QString folder = QFileInfo(scriptsFolder()).absoluteFilePath();
    // The name has no ending and the folder doesn't exist yet, and the write must deal with both.
    // One GO between two statements makes the two batches in the reply.
    EXPECT_EQ(write(*vm, u"fix"_qs, u"select 1\nGO\nselect 2"_qs),
              u"Wrote fix.sql to "_qs + folder
                  + u" and made it the list's script, shown in the app. It has 2 batches. Nothing has run."_qs);
    const QString path = folder + u"/fix.sql"_qs;
    EXPECT_EQ(readFile(path), u"select 1\nGO\nselect 2"_qs);
    EXPECT_EQ(vm->scriptPath(), path);
    EXPECT_EQ(lists.lists().first().script(), path);
    // The lines are there without a wait, so the view model has read the new script by the time
    // the reply comes.
    EXPECT_EQ(vm->scriptLines().size(), 3);

    // This names the same file as "fix" did. It is this list's own script, so it is replaced and
    // not given a new number, and the single statement left makes the reply say "1 batch".
    EXPECT_EQ(write(*vm, u"fix.sql"_qs, u"\n\n  select 3  \n\n"_qs),
              u"Wrote fix.sql to "_qs + folder
                  + u" and made it the list's script, shown in the app. It has 1 batch. Nothing has run."_qs);
    EXPECT_EQ(readFile(path), u"select 3"_qs) << "replaced, trimmed";

    const QString missing = u"Not written: give the file's name and the script's text."_qs;
    EXPECT_EQ(write(*vm, std::nullopt, u"select 1"_qs), missing);
    EXPECT_EQ(write(*vm, u"x.sql"_qs, u"  "_qs), missing);
    // A number is not a text, so the script counts as missing and no file is written.
    EXPECT_EQ(call(vm.get(), u"write_script"_qs, u"{\"name\":\"x\",\"text\":5}"_qs), missing);
}

TEST_F(VellamontActionsTest, WriteScriptNeverLeavesTheScriptsFolderNorFollowsALink)
{
    const auto vm = shown({target(u"db01"_qs)}, std::nullopt);
    ASSERT_TRUE(QDir().mkpath(scriptsFolder()));
    const QString outside = writeFile(u"keep me"_qs, u"outside.sql"_qs);
    const QString planted = scriptsFolder() + u"/fix.sql"_qs;
    // A write that opened the path as it stands would follow this link and change the file outside
    // the folder.
    ASSERT_TRUE(QFile::link(outside, planted));

    write(*vm, u"fix.sql"_qs, u"select 1"_qs);

    EXPECT_EQ(readFile(outside), u"keep me"_qs) << "the file the link pointed to is untouched";
    // The link itself has been replaced by a plain file.
    EXPECT_FALSE(QFileInfo(planted).isSymLink());
    EXPECT_EQ(readFile(planted), u"select 1"_qs);

    // Each name ends up as a file directly in the folder: "../escaped.sql" loses its path, and "."
    // becomes "..sql" and then "_..sql".
    for (const QString& name : {u"../escaped.sql"_qs, u".."_qs, u"../../x"_qs, u"."_qs}) {
        SCOPED_TRACE(name.toStdString());
        const QString reply = write(*vm, name, u"select 1"_qs);
        EXPECT_TRUE(reply.startsWith(u"Wrote "_qs)) << reply.toStdString();
        // The path is read below, so a missing one must stop the test first.
        ASSERT_TRUE(vm->scriptPath().has_value());
        const QFileInfo written(*vm->scriptPath());
        EXPECT_EQ(written.absolutePath(), QFileInfo(scriptsFolder()).absoluteFilePath());
        EXPECT_FALSE(written.fileName().startsWith(u'.'));
        EXPECT_TRUE(written.isFile());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"escaped.sql"_qs)));
}

// Another list's script in the scripts folder is never replaced, nor taken over while it is missing: the new script
// takes the first name after it that no file has and no list names, and the reply names both.
TEST_F(VellamontActionsTest, WriteScriptLeavesAnotherListsScriptAsItIs)
{
    // An empty costScript means that no third list takes part in the case.
    struct Case {
        const char* name;
        QString billingScript; // relative to the test folder
        QStringList files;     // in the scripts folder before the write
        QString written;
        QString costScript = {}; // a third list's, relative to the test folder
    };
    // In the second case fix-2.sql belongs to no list, but its file exists, so the number goes on
    // to 3. In the last it is the other way round: no file, but a list names it. A file that no
    // list names is replaced under its own name. The linked path leads to the same folder, so both
    // paths must be resolved before they are compared, even when the file itself is missing.
    const QList<Case> cases = {
        {"another list's", u"scripts/fix.sql"_qs, {u"fix.sql"_qs}, u"fix-2.sql"_qs},
        {"the next name taken too", u"scripts/fix.sql"_qs, {u"fix.sql"_qs, u"fix-2.sql"_qs}, u"fix-3.sql"_qs},
        {"reached through a link", u"linked/fix.sql"_qs, {u"fix.sql"_qs}, u"fix-2.sql"_qs},
        {"no list's", u"scripts/old.sql"_qs, {u"fix.sql"_qs, u"old.sql"_qs}, u"fix.sql"_qs},
        {"another list's, missing now", u"scripts/fix.sql"_qs, {}, u"fix-2.sql"_qs},
        {"missing, reached through a link", u"linked/fix.sql"_qs, {}, u"fix-2.sql"_qs},
        {"the next name a missing script of a third list", u"scripts/fix.sql"_qs, {u"fix.sql"_qs}, u"fix-3.sql"_qs,
         u"scripts/fix-2.sql"_qs},
    };
    const QString folder = QFileInfo(scriptsFolder()).absoluteFilePath();
    // The link holds a path, so it can be made before the folder exists and still works after each
    // case has removed the folder and made it again.
    ASSERT_TRUE(QFile::link(folder, dir.filePath(u"linked"_qs)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& file : c.files)
            writeFile(u"keep me"_qs, u"scripts/"_qs + file);
        // Saving Billing again replaces its script from the case before, so an old claim on
        // fix.sql doesn't carry over.
        lists.save(SavedList(u"Billing"_qs).withScript(dir.filePath(c.billingScript)));
        if (!c.costScript.isEmpty())
            lists.save(SavedList(u"Cost"_qs).withScript(dir.filePath(c.costScript)));
        const auto vm = shown({target(u"db01"_qs)}, std::nullopt);

        const QString reply = write(*vm, u"fix"_qs, u"select 1"_qs);

        EXPECT_TRUE(reply.startsWith(u"Wrote "_qs + c.written + u" to "_qs + folder + u" and made it"_qs))
            << reply.toStdString();
        EXPECT_EQ(readFile(folder + u"/"_qs + c.written), u"select 1"_qs);
        EXPECT_EQ(vm->scriptPath(), folder + u"/"_qs + c.written);
        // The remark about Billing belongs in the reply exactly when another name had to be taken.
        // In the case where fix.sql is written, it must be absent.
        EXPECT_EQ(reply.contains(u"fix.sql is the script of the list Billing, so it was left as it is."_qs),
                  c.written != u"fix.sql") << reply.toStdString();
        // A file that was there must keep its text, and one that was missing must not have been
        // created by the write.
        if (c.files.contains(QFileInfo(c.billingScript).fileName())) {
            EXPECT_EQ(readFile(dir.filePath(c.billingScript)), u"keep me"_qs);
        } else {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.billingScript))) << "still missing, still Billing's";
        }
        if (!c.costScript.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.costScript))) << "still missing, still Cost's";
        }
        // Without this, a script of Cost would still hold its name in a case that follows.
        lists.remove(SavedList(u"Cost"_qs));
    }
}

TEST_F(VellamontActionsTest, WriteScriptSaysSoWhenTheListCannotKeepTheScript)
{
    const auto vm = shown({target(u"db01"_qs)}, std::nullopt);
    // The lists file's folder becomes a file: the list cannot be saved with its new script.
    const QString listsFolder = dir.filePath(u"lists"_qs);
    ASSERT_TRUE(QDir(listsFolder).removeRecursively());
    QFile blocker(listsFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString reply = write(*vm, u"fix"_qs, u"select 1"_qs);

    EXPECT_TRUE(reply.startsWith(u"Not written: Could not save the list: "_qs)) << reply.toStdString();
    // The view model still has the list without a script, so what it shows doesn't run ahead of
    // what could be saved.
    EXPECT_EQ(vm->list().script(), std::nullopt);
}

TEST_F(VellamontActionsTest, RunScriptRunsAsTheRunButtonDoesAndReadResultsReadsItAgain)
{
    const auto none = shown({target(u"db01"_qs)}, std::nullopt);
    EXPECT_EQ(call(none.get(), u"run_script"_qs),
              u"Not run: the list has no script yet. Use write_script, or ask the user to open one."_qs);
    const QString path = writeFile(u"select db_name() as name"_qs);
    // This list has a script but no databases, and the one before had a database but no script, so
    // each refusal is met alone.
    const auto empty = shown({}, path);
    EXPECT_EQ(call(empty.get(), u"run_script"_qs),
              u"Not run: the list has no databases yet. Ask the user to add some."_qs);

    const auto vm = shown({target(u"db01"_qs), target(u"db02"_qs)}, path);
    const QString reply = call(vm.get(), u"run_script"_qs);
    ASSERT_TRUE(vm->lastResult().has_value());
    const QStringList lines = reply.split(u'\n');
    // Each database takes five lines: its outcome, the message, the heading of the result, the
    // column and the row. Two databases and the summary make 11. The size is checked first because
    // the lines are then read by index.
    ASSERT_EQ(lines.size(), 11) << reply.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"db01 on "_qs + serverName() + u": succeeded in "_qs)) << lines[0].toStdString();
    EXPECT_EQ(
        lines.mid(1, 4),
        (QStringList{u"  (1 row affected)"_qs, u"  Result 1: 1 column, 1 row"_qs, u"    name"_qs, u"    db01"_qs}));
    EXPECT_TRUE(lines[5].startsWith(u"db02 on "_qs)) << lines[5].toStdString();
    EXPECT_EQ(lines[9], u"    db02"_qs);
    EXPECT_EQ(lines[10], vm->summary());
    EXPECT_EQ(call(vm.get(), u"read_results"_qs), reply);
    EXPECT_EQ(VellamontActions::resultLines(*vm), reply);
    EXPECT_EQ(call(vm.get(), u"read_results"_qs, u"{\"database\":\" DB02 \"}"_qs), lines.mid(5, 5).join(u'\n'));
    EXPECT_EQ(call(vm.get(), u"read_results"_qs, u"{\"database\":\"db03\"}"_qs),
              u"No database called db03 was in the run. Use list_databases to see them."_qs);

    // Declined at the confirmation: the earlier result stays, the run's message comes back.
    writeFile(u"delete from t"_qs);
    dialogs.answer = [](const FakeDialogs::Question&) { return false; };
    EXPECT_EQ(call(vm.get(), u"run_script"_qs), u"Nothing ran."_qs);
    // The count covers the whole test, so it also shows that the earlier select ran without a
    // question. The script was rewritten after the view model had read it, so the run must have
    // read the file again to find the delete.
    EXPECT_EQ(dialogs.questions.size(), 1);

    ASSERT_TRUE(QFile::remove(path));
    const QString failed = call(vm.get(), u"run_script"_qs);
    // A script that can't be read now gives a reason, not the result of the earlier run.
    EXPECT_TRUE(failed.startsWith(u"Not run: Could not read s.sql: "_qs)) << failed.toStdString();
}

// Some databases ran before a refused password was asked for again, and the second answer ran nothing more: the
// model reads what ran, so that it does not run the script a second time on them.
TEST_F(VellamontActionsTest, RunScriptAfterAPartRunSaysWhatRanAndWhatDidNot)
{
    struct Case {
        const char* name;
        std::optional<QString> password; // the second prompt's answer; none cancels it
        bool confirmAgain;
        QString note;
    };
    const QString refusedAgain =
        u"SQL Server refused the password for ops2 on "_qs + serverName() + u". Enter it again."_qs;
    // Each case ends the second attempt at a different point: no password is given, the new
    // password is refused as well, or the retry is turned down at its confirmation. db01 has
    // finished its delete by then in each of them.
    const QList<Case> cases = {
        {"prompt cancelled", std::nullopt, true, u"No password was given, so 1 database did not run."_qs},
        {"refused again", u"still wrong"_qs, true, refusedAgain},
        {"retry declined", u"other"_qs, false, u"Nothing ran on 1 database whose password was refused."_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The user ops2 has no login on the server, so the stored password is refused and the
        // prompt comes up. It is set again in each case, because an answer from the case before
        // may have replaced it.
        passwords.set(serverName(), u"ops2"_qs, u"wrong"_qs, false);
        windows.answerPassword = [&](const FakeWindows::PasswordPrompt&) -> std::optional<SqlPasswordAnswer> {
            if (!c.password)
                return std::nullopt;
            return SqlPasswordAnswer{*c.password, false};
        };
        dialogs.questions.clear();
        // The first question is about running the script, the second about trying again with the
        // new password. The answer depends on the count, so the questions must be cleared before
        // each case.
        dialogs.answer = [&](const FakeDialogs::Question&) { return dialogs.questions.size() == 1 || c.confirmAgain; };
        SqlTarget refused = target(u"db02"_qs);
        refused.userName = u"ops2"_qs;
        const auto vm = shown({target(u"db01"_qs), refused}, writeFile(u"delete from t"_qs));

        const QString reply = call(vm.get(), u"run_script"_qs);

        const QStringList lines = reply.split(u'\n');
        // The note comes first, so the reader learns why the run is incomplete before the
        // outcomes. The outcomes and the summary follow as for a full run.
        EXPECT_EQ(lines.first(), c.note);
        EXPECT_TRUE(lines.value(1).startsWith(u"db01 on "_qs + serverName() + u": succeeded in "_qs)) << reply.toStdString();
        EXPECT_TRUE(reply.contains(u"\ndb02 on "_qs + serverName() + u": not run\n"_qs)) << reply.toStdString();
        EXPECT_EQ(lines.last(), u"Ran on 1 of 2 databases: 1 succeeded, 1 not run."_qs);
    }
}

TEST_F(VellamontActionsTest, NothingChangesWhileARunIsGoing)
{
    const QString slow = u"waitfor delay '00:00:30'"_qs;
    // The delay keeps the run going while the actions are tried. The test doesn't wait it out,
    // because the run is cancelled once the replies are in.
    server.onBatch(slow, Reply().delay(std::chrono::seconds(30)).done());
    RunViewModel* running = nullptr;
    QStringList replies;
    server.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        if (context.text == slow) {
            // The calls are queued to the application's event loop, so they are made there while
            // the outer run_script is still waiting, and not from within the server's handler.
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    replies = {
                        call(running, u"set_options"_qs, u"{\"at_a_time\":2}"_qs),
                        write(*running, u"x"_qs, u"select 1"_qs),
                        call(running, u"write_script"_qs, u"{\"name\":\"x\"}"_qs),
                        call(running, u"run_script"_qs),
                    };
                    running->runCancelCommand()->execute();
                },
                Qt::QueuedConnection);
        }
        // No reply is given here, so the batch goes on to the delayed one set above.
        return std::nullopt;
    });
    const auto vm = shown({target(u"db01"_qs)}, writeFile(slow));
    // The handler reads this pointer when the batch arrives, so it must be set before the run
    // starts.
    running = vm.get();

    const QString reply = call(vm.get(), u"run_script"_qs);

    // The third reply shows an order of checks: write_script looks for its name and text before it
    // looks for a run, so an incomplete call is told of that even now.
    EXPECT_EQ(replies,
              (QStringList{u"Not changed: a run is going. Wait for it first."_qs,
                           u"Not written: a run is going. Wait for it first."_qs,
                           u"Not written: give the file's name and the script's text."_qs,
                           u"Not run: a run is going already."_qs}));
    EXPECT_EQ(vm->atATime(), 4.0);
    EXPECT_EQ(vm->scriptName(), u"s.sql"_qs);
    EXPECT_TRUE(reply.startsWith(u"db01 on "_qs + serverName() + u": stopped"_qs)) << reply.toStdString();
}

// A run the Run button started is going while it asks to confirm, before the view model turns busy: what the
// question shows stays as it is.
TEST_F(VellamontActionsTest, WhileTheRunButtonsRunAsksToConfirmNothingChangesAndNothingElseRuns)
{
    const QString script = writeFile(u"delete from t"_qs);
    const auto vm = shown({target(u"db01"_qs)}, script);
    QStringList replies;
    dialogs.answer = [&](const FakeDialogs::Question&) {
        // The view model is not busy yet, so an action that looked at isBusy alone would go ahead
        // and change what the user is being asked about.
        EXPECT_FALSE(vm->isBusy());
        replies = {
            call(vm.get(), u"run_script"_qs),
            call(vm.get(), u"set_options"_qs, u"{\"at_a_time\":2}"_qs),
            write(*vm, u"x"_qs, u"select 1"_qs),
        };
        // Declining ends the Run button's run without reaching the server.
        return false;
    };

    vm->runCommand()->execute();
    // The command goes on after execute returns, so the test waits for it before it looks at the
    // replies.
    runUntil([&] { return !vm->runCommand()->isRunning(); });

    EXPECT_EQ(replies, (QStringList{u"Not run: a run is going already."_qs,
                                    u"Not changed: a run is going. Wait for it first."_qs,
                                    u"Not written: a run is going. Wait for it first."_qs}));
    EXPECT_EQ(vm->atATime(), 4.0);
    EXPECT_EQ(vm->scriptPath(), script);
    EXPECT_EQ(vm->message(), u"Nothing ran."_qs) << "the Run button's run went on to its answer";
}

TEST_F(VellamontActionsTest, ContextTextsComeFromWhatTheRunViewShows)
{
    const auto none = shown({}, std::nullopt);
    EXPECT_EQ(VellamontActions::databasesText(*none), u"the list Sales, with no databases yet"_qs);
    EXPECT_EQ(VellamontActions::scriptLine(*none),
              u"no script yet; no transaction, carries on after an error, timeout none, 4 at a time"_qs);
    EXPECT_EQ(VellamontActions::scriptText(*none), std::nullopt);
    EXPECT_EQ(VellamontActions::resultLines(*none), std::nullopt);

    const QString line = QString(99, u'x');
    QStringList script;
    for (int i = 0; i < 70; ++i)
        script.append(line);
    // Seventy lines of 99 characters with a line feed between them make 6999 characters, which is
    // over the limit of 6000 for this text. The lines are written with CRLF to show that the
    // carriage returns are gone before the cut.
    const QString path = writeFile(script.join(u"\r\n"_qs));
    const auto vm = shown({target(u"db01"_qs), target(u"db02"_qs)}, path);
    vm->setTimeoutSeconds(30);
    EXPECT_EQ(VellamontActions::databasesText(*vm),
              u"the list Sales: db01 on "_qs + serverName() + u", db02 on "_qs + serverName());
    EXPECT_EQ(VellamontActions::scriptLine(*vm),
              u"script s.sql; no transaction, carries on after an error, timeout 30 seconds, 4 at a time"_qs);
    // The text the run view read: the file is not read again, and its line ends are line feeds.
    ASSERT_TRUE(QFile::remove(path));
    const std::optional<QString> text = VellamontActions::scriptText(*vm);
    ASSERT_TRUE(text.has_value());
    // The limit counts the script alone: the heading comes on top, and so does the note.
    EXPECT_EQ(*text, u"Script s.sql:\n"_qs + script.join(u'\n').left(6000) + u"\n(cut here, as it was too long)"_qs);

    const auto small = shown({}, writeFile(u"select 1\r\nGO\r\n"_qs, u"small.sql"_qs));
    // Unlike the read_script action, this text has no line numbers, and the line feed at the end
    // is kept.
    EXPECT_EQ(VellamontActions::scriptText(*small), u"Script small.sql:\nselect 1\nGO\n"_qs);
    // The helper returns once the view model reports its error. A script that couldn't be read
    // gives no text, just as having none does.
    const auto unreadable = shown({}, dir.filePath(u"missing.sql"_qs));
    EXPECT_EQ(VellamontActions::scriptText(*unreadable), std::nullopt);
}

} // namespace
} // namespace quarlend::app
