/*
 * Drives the run view model through real SQL sign-ins and batches against a TDS test server, with
 * fakes for the dialogs, windows and secret store. A test saves a list and a script file, builds
 * the view model over the shared services, runs a command to its end, and then compares what the
 * view shows with what the server received. The fixture keeps a good password for one login ready,
 * so prompts appear where a test spoils or forgets a password. The fakes' answers have to be set
 * before the command that asks for them.
 */
#include "app/viewmodels/run_view_model.h"

#include "../common/qt_print.h"
#include "../common/run_task.h"
#include "../sql/fake_secret_store.h"
#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "fake_windows.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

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

// The fixture signs in as ops by default. ops2 is there for the tests that begin with a wrong
// password and give "other" when asked again.
TdsTestServerOptions serverOptions()
{
    TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"db01"_qs, u"db02"_qs, u"db03"_qs};
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}, {u"ops2"_qs, u"other"_qs, {}}};
    return options;
}

// What the run view shows of the run's state at one moment.
struct Snapshot {
    bool busy = false;
    std::optional<QString> progress;
    std::optional<QString> error;
    std::optional<QString> message;
    bool canRun = false;
    bool canOpen = false;
    bool canStop = false;
    bool canSaveCsv = false;

    // Compares all the fields, so one added here takes part in each check at once. Tests fill a
    // Snapshot by position, so the order of the fields matters too.
    bool operator==(const Snapshot&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it when a comparison fails; absent
// texts print as "none".
void PrintTo(const Snapshot& s, std::ostream* os)
{
    *os << "busy " << s.busy << ", progress " << s.progress.value_or(u"none"_qs).toStdString() << ", error "
        << s.error.value_or(u"none"_qs).toStdString() << ", message " << s.message.value_or(u"none"_qs).toStdString()
        << ", run " << s.canRun << ", open " << s.canOpen << ", stop " << s.canStop << ", csv " << s.canSaveCsv;
}

Snapshot snapshot(const RunViewModel& vm)
{
    // Filled by position, in the order the fields are declared. Swapping two of the flags would
    // still compile.
    return {vm.isBusy(),
            vm.progress(),
            vm.error(),
            vm.message(),
            vm.runCommand()->canExecute(),
            vm.openScriptCommand()->canExecute(),
            vm.runCancelCommand()->canExecute(),
            vm.saveCsvCommand()->canExecute()};
}

// Holds one server, one set of services and one temporary folder per test. The helpers are const,
// and the members they change through the view model or the store are mutable for that reason.
class RunViewModelTest : public ::testing::Test {
protected:
    QString serverName() const { return TdsTestServer::host() + u',' + QString::number(server.port()); }

    SqlTarget target(const QString& database, const QString& user = u"ops"_qs) const
    {
        return SqlTarget{serverName(), database, SqlSignIn::SqlLogin, true, user};
    }

    // The server has db01 to db03, so counts up to 3 name databases that exist. A count of 0 gives
    // an empty list.
    QList<SqlTarget> targets(int count) const
    {
        QList<SqlTarget> list;
        for (int i = 1; i <= count; ++i)
            list.append(target(u"db%1"_qs.arg(i, 2, 10, QLatin1Char('0'))));
        return list;
    }

    // Writing to the same name again replaces the old text, which lets a test change a script
    // between two runs. The check is an EXPECT because an ASSERT can't be used in a function that
    // returns a value.
    QString writeScript(const QString& text, const QString& name = u"s.sql"_qs) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(text.toUtf8());
        return path;
    }

    // Stores the list before handing it back, so the view model and the lists file start out
    // equal.
    SavedList saved(QList<SqlTarget> databases, std::optional<QString> script) const
    {
        const SavedList list = SavedList(u"Sales"_qs).withDatabases(std::move(databases)).withScript(std::move(script));
        lists.save(list);
        return list;
    }

    // The view model once the script it started with has been read (or refused).
    std::unique_ptr<RunViewModel> shown(const SavedList& list) const
    {
        auto vm = std::make_unique<RunViewModel>(services, list);
        // The script arrives after the constructor returns. A list without a script has nothing to
        // wait for, so the condition holds at once.
        runUntil([&] { return !vm->scriptLines().isEmpty() || vm->error() || !list.script(); });
        return vm;
    }

    // Returns when the run's task has ended, so a test can check the outcome straight after it.
    static void run(RunViewModel& vm) { runTask(vm.runCommand()->executeAsync()); }

    // The sessions that signed in, per database.
    std::map<QString, int> signedIn() const
    {
        // A database without a sign-in gets no entry, not a zero. The expected maps therefore
        // leave such databases out.
        std::map<QString, int> count;
        for (const auto& session : server.sessions()) {
            if (session.loggedIn)
                ++count[session.database];
        }
        return count;
    }

    // How often each database received the batch.
    std::map<QString, int> received(const QString& batch) const
    {
        std::map<QString, int> count;
        for (const auto& session : server.sessions()) {
            for (const auto& request : session.requests) {
                // Trimmed on both sides, so line ends around a GO don't make the same batch look
                // different.
                if (request.text.trimmed() == batch.trimmed())
                    ++count[session.database];
            }
        }
        return count;
    }

    static QStringList names(const RunViewModel& vm)
    {
        QStringList list;
        // Joins the name and state, as in "db02 failed", so that one comparison covers the order,
        // the count and the outcome of the results.
        for (const ResultDatabaseViewModel* result : vm.results())
            list.append(result->name() + u' ' + result->stateText());
        return list;
    }

    // The exact text of a refused login, with the port in the server name. It is used as the
    // reason in the prompt, as the error, and within a database's message.
    QString refusal(const QString& user) const
    {
        return u"SQL Server refused the password for "_qs + user + u" on "_qs + serverName() + u". Enter it again."_qs;
    }

    // The order of these members matters: the lists file needs the folder, the passwords need the
    // store, and the services point to nearly all of them. They are destroyed in reverse, so the
    // services go first.
    QTemporaryDir dir;
    TdsTestServer server{serverOptions()};
    std::shared_ptr<sql::testing::FakeSecretStore> store = std::make_shared<sql::testing::FakeSecretStore>();
    mutable sql::SqlPasswords passwords{store};
    mutable ListStore lists{dir.filePath(u"vellamont-desktop.json"_qs)};
    mutable FakeWindows windows;
    mutable FakeDialogs dialogs;
    // The factory captures the fixture and passes on its password cache, so a password a test sets
    // or forgets later still counts in the next run.
    mutable VellamontServices services{VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
            return std::make_shared<sql::SqlService>(std::move(credential), passwords);
        },
        nullptr, nullptr, nullptr, &lists, &dialogs, &windows, &passwords}};

    void SetUp() override
    {
        // With this password ready, a run as ops shows no prompt.
        passwords.set(serverName(), u"ops"_qs, u"s3cret!"_qs, false);
        // Answers with the name of the database the batch ran in, so a result can be traced to its
        // database. Returning nothing leaves the batch to the replies registered by text.
        server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
            if (context.text.trimmed() != u"select db_name() as name"_qs)
                return std::nullopt;
            return Reply().resultSet({tsql::nvarchar(u"name"_qs, 128)}, {{context.database}});
        });
        server.onBatch(u"insert into t values (1)"_qs, Reply().rowsAffected(1, Reply::kInsert));
        server.onBatch(u"delete from t"_qs, Reply().rowsAffected(2, Reply::kDelete));
    }
};

