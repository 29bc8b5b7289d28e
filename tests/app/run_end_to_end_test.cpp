// A run from the run view model down to the TDS test server, over the services as start-up builds them.
#include "app/viewmodels/run_view_model.h"

#include "../common/qt_print.h"
#include "../common/run_task.h"
#include "../sql/fake_secret_store.h"
#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "core/identity/sign_in_service.h"
#include "desktop/account/account_view_model.h"
#include "desktop/settings/settings_store.h"
#include "fake_windows.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace quarlend::app {
namespace {

using quarlend::testing::BatchContext;
using quarlend::testing::Reply;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;
using sql::SqlSignIn;
using sql::SqlTarget;
using testing::FakeDialogs;
using testing::FakeWindows;
using vellamont::RunState;
namespace tsql = quarlend::testing::sql;

// Pads the number to two digits, so 3 gives db03 and 20 gives db20. lacksAudit reads the number
// back from the third character on.
QString database(int i)
{
    return u"db%1"_qs.arg(i, 2, 10, QLatin1Char('0'));
}

// Two logins share the twenty databases, so a run has to ask for two passwords and no more.
TdsTestServerOptions twentyDatabases()
{
    TdsTestServerOptions options;
    options.databases = {u"master"_qs};
    for (int i = 1; i <= 20; ++i)
        options.databases.append(database(i));
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}, {u"audit"_qs, u"an0ther"_qs, {}}};
    return options;
}

// Every database counts its rows; every third one has no audit table, so its third batch fails.
bool lacksAudit(const QString& name)
{
    // Drops the "db" and tests the rest: "db03" becomes 3, and 3 % 3 is 0, so it lacks the table.
    // From 1 to 20 that holds for 3, 6, 9, 12, 15 and 18.
    return name.mid(2).toInt() % 3 == 0;
}