TEST_F(RunViewModelTest, ShowsTheListAndItsScript)
{
    struct Case {
        QList<SqlTarget> databases;
        QString detail;
    };
    const QString path = writeScript(u"select 1\n-- two\n"_qs);
    // Servers are counted without regard to case: SQL01 and sql01 are one, and with the test
    // server and sql02 that makes 3 servers for 4 databases.
    const QList<Case> cases = {
        {{}, u"No databases yet. Add some on the left."_qs},
        {{target(u"db01"_qs)}, u"1 database on 1 server"_qs},
        {{target(u"db01"_qs), SqlTarget{u"SQL01"_qs, u"a"_qs, SqlSignIn::Windows, false, {}},
          SqlTarget{u"sql01"_qs, u"b"_qs, SqlSignIn::Windows, false, {}},
          SqlTarget{u"sql02"_qs, u"a"_qs, SqlSignIn::Windows, false, {}}},
         u"4 databases on 3 servers"_qs},
    };
    for (const Case& c : cases) {
        const auto vm = shown(saved(c.databases, path));
        EXPECT_EQ(vm->title(), u"Sales"_qs);
        EXPECT_EQ(vm->detail(), c.detail);
        EXPECT_EQ(vm->scriptName(), u"s.sql"_qs);
        EXPECT_TRUE(vm->hasScript());
        // The line end after "-- two" opens a third, empty line.
        ASSERT_EQ(vm->scriptLines().size(), 3);
        EXPECT_EQ(vm->scriptLines()[1].number, 2);
        EXPECT_EQ(vm->scriptLines()[1].line.pieces.first().kind, SqlTokenKind::Comment);
        // A script alone is not enough to run; the list needs a database as well. Editing needs
        // just the script.
        EXPECT_EQ(vm->runCommand()->canExecute(), !c.databases.isEmpty());
        EXPECT_TRUE(vm->editScriptCommand()->canExecute());
    }
    // The other half of the rule: a database but no script, so neither run nor edit is on offer.
    const auto none = shown(saved({target(u"db01"_qs)}, std::nullopt));
    EXPECT_FALSE(none->hasScript());
    EXPECT_EQ(none->scriptName(), QString());
    EXPECT_FALSE(none->runCommand()->canExecute());
    EXPECT_FALSE(none->editScriptCommand()->canExecute());
}

TEST_F(RunViewModelTest, OptionsAreSavedAtOnceAndHandedOnClamped)
{
    struct Case {
        std::optional<double> timeout;
        std::optional<double> atATime;
        int runTimeout;
        int runAtATime;
    };
    // Fractions are cut off before the limits apply: 30.9 becomes 30, and 0.5 becomes 0 and is
    // then raised to 1. The timeout stays within 0 and 86400, the number at a time within 1 and
    // 32. Empty boxes give 0 and 4.
    const QList<Case> cases = {
        {std::nullopt, std::nullopt, 0, 4},
        {30.9, 0.5, 30, 1},
        {-5, 2.5, 0, 2},
        {100000, 40, 86400, 32},
        {12, 0, 12, 1},
    };
    vellamont::RunOptions listOptions;
    // The view model has no box for this value, so each change of the other options must carry it
    // along unchanged.
    listOptions.maxRows = 7;
    const SavedList list = SavedList(u"Sales"_qs).withDatabases({target(u"db01"_qs)}).withOptions(listOptions);
    lists.save(list);
    RunViewModel vm(services, list);
    for (const Case& c : cases) {
        vm.setTimeoutSeconds(c.timeout);
        vm.setAtATime(c.atATime);
        // Flips from the state the last case left, so over the cases both flags are saved as true
        // and as false.
        vm.setTransactionPerDatabase(!vm.transactionPerDatabase());
        vm.setStopOnFirstError(!vm.stopOnFirstError());
        EXPECT_EQ(vm.timeoutSeconds(), c.timeout) << "the box keeps what was typed";
        EXPECT_EQ(vm.atATime(), c.atATime);
        vellamont::RunOptions expected{vm.stopOnFirstError(), vm.transactionPerDatabase(), c.runTimeout,
                                       c.runAtATime, 7};
        EXPECT_EQ(vm.options(), expected);
        EXPECT_EQ(vm.list().options(), expected);
        // A second store on the same path has to read the file, so this checks the disk and not
        // the memory of the first store.
        const ListStore reread(lists.path());
        ASSERT_EQ(reread.lists().size(), 1);
        EXPECT_EQ(reread.lists().first().options(), expected) << "written to the lists file";
    }
    EXPECT_EQ(vm.error(), std::nullopt);
}

TEST_F(RunViewModelTest, AnOptionThatCannotBeSavedKeepsItsValueAndSaysWhy)
{
    const SavedList list = saved({target(u"db01"_qs)}, std::nullopt);
    // Built while the folder still exists, so the save below is the first thing that can fail.
    RunViewModel vm(services, list);
    // The lists file's folder becomes a file: nothing can be written in it.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    QFile blocker(dir.path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    vm.setAtATime(9);
    EXPECT_EQ(vm.atATime(), 9.0);
    ASSERT_TRUE(vm.error().has_value());
    EXPECT_TRUE(vm.error()->startsWith(u"Could not save the list: "_qs)) << vm.error()->toStdString();
    // The box shows 9, but the list keeps the options that were last saved.
    EXPECT_EQ(vm.list(), list);
    // QTemporaryDir cleans up a folder, not a file in its place, so the blocker has to go here.
    QFile::remove(dir.path());
}

// Takes a snapshot at each stage: before the run, inside the confirmation, while the slow batch
// runs, right after the stop, and at the end.
TEST_F(RunViewModelTest, ARunGoesFromIdleThroughConfirmingRunningAndStoppingToItsResult)
{
    const QString slow = u"waitfor delay '00:00:30'"_qs;
    // Long enough that the run can't end by itself before the stop reaches it.
    server.onBatch(slow, Reply().delay(std::chrono::seconds(30)).done());
    RunViewModel* running = nullptr;
    Snapshot whileRunning;
    Snapshot whileStopping;
    // Acts when the slow batch arrives, the moment at which db01 is surely running. The work is
    // queued to the application's thread, where the view model lives, and this handler returns
    // nothing so that the slow reply above still answers.
    server.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        if (context.text == slow) {
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    RunViewModel& vm = *running;
                    whileRunning = snapshot(vm);
                    vm.runCancelCommand()->execute();
                    whileStopping = snapshot(vm);
                },
                Qt::QueuedConnection);
        }
        return std::nullopt;
    });
    const auto vm = shown(saved(targets(3), writeScript(u"insert into t values (1)\nGO\n"_qs + slow)));
    // The queued step follows this pointer, so it must be set before the run starts.
    running = vm.get();
    // One at a time keeps db02 and db03 waiting while db01 is slow, so the stop finds them not yet
    // started.
    vm->setAtATime(1);
    const Snapshot idle = snapshot(*vm);
    Snapshot confirming;
    // The only point at which the confirming state can be seen, because the run waits for this
    // answer.
    dialogs.answer = [&](const FakeDialogs::Question&) {
        confirming = snapshot(*vm);
        return true;
    };

    run(*vm);

    EXPECT_EQ(idle, (Snapshot{false, {}, {}, {}, true, true, false, false}));
    // While the question is open the view is not busy yet, but a second run is barred and the stop
    // already works.
    EXPECT_EQ(confirming, (Snapshot{false, {}, {}, {}, false, true, true, false}));
    const QString line = u"Running db01 on "_qs + serverName();
    EXPECT_EQ(whileRunning, (Snapshot{true, line, {}, {}, false, false, true, false}));
    EXPECT_EQ(whileStopping, (Snapshot{true, line, {}, {}, false, false, true, false}))
        << "busy until the engine has stopped";
    // Back to idle. CSV stays off because neither an insert nor a wait returns a result set.
    EXPECT_EQ(snapshot(*vm), (Snapshot{false, {}, {}, {}, true, true, false, false}));
    ASSERT_EQ(names(*vm), (QStringList{u"db01 stopped"_qs, u"db02 not run"_qs, u"db03 not run"_qs}));
    EXPECT_EQ(vm->selectedResult(), vm->results().first());
    // The stopped database counts as one the script ran on; the two that never started do not.
    EXPECT_EQ(vm->summary(), u"Ran on 1 of 3 databases: 1 stopped, 2 not run."_qs);
    ASSERT_TRUE(vm->lastResult().has_value());
    EXPECT_EQ(vm->lastResult()->databases.size(), 3);
    EXPECT_EQ(signedIn(), (std::map<QString, int>{{u"db01"_qs, 1}}));
    ASSERT_EQ(dialogs.questions.size(), 1);
    EXPECT_EQ(dialogs.questions[0].question, u"Run s.sql on 3 databases?"_qs);
    // Only INSERT is named, since WAITFOR changes nothing. The warning about partial work is there
    // because the transaction option is off.
    EXPECT_EQ(dialogs.questions[0].detail,
              u"This script may change data or objects in 3 databases: it uses INSERT. Without a transaction per "
              "database, a database where a batch fails keeps what ran before it."_qs);
}