// Goes the whole way once: a saved list and a script file go in, the view model asks, signs in and
// runs, and then the server's own record of sessions and requests is compared with what the view
// shows.
TEST(RunEndToEnd, TwentyDatabasesRunOnceAndTheViewShowsWhatTheServerDid)
{
    QTemporaryDir dir;
    TdsTestServer server(twentyDatabases());
    // SQL Server takes a port after a comma, as in host,1433.
    const QString serverName = TdsTestServer::host() + u',' + QString::number(server.port());
    const QString third = u"insert into audit values (1)\nselect count(*) as n from audit"_qs;
    server.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        const QString text = context.text.trimmed();
        if (text == u"select db_name() as name"_qs)
            return Reply().resultSet({tsql::nvarchar(u"name"_qs, 128)}, {{context.database}});
        if (text == u"update t set x = 1"_qs)
            return Reply().rowsAffected(3);
        // Must come before the general reply to the same text below, or no database would fail.
        // The last argument is the error's line within the batch, which the marked script line is
        // worked out from.
        if (text == third && lacksAudit(context.database))
            return Reply().error(208, 16, u"Invalid object name 'audit'."_qs, 1);
        if (text == third)
            return Reply().rowsAffected(1, Reply::kInsert).resultSet({tsql::int_(u"n"_qs)}, {{7}});
        return std::nullopt;
    });

    // As start-up builds them, with the password cache over a secret store in memory.
    auto secrets = std::make_shared<sql::testing::FakeSecretStore>();
    // The service factory below captures this by reference, so it has to be declared before the
    // services and outlive them.
    sql::SqlPasswords passwords(secrets);
    desktop::SettingsStore settings(dir.filePath(u"desktop.json"_qs));
    core::SignInService signIn(dir.filePath(u"account.json"_qs), false);
    desktop::AccountViewModel account(signIn, settings);
    ListStore lists(dir.filePath(u"vellamont-desktop.json"_qs));
    FakeDialogs dialogs;
    FakeWindows windows;
    // A prompt for a login that isn't in this map makes at() throw, so an unexpected prompt can't
    // pass unseen.
    const std::map<QString, QString> known = {{u"ops"_qs, u"s3cret!"_qs}, {u"audit"_qs, u"an0ther"_qs}};
    windows.answerPassword = [&](const FakeWindows::PasswordPrompt& prompt) -> std::optional<SqlPasswordAnswer> {
        return SqlPasswordAnswer{known.at(prompt.userName), false};
    };
    VellamontServices services(VellamontServices::Parts{
        [&passwords](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
            return std::make_shared<sql::SqlService>(std::move(credential), passwords);
        },
        &account, nullptr, &settings, &lists, &dialogs, &windows, &passwords});

    QList<SqlTarget> targets;
    // Odd numbers sign in as ops and even ones as audit, so db01 brings up the first prompt and
    // db02 the second.
    for (int i = 1; i <= 20; ++i)
        targets.append(SqlTarget{serverName, database(i), SqlSignIn::SqlLogin, true, i % 2 ? u"ops"_qs : u"audit"_qs});
    const QString script = u"select db_name() as name\nGO\nupdate t set x = 1\nGO\n"_qs + third + u"\n"_qs;
    const QString path = dir.filePath(u"audit.sql"_qs);
    {
        // The inner scope closes the file, which flushes the script to disk before the view model
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
    }
    const SavedList list = SavedList(u"Estate"_qs).withDatabases(targets).withScript(path);
    lists.save(list);

    RunViewModel vm(services, list);
    // Several databases run at once and may finish in any order; the checks below still expect the
    // results in the order of the list.
    vm.setAtATime(6);
    // The script is read after the constructor returns, so wait for its lines. An error ends the
    // wait too.
    quarlend::testing::runUntil([&] { return !vm.scriptLines().isEmpty() || vm.error(); });
    ASSERT_EQ(vm.detail(), u"20 databases on 1 server"_qs);
    quarlend::testing::runTask(vm.runCommand()->executeAsync());

    EXPECT_EQ(vm.error(), std::nullopt);
    ASSERT_EQ(dialogs.questions.size(), 1);
    EXPECT_EQ(dialogs.questions[0].question, u"Run audit.sql on 20 databases?"_qs);
    ASSERT_EQ(windows.prompts.size(), 2) << "one prompt per login";
    EXPECT_EQ(windows.prompts[0].userName, u"ops"_qs);
    EXPECT_EQ(windows.prompts[1].userName, u"audit"_qs);

    // The server saw each database sign in once and run each batch once.
    std::map<QString, int> sessions;
    std::map<QString, int> thirds;
    for (const auto& session : server.sessions()) {
        // Counts sessions that got past the login, so a refused or broken attempt would not pass
        // for a run.
        if (session.loggedIn)
            ++sessions[session.database];
        for (const auto& request : session.requests) {
            if (request.text.trimmed() == third)
                ++thirds[session.database];
        }
    }
    ASSERT_EQ(vm.results().size(), 20);
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
        const QString name = database(i + 1);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(sessions[name], 1);
        EXPECT_EQ(thirds[name], 1);
        const ResultDatabaseViewModel* result = vm.results()[i];
        EXPECT_EQ(result->name(), name);
        const vellamont::DatabaseRun& run = result->run();
        EXPECT_EQ(run.target.userName, targets[i].userName);
        // The third batch fails here, so what stays is the work of the first two: one result set
        // from the select and the 3 rows of the update.
        if (lacksAudit(name)) {
            ++failed;
            EXPECT_EQ(run.state, RunState::Failed);
            EXPECT_EQ(run.batchesRun, 2);
            EXPECT_EQ(run.rowsAffected, 3);
            EXPECT_EQ(run.resultSets.size(), 1);
        } else {
            EXPECT_EQ(run.state, RunState::Succeeded);
            // 3 rows from the update and 1 from the insert.
            EXPECT_EQ(run.rowsAffected, 4);
            ASSERT_EQ(run.resultSets.size(), 2);
            EXPECT_EQ(run.resultSets[1].rows, (QList<vellamont::RunRow>{{u"7"_qs}}));
        }
        ASSERT_FALSE(run.resultSets.isEmpty());
        EXPECT_EQ(run.resultSets[0].rows, (QList<vellamont::RunRow>{{name}}));
    }
    EXPECT_EQ(failed, 6);
    EXPECT_EQ(vm.selectedResult(), vm.results()[2]) << "db03, the first that failed";
    EXPECT_EQ(vm.summary(), u"Ran on 20 of 20 databases: 14 succeeded, 6 failed."_qs);
    QList<int> marked;
    for (const ScriptLineViewModel& line : vm.scriptLines()) {
        if (line.isError)
            marked.append(line.number);
    }
    EXPECT_EQ(marked, QList<int>{5}) << "the third batch starts on line 5";
    // Six lines of text, and an empty seventh after the last line end.
    EXPECT_EQ(vm.scriptLines().size(), 7);
    EXPECT_FALSE(vm.isBusy());
    EXPECT_EQ(vm.progress(), std::nullopt);
    EXPECT_TRUE(vm.saveCsvCommand()->canExecute());
}

} // namespace
} // namespace quarlend::app