TEST_F(RunViewModelTest, StatusLinesShowOneAfterAnother)
{
    const auto vm = shown(saved(targets(3), writeScript(u"select db_name() as name"_qs)));
    // One at a time fixes the order of the lines; with more, the databases could overtake each
    // other.
    vm->setAtATime(1);
    QList<std::optional<QString>> shownLines;
    // Records each change and not just the last, including the final one that clears the line.
    QObject::connect(vm.get(), &RunViewModel::progressChanged, [&] { shownLines.append(vm->progress()); });
    run(*vm);
    EXPECT_EQ(shownLines, (QList<std::optional<QString>>{u"Starting s.sql on 3 databases..."_qs,
                                                         u"Running db01 on "_qs + serverName(),
                                                         u"Running db02 on "_qs + serverName(),
                                                         u"Running db03 on "_qs + serverName(), std::nullopt}));
    EXPECT_TRUE(dialogs.questions.isEmpty()) << "a script that changes nothing runs without asking";
}

// Each way a run can end without a result, after a first run whose results stay on show.
struct NoRunCase {
    const char* name;
    std::optional<QString> script; // none: the file is deleted
    bool confirm;
    bool stopWhileConfirming;
    bool forgetPassword;
    // The start of the expected error; empty means that there must be none. Just the start is
    // compared, since the system's own words may follow.
    QString errorStart;
    std::optional<QString> message;
    // Whether the second run was busy at some moment. A run that is declined, or whose file can't
    // be read, ends before that.
    bool wasBusy;
};

// Makes a failing case show its name and not the bytes of the struct.
void PrintTo(const NoRunCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoRunTest : public RunViewModelTest, public ::testing::WithParamInterface<NoRunCase> {};

TEST_P(NoRunTest, SaysWhyAndKeepsThePreviousResults)
{
    const NoRunCase& c = GetParam();
    const QString path = writeScript(u"select db_name() as name"_qs);
    const auto vm = shown(saved(targets(2), path));
    run(*vm);
    // Holds pointers, so the comparison at the end asks for the very same result objects, not for
    // new ones with equal content.
    const QList<ResultDatabaseViewModel*> results = vm->results();
    ASSERT_EQ(names(*vm), (QStringList{u"db01 succeeded"_qs, u"db02 succeeded"_qs}));
    const auto summary = vm->summary();
    const int sessions = server.totalSessions();

    // Changed after the view model has read the file. The cases work only because a run reads the
    // script again.
    if (c.script)
        writeScript(*c.script);
    else
        QFile::remove(path);
    // Without a stored password the run has to ask, and no answer is set up here, which counts as
    // no password given.
    if (c.forgetPassword)
        passwords.forget(serverName(), u"ops"_qs);
    dialogs.answer = [&](const FakeDialogs::Question&) {
        // In the stop case the answer is still yes, so this also shows that a stop during the
        // question outweighs the confirmation.
        if (c.stopWhileConfirming)
            vm->runCancelCommand()->execute();
        return c.confirm;
    };
    bool wasBusy = false;
    // Stays true once set. The run is idle again by the time it can be checked, so the state has
    // to be caught on the way.
    QObject::connect(vm.get(), &RunViewModel::isBusyChanged, [&] { wasBusy = wasBusy || vm->isBusy(); });
    run(*vm);

    if (c.errorStart.isEmpty()) {
        EXPECT_EQ(vm->error(), std::nullopt);
    } else {
        ASSERT_TRUE(vm->error().has_value());
        EXPECT_TRUE(vm->error()->startsWith(c.errorStart)) << vm->error()->toStdString();
    }
    EXPECT_EQ(vm->message(), c.message);
    EXPECT_EQ(wasBusy, c.wasBusy);
    EXPECT_FALSE(vm->isBusy());
    EXPECT_EQ(vm->progress(), std::nullopt);
    EXPECT_EQ(vm->results(), results);
    EXPECT_EQ(vm->summary(), summary);
    // Compares with the count after the first run, so even a sign-in without a batch would show.
    EXPECT_EQ(server.totalSessions(), sessions) << "nothing reached the server";
    EXPECT_TRUE(vm->runCommand()->canExecute());
}

// The order of the values is script, confirm, stop, forget, error, message, busy. A script of
// comments and GO alone holds no batch and counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Ends, NoRunTest,
    ::testing::Values(
        NoRunCase{"declined", u"delete from t"_qs, false, false, false, {}, u"Nothing ran."_qs, false},
        NoRunCase{"no password", u"select db_name() as name"_qs, true, false, true,
                  u"No password was given, so nothing ran."_qs, std::nullopt, true},
        NoRunCase{"no batch", u"-- nothing\nGO\n/* here */\n"_qs, true, false, false,
                  u"The script is empty. Type or open the SQL to run."_qs, std::nullopt, true},
        NoRunCase{"stopped while confirming", u"delete from t"_qs, true, true, false, {},
                  u"Stopped before anything ran."_qs, true},
        NoRunCase{"script deleted", std::nullopt, true, false, false, u"Could not read s.sql: "_qs, std::nullopt,
                  false}),
    [](const ::testing::TestParamInfo<NoRunCase>& info) {
        // GoogleTest allows letters, digits and underscores in these names, so "no password"
        // becomes "no_password".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(RunViewModelTest, ADeletedScriptEmptiesTheScriptViewButKeepsItsPath)
{
    const QString path = writeScript(u"select db_name() as name"_qs);
    const auto vm = shown(saved(targets(1), path));
    ASSERT_FALSE(vm->scriptLines().isEmpty());
    QFile::remove(path);
    run(*vm);
    EXPECT_TRUE(vm->scriptLines().isEmpty());
    EXPECT_EQ(vm->scriptPath(), path);
    // The run stays on offer because it reads the file anew each time, so it can succeed once the
    // file is back.
    EXPECT_TRUE(vm->runCommand()->canExecute());
}

TEST_F(RunViewModelTest, ErrorLinesAreMarkedAndTheFirstDatabaseThatDidNotSucceedIsSelected)
{
    const QString third = u"-- the third batch\nselect * from nope"_qs;
    server.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        if (context.text.trimmed() != third)
            return std::nullopt;
        // Only db01 has an answer for the third batch, so the first result is a success and the
        // selection has to move past it.
        if (context.database == u"db01"_qs)
            return Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}});
        return Reply().error(208, 16, u"Invalid object name 'nope'."_qs, 2);
    });
    const auto vm = shown(
        saved(targets(3), writeScript(u"select db_name() as name\nGO\nselect db_name() as name\nGO\n"_qs + third)));
    run(*vm);

    ASSERT_EQ(names(*vm), (QStringList{u"db01 succeeded"_qs, u"db02 failed"_qs, u"db03 failed"_qs}));
    // The second result, not the first: a success is passed over when something else needs a look.
    EXPECT_EQ(vm->selectedResult(), vm->results()[1]);
    EXPECT_EQ(vm->summary(), u"Ran on 3 of 3 databases: 1 succeeded, 2 failed."_qs);
    QList<int> marked;
    for (const ScriptLineViewModel& line : vm->scriptLines()) {
        if (line.isError)
            marked.append(line.number);
    }
    EXPECT_EQ(marked, QList<int>{6});
    EXPECT_EQ(vm->scriptLines().size(), 6);

    MessageViewModel* link = nullptr;
    // Not each message points at a line, so look for one that does before following it.
    for (MessageViewModel* message : vm->results()[1]->messages()) {
        if (message->hasLine())
            link = message;
    }
    ASSERT_NE(link, nullptr);
    QList<int> scrolled;
    QObject::connect(vm.get(), &RunViewModel::scrollLineChanged, [&] { scrolled.append(vm->scrollLine()); });
    link->goToLine();
    link->goToLine();
    // The line goes back to 0 before the second jump. Otherwise setting 6 again would be no
    // change, and no signal would reach the view.
    EXPECT_EQ(scrolled, (QList<int>{6, 0, 6})) << "the same line twice scrolls twice";
}

// The refused database alone runs again after the new password. A second run on the others would
// insert their rows twice.
TEST_F(RunViewModelTest, ARefusedPasswordIsAskedAgainAndRunsOnlyItsDatabase)
{
    struct Case {
        QString script;
        QStringList questions;
    };
    // A select asks nothing. A script that changes data asks once for the whole list and once more
    // for the refused database, since that is a run of its own.
    const QList<Case> cases = {
        {u"select db_name() as name"_qs, {}},
        {u"insert into t values (1)\nGO\nselect db_name() as name"_qs,
         {u"Run s.sql on 3 databases?"_qs, u"Run s.sql on the 1 database whose password was refused?"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        // The server keeps its sessions from case to case, so the count below starts after those
        // of the case before.
        const int before = int(server.sessions().size());
        // Set again in each case, so that each begins with a refused password whatever the last
        // one left behind.
        passwords.set(serverName(), u"ops2"_qs, u"wrong"_qs, false);
        windows.prompts.clear();
        dialogs.questions.clear();
        windows.answerPassword = [](const FakeWindows::PasswordPrompt&) {
            return SqlPasswordAnswer{u"other"_qs, false};
        };
        const auto vm = shown(saved({target(u"db01"_qs), target(u"db02"_qs, u"ops2"_qs), target(u"db03"_qs)},
                                    writeScript(c.script)));
        run(*vm);

        ASSERT_EQ(windows.prompts.size(), 1);
        EXPECT_EQ(windows.prompts[0].userName, u"ops2"_qs);
        // The prompt says why it appears, which tells a refused password from one that was never
        // given.
        EXPECT_EQ(windows.prompts[0].reason, refusal(u"ops2"_qs));
        QStringList questions;
        for (const auto& question : dialogs.questions)
            questions.append(question.question);
        EXPECT_EQ(questions, c.questions);
        ASSERT_EQ(names(*vm), (QStringList{u"db01 succeeded"_qs, u"db02 succeeded"_qs, u"db03 succeeded"_qs}));
        EXPECT_EQ(vm->selectedResult(), vm->results().first());
        EXPECT_EQ(vm->summary(), u"Ran on 3 of 3 databases: 3 succeeded."_qs);
        EXPECT_EQ(vm->error(), std::nullopt);
        std::map<QString, int> runs;
        const auto sessions = server.sessions();
        // The refused attempt is also in this list but never logged in, so db02 counts once, for
        // its retry.
        for (size_t i = size_t(before); i < sessions.size(); ++i) {
            if (sessions[i].loggedIn)
                ++runs[sessions[i].database];
        }
        EXPECT_EQ(runs, (std::map<QString, int>{{u"db01"_qs, 1}, {u"db02"_qs, 1}, {u"db03"_qs, 1}}))
            << "no database ran twice";
    }
    // Counts over both cases, but just the second script holds the insert, so one for each
    // database is right.
    EXPECT_EQ(received(u"insert into t values (1)"_qs),
              (std::map<QString, int>{{u"db01"_qs, 1}, {u"db02"_qs, 1}, {u"db03"_qs, 1}}));
}

// No answer is set for the prompt, so it ends without a password. The two other databases have
// already run, and their results must still be shown.
TEST_F(RunViewModelTest, ARefusedPasswordNotGivenAgainLeavesItsDatabaseNotRunAndShowsTheOthers)
{
    passwords.set(serverName(), u"ops2"_qs, u"wrong"_qs, false);
    const auto vm = shown(saved({target(u"db01"_qs), target(u"db02"_qs, u"ops2"_qs), target(u"db03"_qs)},
                                writeScript(u"insert into t values (1)"_qs)));
    run(*vm);

    ASSERT_EQ(windows.prompts.size(), 1);
    EXPECT_EQ(dialogs.questions.size(), 1) << "nothing more to confirm when nothing more runs";
    ASSERT_EQ(names(*vm), (QStringList{u"db01 succeeded"_qs, u"db02 not run"_qs, u"db03 succeeded"_qs}));
    // A database that did not run counts as not succeeded, so it is selected ahead of the
    // successes.
    EXPECT_EQ(vm->selectedResult(), vm->results()[1]);
    EXPECT_EQ(vm->error(), u"No password was given, so 1 database did not run."_qs);
    EXPECT_EQ(received(u"insert into t values (1)"_qs), (std::map<QString, int>{{u"db01"_qs, 1}, {u"db03"_qs, 1}}));
    ASSERT_FALSE(vm->results()[1]->messages().isEmpty());
    // The database keeps the server's refusal as its own message, while the error above it just
    // counts the databases left out.
    EXPECT_EQ(vm->results()[1]->messages().first()->text(), u"Not run: "_qs + refusal(u"ops2"_qs));
}

TEST_F(RunViewModelTest, ARetryTheUserDeclinesOrStopsLeavesOnlyTheRefusedDatabaseNotRun)
{
    struct Case {
        const char* name;
        bool confirmAgain;
        bool stopAtThePrompt;
        std::optional<QString> message;
    };
    const QList<Case> cases = {
        {"declined", false, false, u"Nothing ran on 1 database whose password was refused."_qs},
        {"stopped", true, true, u"Stopped before anything more ran."_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Batches add up over the cases; what lies before this index belongs to the one before.
        const int before = int(server.batches().size());
        passwords.set(serverName(), u"ops2"_qs, u"wrong"_qs, false);
        dialogs.questions.clear();
        const auto vm = shown(saved({target(u"db01"_qs), target(u"db02"_qs, u"ops2"_qs), target(u"db03"_qs)},
                                    writeScript(u"delete from t"_qs)));
        // Captures this case and its view model, so it is set anew in each round. In the stop case
        // a good password is still returned, and the stop has to win over it.
        windows.answerPassword = [&](const FakeWindows::PasswordPrompt&) {
            if (c.stopAtThePrompt)
                vm->runCancelCommand()->execute();
            return SqlPasswordAnswer{u"other"_qs, false};
        };
        // The question is recorded before this is called, so a size of 1 means the first one,
        // which gets a yes. The second, about the retry, gets the answer of the case.
        dialogs.answer = [&](const FakeDialogs::Question&) { return dialogs.questions.size() == 1 || c.confirmAgain; };
        run(*vm);

        EXPECT_EQ(dialogs.questions.size(), c.stopAtThePrompt ? 1 : 2) << "a stop asks nothing more";
        ASSERT_EQ(names(*vm), (QStringList{u"db01 succeeded"_qs, u"db02 not run"_qs, u"db03 succeeded"_qs}));
        EXPECT_EQ(vm->message(), c.message);
        EXPECT_EQ(vm->error(), std::nullopt);
        EXPECT_EQ(vm->summary(), u"Ran on 2 of 3 databases: 2 succeeded, 1 not run."_qs);
        // One delete each from db01 and db03, and none from db02, although its new password would
        // have been accepted.
        EXPECT_EQ(server.batches().mid(before), (QStringList{u"delete from t"_qs, u"delete from t"_qs}));
    }
}

TEST_F(RunViewModelTest, ARefusedPasswordIsNoErrorThatStopsTheLaterDatabases)
{
    passwords.set(serverName(), u"ops2"_qs, u"wrong"_qs, false);
    windows.answerPassword = [](const FakeWindows::PasswordPrompt&) { return SqlPasswordAnswer{u"other"_qs, false}; };
    const auto vm = shown(saved({target(u"db01"_qs), target(u"db02"_qs, u"ops2"_qs), target(u"db03"_qs)},
                                writeScript(u"insert into t values (1)"_qs)));
    // With one at a time, db02 is refused before db03 starts. If the refusal counted as an error,
    // this option would leave db03 not run.
    vm->setStopOnFirstError(true);
    vm->setAtATime(1);
    run(*vm);

    ASSERT_EQ(names(*vm), (QStringList{u"db01 succeeded"_qs, u"db02 succeeded"_qs, u"db03 succeeded"_qs}));
    EXPECT_EQ(received(u"insert into t values (1)"_qs),
              (std::map<QString, int>{{u"db01"_qs, 1}, {u"db02"_qs, 1}, {u"db03"_qs, 1}}));
    EXPECT_EQ(vm->error(), std::nullopt);
}

// Gives a second wrong password, to show that the retry happens once and doesn't go round for as
// long as the login fails.
TEST_F(RunViewModelTest, APasswordRefusedTwiceShowsTheRefusalAndRunsNothingMore)
{
    passwords.set(serverName(), u"ops2"_qs, u"wrong"_qs, false);
    windows.answerPassword = [](const FakeWindows::PasswordPrompt&) {
        return SqlPasswordAnswer{u"still wrong"_qs, false};
    };
    const auto vm = shown(saved({target(u"db01"_qs), target(u"db02"_qs, u"ops2"_qs)},
                                writeScript(u"insert into t values (1)"_qs)));
    run(*vm);

    EXPECT_EQ(windows.prompts.size(), 1) << "asked again once";
    // After the second refusal the reason becomes the error of the run, as there is no further
    // prompt to show it in.
    EXPECT_EQ(vm->error(), refusal(u"ops2"_qs));
    EXPECT_EQ(names(*vm), (QStringList{u"db01 succeeded"_qs, u"db02 not run"_qs}));
    EXPECT_EQ(received(u"insert into t values (1)"_qs), (std::map<QString, int>{{u"db01"_qs, 1}}));
}

TEST_F(RunViewModelTest, ResultSetsAreSavedAsCsvFilesInThePickedFolder)
{
    const auto vm = shown(saved(targets(2), writeScript(u"select db_name() as name"_qs)));
    // The command depends on result sets, so it turns on with the first run that returns one.
    EXPECT_FALSE(vm->saveCsvCommand()->canExecute()) << "nothing to save before a run";
    run(*vm);
    ASSERT_TRUE(vm->saveCsvCommand()->canExecute());

    // This folder does not exist yet, so the save has to create it.
    windows.folder = dir.filePath(u"out"_qs);
    runTask(vm->saveCsvCommand()->executeAsync());
    EXPECT_EQ(windows.folderTitles, QStringList{u"The folder to save the result sets in, as CSV files"_qs});
    EXPECT_EQ(vm->message(), u"Saved 1 CSV file to "_qs + *windows.folder + u"."_qs);
    EXPECT_EQ(vm->error(), std::nullopt);
    QFile file(QDir(*windows.folder).filePath(u"result-1.csv"_qs));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString quoted = u"\""_qs + serverName() + u"\""_qs;
    // Both databases share one file, with a Server and a Database column in front to tell their
    // rows apart. The server name holds a comma and is therefore quoted; the names without one are
    // not. The file starts with a byte order mark and its lines end in CRLF.
    EXPECT_EQ(file.readAll(), (u"\uFEFFServer,Database,name\r\n"_qs + quoted + u",db01,db01\r\n"_qs + quoted
                               + u",db02,db02\r\n"_qs)
                                  .toUtf8());

    // A folder that cannot be made: the message of the last save stays.
    windows.folder = writeScript(u"x"_qs, u"taken"_qs);
    runTask(vm->saveCsvCommand()->executeAsync());
    ASSERT_TRUE(vm->error().has_value());
    EXPECT_TRUE(vm->error()->startsWith(u"Could not save the CSV files: "_qs)) << vm->error()->toStdString();
    EXPECT_EQ(vm->message(), u"Saved 1 CSV file to "_qs + dir.filePath(u"out"_qs) + u"."_qs);
}

TEST_F(RunViewModelTest, TheSaveMessageNamesTheFilesThatHoldOnlyTheKeptRows)
{
    // Three rows on every database, of which the list keeps two; a second result set is whole.
    server.onBatch(u"select name from t; select 1 as one"_qs,
                   Reply()
                       .resultSet({tsql::nvarchar(u"name"_qs, 128)}, {{u"a"_qs}, {u"b"_qs}, {u"c"_qs}})
                       .resultSet({tsql::nvarchar(u"one"_qs, 8)}, {{u"1"_qs}}));
    vellamont::RunOptions options;
    options.maxRows = 2;
    const SavedList list = saved(targets(2), writeScript(u"select name from t; select 1 as one"_qs))
                               .withOptions(options);
    // saved() stored the list without the row limit, so it is stored again with it.
    lists.save(list);
    const auto vm = shown(list);
    run(*vm);

    windows.folder = dir.filePath(u"capped"_qs);
    runTask(vm->saveCsvCommand()->executeAsync());
    // There is one file for each result set, not for each database. Only result-1.csv is named,
    // because the second result set has a single row and lost nothing.
    EXPECT_EQ(vm->message(), u"Saved 2 CSV files to "_qs + *windows.folder +
                                 u". Only the first 2 rows of each result set are in result-1.csv."_qs);
    QFile file(QDir(*windows.folder).filePath(u"result-1.csv"_qs));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // 1 header and 2 databases with 2 kept rows each give 5 line ends. Without the limit it would
    // be 7.
    EXPECT_EQ(file.readAll().count("\r\n"), 1 + 2 * 2) << "the header and the kept rows of both databases";
}

TEST_F(RunViewModelTest, OpeningAScriptShowsItAndKeepsItInTheList)
{
    const auto vm = shown(saved(targets(1), std::nullopt));
    // What the fake file picker will return. The path is set before the command starts, because
    // the command asks for it.
    windows.script = writeScript(u"select 1\nselect 2"_qs, u"other.sql"_qs);
    runTask(vm->openScriptCommand()->executeAsync());
    EXPECT_EQ(vm->scriptPath(), windows.script);
    EXPECT_EQ(vm->scriptLines().size(), 2);
    EXPECT_EQ(vm->list().script(), windows.script);
    // Checked in the store as well as in the view model, so a choice that was shown but not saved
    // would fail.
    EXPECT_EQ(lists.lists().first().script(), windows.script);

    // A file that cannot be read stays the list's script, with the reason shown.
    windows.script = dir.filePath(u"missing.sql"_qs);
    runTask(vm->openScriptCommand()->executeAsync());
    EXPECT_TRUE(vm->scriptLines().isEmpty());
    // The new path is kept even though it can't be read, so the list no longer points at
    // other.sql.
    EXPECT_EQ(lists.lists().first().script(), windows.script);
    ASSERT_TRUE(vm->error().has_value());
    EXPECT_TRUE(vm->error()->startsWith(u"Could not read missing.sql: "_qs)) << vm->error()->toStdString();
}

TEST_F(RunViewModelTest, AScriptIsReadAsUtf8UnlessItsByteOrderMarkSaysOtherwise)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString firstLine;
    };
    // The accented letter shows a wrong decoding: it takes two bytes in UTF-8 and is E9 00 or 00
    // E9 in UTF-16, depending on the byte order.
    const QString text = u"select 'caf\u00e9'"_qs;
    QByteArray utf16le("\xFF\xFE");
    QByteArray utf16be("\xFE\xFF");
    for (const QChar c : text) {
        // Low byte first here and high byte first on the next line, each behind the mark that
        // announces that order.
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    // The byte FF can't occur in UTF-8. It turns into the replacement character U+FFFD, and the
    // rest of the line is still read.
    const QList<Case> cases = {
        {"UTF-8", text.toUtf8(), text},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text.toUtf8(), text},
        {"UTF-16 little-endian", utf16le, text},
        {"UTF-16 big-endian", utf16be, text},
        {"a byte that is no UTF-8", "select '\xFF'", u"select '\uFFFD'"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(u"s.sql"_qs);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        // Closed by hand because the file object lives on while the view model reads the same
        // path.
        file.close();
        const auto vm = shown(saved(targets(1), path));
        ASSERT_EQ(vm->scriptLines().size(), 1) << vm->error().value_or(QString()).toStdString();
        QString line;
        // The line is split into pieces for colouring. Joined again they must give the full text,
        // so nothing is lost between them.
        for (const SqlPiece& piece : vm->scriptLines()[0].line.pieces)
            line += piece.text;
        EXPECT_EQ(line, c.firstLine);
    }
}

// What stands at a script's path.
enum class Kind { File, Folder, Pipe, Device, Missing };

// Puts the wanted kind of thing at the path and returns the path. Names must be new in the folder,
// since creating a folder, pipe or link fails where something already stands.
QString make(const QTemporaryDir& dir, const QString& name, Kind kind)
{
    const QString path = dir.filePath(name);
    switch (kind) {
    case Kind::File: {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("select 1\n");
        break;
    }
    case Kind::Folder:
        EXPECT_TRUE(QDir(dir.path()).mkdir(name));
        break;
    case Kind::Pipe:
        // Opening a pipe to read waits until someone writes, and nobody does here. Code that
        // opened it before checking its kind would hang.
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Kind::Device:
        // A link to a device that never stops giving bytes, so reading it to the end would never
        // finish. It also shows that the kind is judged by what the link leads to.
        EXPECT_TRUE(QFile::link(u"/dev/zero"_qs, path));
        break;
    // Nothing is created; the path alone is what this case needs.
    case Kind::Missing:
        break;
    }
    return path;
}

struct EditCase {
    QString name;
    Kind kind;
    // When true, exactly this path must reach the window's open call and there must be no error.
    bool opens;
    QString error; // with %1 for the path
};

TEST_F(RunViewModelTest, EditScriptOpensOnlyARegularSqlFile)
{
    // The ending counts in upper, lower or mixed case, but it has to be an ending: a file named
    // just "sql" is refused. The last four have the right ending and are refused for what stands
    // at the path.
    const QList<EditCase> cases = {
        {u"a.sql"_qs, Kind::File, true, {}},
        {u"B.SQL"_qs, Kind::File, true, {}},
        {u"c.Sql"_qs, Kind::File, true, {}},
        {u"notes.txt"_qs, Kind::File, false, u"Only .sql files open for editing, and notes.txt is not one."_qs},
        {u"sql"_qs, Kind::File, false, u"Only .sql files open for editing, and sql is not one."_qs},
        {u"folder.sql"_qs, Kind::Folder, false,
         u"Could not open folder.sql for editing: '%1' is a folder, not a regular file."_qs},
        {u"pipe.sql"_qs, Kind::Pipe, false,
         u"Could not open pipe.sql for editing: '%1' is a named pipe, not a regular file."_qs},
        {u"zero.sql"_qs, Kind::Device, false,
         u"Could not open zero.sql for editing: '%1' is a device, not a regular file."_qs},
        {u"gone.sql"_qs, Kind::Missing, false,
         u"Could not open gone.sql for editing: '%1' does not exist."_qs},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        windows.opened.clear();
        const QString path = make(dir, c.name, c.kind);
        const auto vm = shown(saved(targets(1), path));
        runTask(vm->editScriptCommand()->executeAsync());
        EXPECT_EQ(windows.opened, c.opens ? QStringList{path} : QStringList{});
        // The messages about the ending have no %1, and QString::arg leaves such a text as it is,
        // so one call serves both kinds.
        if (c.opens)
            EXPECT_EQ(vm->error(), std::nullopt);
        else
            EXPECT_EQ(vm->error(), c.error.arg(path));
    }
}

TEST_F(RunViewModelTest, OnlyARegularFileIsReadAsTheScript)
{
    struct Case {
        QString name;
        Kind kind;
        QString problem;
    };
    // The same three kinds as for editing. Here the check guards the reading itself, which could
    // wait forever on the pipe or never end on the device.
    const QList<Case> cases = {
        {u"folder.sql"_qs, Kind::Folder, u"a folder"_qs},
        {u"pipe.sql"_qs, Kind::Pipe, u"a named pipe"_qs},
        {u"zero.sql"_qs, Kind::Device, u"a device"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = make(dir, c.name, c.kind);
        RunViewModel vm(services, saved(targets(1), path));
        // Waits for the error alone, since a script that is refused never brings lines.
        runUntil([&] { return vm.error().has_value(); });
        EXPECT_EQ(vm.error(), u"Could not read "_qs + c.name + u": '"_qs + path + u"' is "_qs + c.problem
                                  + u", not a regular file."_qs);
        EXPECT_TRUE(vm.scriptLines().isEmpty());
        EXPECT_EQ(vm.scriptPath(), path);

        // A run reads it again and stops there.
        run(vm);
        EXPECT_TRUE(vm.error()->startsWith(u"Could not read "_qs + c.name));
        // The script is read before the first sign-in, so a file that can't be used costs no
        // connection.
        EXPECT_EQ(server.totalSessions(), 0);
    }
}

} // namespace
} // namespace quarlend::app
