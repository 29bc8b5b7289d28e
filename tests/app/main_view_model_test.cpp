/*
 * Drives MainViewModel through its commands and its panes' selection models, with fake windows,
 * fake dialogs and a store kept in a temporary folder, and checks what ends up on screen, in the
 * lists file and in project files. A typical test stores lists, builds the view model with make(),
 * selects a row with pick(), sets the answers on windows or dialogs, and then runs a command. The
 * order matters: answers are read while the command runs, and lists stored beforehand are there
 * when the view model is built. Some commands finish through the event loop, so tests wait with
 * runCommand or poll with qWaitFor. A password prompt stays open until a shared promise is
 * finished, which lets a test look at the state in the middle of a run.
 */
#include "app/viewmodels/main_view_model.h"

#include "../common/qt_print.h"
#include "app/services/list_store.h"
#include "app/viewmodels/pick_database_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "app/viewmodels/vellamont_actions.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "desktop/assistant/assistant_view_model.h"
#include "main_services.h"
#include "vellamont/vellamont_project.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <qcoro/qcorofuture.h>

namespace quarlend::app {
namespace {

using sql::SqlSignIn;
using sql::SqlTarget;
using testing::FakeDialogs;
using testing::FakeWindows;
using testing::runCommand;

// The windows the main view model opens: the name dialog, the picker and the project pickers answer as the
// test says; a password prompt can be held open, which keeps a run going.
class MainWindows : public FakeWindows {
public:
    // One call of the name dialog, kept so a test can check the heading and the text it was opened
    // with.
    struct NameQuestion {
        QString heading;
        QString initial;
    };

    // Answers with the test's name, trimmed first and then put through the caller's validator. A
    // refused name comes back as nullopt, just as a cancelled dialog does; nameProblem tells the
    // two apart.
    QCoro::Task<std::optional<QString>> askNameAsync(QString heading, QString initial,
                                                    NameValidator validator) override
    {
        // Recorded before anything can end the call, so cancelled and refused dialogs are counted
        // too.
        names.append({heading, initial});
        if (whileOpen)
            whileOpen();
        // No name stands for Cancel. The validator is not asked, so nameProblem keeps what an
        // earlier dialog left in it.
        if (!name)
            co_return std::nullopt;
        nameProblem = validator(name->trimmed());
        co_return nameProblem ? std::nullopt : std::optional<QString>(name->trimmed());
    }

    // Ticks the answer's databases as if listed and picks them.
    QCoro::Task<> showPickDatabaseAsync(PickDatabaseViewModel& picker) override
    {
        pickerTitles.append(picker.title());
        if (whileOpen)
            whileOpen();
        // No picks stands for closing the picker without choosing; the title is already recorded
        // by then, so a test can still tell that it opened.
        if (picks.isEmpty())
            co_return;
        picker.setIsAzure(true);
        for (const SqlTarget& target : picks) {
            picker.choices()->append(target, QString());
            picker.choices()->at(picker.choices()->count() - 1)->setIsTicked(true);
        }
        // Awaited, so the picker's own command has finished before the caller goes on as if the
        // window had closed.
        co_await picker.pickCommand()->executeAsync();
    }

    // Parks the caller until held is finished and then gives no password, so a run that reaches
    // the prompt stays running for as long as the test wants.
    QCoro::Task<std::optional<SqlPasswordAnswer>> askPasswordAsync(QString server, QString userName,
                                                                  std::optional<QString> reason) override
    {
        // Recorded before the wait: a non-empty prompts list tells the test that the run has
        // reached the prompt.
        prompts.append({server, userName, reason});
        QFuture<void> released = held.future();
        co_await released;
        co_return std::nullopt;
    }

    // An unset project is returned as nullopt, which is the answer of a cancelled file picker.
    QCoro::Task<std::optional<QString>> pickProjectAsync() override { co_return std::optional<QString>(project); }
    QCoro::Task<std::optional<QString>> pickSaveProjectAsync(QString suggested) override
    {
        // The suggestion is noted and whileOpen runs before saveProject is read, so a callback can
        // still change the answer.
        suggestedNames.append(suggested);
        if (whileOpen)
            whileOpen();
        co_return std::optional<QString>(saveProject);
    }

    // What happens elsewhere while the name dialog or the picker is open.
    std::function<void()> whileOpen;
    // Unset means the dialog is cancelled.
    std::optional<QString> name;
    // The validator's verdict on the last name given; nullopt when that name was accepted.
    std::optional<QString> nameProblem;
    QList<NameQuestion> names;
    // Empty means the picker is closed without a choice.
    QList<SqlTarget> picks;
    QStringList pickerTitles;
    // Works once: after it is finished, later prompts return at once with no password.
    QPromise<void> held;
    std::optional<QString> project;
    std::optional<QString> saveProject;
    QStringList suggestedNames;
};

// Builds a database entry with Windows sign-in unless told otherwise. A SQL login without a user
// can be built too, which one test needs for a project that is refused.
SqlTarget target(const QString& server, const QString& database, SqlSignIn signIn = SqlSignIn::Windows,
                 std::optional<QString> user = std::nullopt)
{
    return SqlTarget{server, database, signIn, false, std::move(user)};
}

QList<SqlTarget> databasesOf(const SavedList& list)
{
    return list.databases();
}

// The services come from a base class, so they are built before this class's own members and
// outlive them.
class MainViewModelTest : public ::testing::Test, protected testing::MainServices<MainWindows> {
protected:
    // The factory captures this and reads sqlService only when it is called. That member is built
    // after the base class receives the lambda, so the factory must not be called while the base
    // is still being constructed.
    MainViewModelTest()
        : MainServices([this](std::shared_ptr<entra::TokenCredential>) -> std::shared_ptr<sql::ISqlService> {
              return sqlService;
          })
    {
        // Marks the promise as running, so its future counts as unfinished until finish() is
        // called.
        windows.held.start();
    }
    // A test that ends early can leave a prompt waiting. The promise is finished first to release
    // it, and then the view model goes while the windows and services it refers to still exist.
    // Finishing a promise that a test has already finished does nothing.
    ~MainViewModelTest() override
    {
        windows.held.finish();
        vm.reset();
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // Writes straight to the list store, past the view model. Saving under a name that is already
    // there replaces that list, which table-driven tests use to start each case afresh.
    void store(const QString& name, QList<SqlTarget> databases, std::optional<QString> script = std::nullopt)
    {
        lists.save(SavedList(name).withDatabases(std::move(databases)).withScript(std::move(script)));
    }

    // Reads the store, not the panes, and matches the name exactly, letter case included. After a
    // rename from Sales to sales, only the new spelling finds the list.
    std::optional<SavedList> stored(const QString& name) const
    {
        for (const SavedList& list : lists.lists()) {
            if (list.name() == name)
                return list;
        }
        return std::nullopt;
    }

    // The new view model is built before the old one is destroyed, so a repeated call has both
    // alive for a moment on the same services. References and row pointers taken from the earlier
    // one are dead afterwards.
    MainViewModel& make()
    {
        vm = std::make_unique<MainViewModel>(services);
        return *vm;
    }

    // Selects the list's row as the user does in the lists pane.
    void pick(const QString& name) const
    {
        // Goes through the selection model, as a click in a view does, so the view model has to
        // react to the change. A name with no row leaves the selection as it was.
        for (int row = 0; row < vm->lists()->count(); ++row) {
            if (vm->lists()->at(row)->name() == name)
                vm->lists()->selection()->setCurrentIndex(vm->lists()->index(row),
                                                          QItemSelectionModel::ClearAndSelect);
        }
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (const ListItemViewModel* row : vm->lists()->items())
            names.append(row->name());
        return names;
    }

    QStringList databaseNames() const
    {
        QStringList names;
        for (const DatabaseItemViewModel* row : vm->databases()->items())
            names.append(row->name());
        return names;
    }

    // The row the lists pane's view shows selected.
    ListItemViewModel* viewSelected() const
    {
        const QModelIndexList rows = vm->lists()->selection()->selectedRows();
        // Read from the selection model and not from main.selected(), so a test can compare the
        // two. Null when no row, or more than one, is selected.
        return rows.size() == 1 ? vm->lists()->at(rows.first().row()) : nullptr;
    }

    // Replaces any earlier content. The file is closed when the method returns, so the path can be
    // opened right away.
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path(name);
    }

    QByteArray readFile(const QString& file) const
    {
        QFile f(file);
        // The marker keeps a file that cannot be opened apart from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The factory hands out this same instance on each call.
    std::shared_ptr<testing::FakeSqlService> sqlService = std::make_shared<testing::FakeSqlService>();
    // Null until make() is called.
    std::unique_ptr<MainViewModel> vm;
};

// The rows are replaced when the lists are stored again, so selection has to be carried over by
// name, while the run view model on show must remain the very same object.
TEST_F(MainViewModelTest, ListsPaneKeepsTheSelectedListByNameWhenItsRowsAreMadeAnew)
{
    store(u"Billing"_qs, {target(u"sql01"_qs, u"bill"_qs)});
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs), target(u"sql02"_qs, u"shop02"_qs)});
    MainViewModel& main = make();
    ASSERT_EQ(rowNames(), (QStringList{u"Billing"_qs, u"Sales"_qs}));
    EXPECT_FALSE(main.isEmpty());
    // Having lists does not select one: until the user picks, nothing is on show.
    EXPECT_EQ(main.selected(), nullptr);
    EXPECT_EQ(main.current(), nullptr);

    pick(u"Sales"_qs);
    ListItemViewModel* before = main.selected();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->name(), u"Sales"_qs);
    EXPECT_EQ(databaseNames(), (QStringList{u"shop01"_qs, u"shop02"_qs}));
    // Kept as a pointer to compare after the removal. An equal title would not prove that the
    // script and results survived; the same object does.
    RunViewModel* shown = main.current();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->title(), u"Sales"_qs);

    // Removing a database rewrites the lists and rebuilds both panes.
    main.databases()->selection()->setCurrentIndex(main.databases()->index(0), QItemSelectionModel::ClearAndSelect);
    ASSERT_NE(main.selectedDatabase(), nullptr);
    // Created after the pick, so it counts only what the removal emits.
    QSignalSpy currentChanges(&main, &MainViewModel::currentChanged);
    main.removeDatabaseCommand()->execute();

    ASSERT_NE(main.selected(), nullptr);
    EXPECT_EQ(main.selected()->name(), u"Sales"_qs);
    EXPECT_EQ(main.selected()->description(), u"1 database"_qs);
    EXPECT_EQ(viewSelected(), main.selected()) << "the view shows the new row selected";
    EXPECT_EQ(databaseNames(), (QStringList{u"shop02"_qs}));
    // Unlike the list, the database selection is not carried over: the selected row is the one
    // that was removed.
    EXPECT_EQ(main.selectedDatabase(), nullptr);
    EXPECT_EQ(main.current(), shown) << "the same list stays on show with its script and results";
    EXPECT_EQ(currentChanges.count(), 0);
    // The run view model must hold the shortened list as well, or the next run would still include
    // the removed database.
    EXPECT_EQ(databasesOf(shown->list()), databasesOf(*stored(u"Sales"_qs)));

    pick(u"Billing"_qs);
    EXPECT_EQ(main.selected()->name(), u"Billing"_qs);
    EXPECT_EQ(databaseNames(), (QStringList{u"bill"_qs}));
    ASSERT_NE(main.current(), nullptr);
    EXPECT_EQ(main.current()->title(), u"Billing"_qs);

    // An empty selection clears the databases pane and takes the run view model off show.
    main.lists()->selection()->clear();
    EXPECT_EQ(main.selected(), nullptr);
    EXPECT_EQ(main.current(), nullptr);
    EXPECT_TRUE(databaseNames().isEmpty());
}

// While a run is going, the selection and the list on show may differ: the panes follow the user,
// and the run view stays with the list that is running.
TEST_F(MainViewModelTest, RunningListStaysOnShowWhileAnotherIsSelected)
{
    const QString script = writeFile(u"check.sql"_qs, "SELECT 1;\n");
    store(u"Billing"_qs, {target(u"sql01"_qs, u"bill"_qs)});
    // A SQL login makes the run ask for a password, and the fake prompt then holds the run open.
    store(u"Sales"_qs, {target(u"sql02"_qs, u"shop01"_qs, SqlSignIn::SqlLogin, u"ops"_qs)}, script);
    MainViewModel& main = make();
    pick(u"Sales"_qs);
    RunViewModel* running = main.current();
    ASSERT_NE(running, nullptr);
    // Running becomes possible some time after the pick, so this polls instead of checking once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.runCommand()->canExecute(); }, 10000));
    // Adding a database leaves a message behind, which the start of the run is then expected to
    // clear.
    windows.picks = {target(u"sql02"_qs, u"shop02"_qs, SqlSignIn::SqlLogin, u"ops"_qs)};
    ASSERT_TRUE(runCommand(main.addDatabasesCommand(), 60000));
    ASSERT_EQ(main.message(), u"Added shop02 to Sales."_qs);

    // The password prompt is held open: the run is going.
    QSignalSpy stopChanges(main.stopCommand(), &platform::Command::canExecuteChanged);
    QSignalSpy runningChanges(&main, &MainViewModel::isRunningChanged);
    main.runCommand()->execute();
    // Once the prompt is recorded, the run is parked inside it and the checks below see a steady
    // state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.prompts.isEmpty(); }, 10000));
    EXPECT_TRUE(main.isRunning());
    EXPECT_EQ(main.message(), std::nullopt) << "what was said before the run is not of the run";
    EXPECT_TRUE(main.stopCommand()->canExecute());
    EXPECT_GT(stopChanges.count(), 0) << "a bound Stop button learns that it can stop";
    EXPECT_GT(runningChanges.count(), 0);
    // Commands that would change the lists are off during a run.
    for (platform::AsyncCommand* command : {main.newListCommand(), main.renameListCommand(), main.removeListCommand(),
                                            main.addDatabasesCommand(), main.openProjectCommand()})
        EXPECT_FALSE(command->canExecute());
    // A database is selected first, so that a missing selection cannot be the reason why removal
    // is off.
    main.databases()->selection()->setCurrentIndex(main.databases()->index(0), QItemSelectionModel::ClearAndSelect);
    ASSERT_NE(main.selectedDatabase(), nullptr);
    EXPECT_FALSE(main.removeDatabaseCommand()->canExecute());
    // Saving a project stays possible, since it writes the list elsewhere and does not change it.
    EXPECT_TRUE(main.saveProjectCommand()->canExecute());

    pick(u"Billing"_qs);
    EXPECT_EQ(main.selected()->name(), u"Billing"_qs);
    EXPECT_EQ(databaseNames(), (QStringList{u"bill"_qs}));
    EXPECT_EQ(main.current(), running);
    // Renaming is refused for Billing as well, although Sales is the list that runs: the block
    // covers the whole pane.
    EXPECT_FALSE(main.renameListCommand()->canExecute());

    // Releases the prompt without a password, which ends the run with an error and no statement
    // run.
    windows.held.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.isRunning(); }, 10000));
    EXPECT_EQ(main.current(), running) << "the list that ran stays until the selection changes again";
    EXPECT_EQ(running->error(), u"No password was given, so nothing ran."_qs);
    EXPECT_TRUE(main.renameListCommand()->canExecute());
    EXPECT_TRUE(main.newListCommand()->canExecute());

    // Picking the list that ran finds its run view model still there; only the next pick, of
    // another list, replaces it.
    pick(u"Sales"_qs);
    EXPECT_EQ(main.current(), running);
    pick(u"Billing"_qs);
    ASSERT_NE(main.current(), nullptr);
    EXPECT_EQ(main.current()->title(), u"Billing"_qs);
}

// Names are compared without regard to letter case when looking for clashes, yet a change of case
// alone is a real rename and must be stored.
TEST_F(MainViewModelTest, RenameStoresAChangeOfLetterCaseAndNothingForTheSameText)
{
    struct Case {
        QString answer;
        QStringList rows;
        // Whether the lists file is expected to exist again after the command.
        bool written;
    };
    // The second answer is "Sales" once trimmed, the same as the current name, so nothing is
    // written. "sales" differs in case only and is written without being refused as a duplicate.
    const Case cases[] = {
        {u"sales"_qs, {u"sales"_qs}, true},
        {u"  Sales "_qs, {u"Sales"_qs}, false},
        {u"Shops"_qs, {u"Shops"_qs}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        // Clears what the previous case left, which may be called sales or Shops by now.
        for (const SavedList& list : lists.lists())
            lists.remove(list);
        store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs)});
        MainViewModel& main = make();
        pick(u"Sales"_qs);
        RunViewModel* shown = main.current();
        // The view model has loaded the list already, so the file can go. If it exists after the
        // command, the command has written it.
        QFile::remove(lists.path());
        windows.name = c.answer;

        ASSERT_TRUE(runCommand(main.renameListCommand()));

        EXPECT_EQ(windows.names.last().heading, u"Rename Sales"_qs);
        EXPECT_EQ(windows.names.last().initial, u"Sales"_qs);
        EXPECT_EQ(windows.nameProblem, std::nullopt);
        EXPECT_EQ(QFile::exists(lists.path()), c.written);
        EXPECT_EQ(rowNames(), c.rows);
        ASSERT_NE(main.selected(), nullptr);
        EXPECT_EQ(main.selected()->name(), c.rows.first());
        // The run view model is kept through a rename and only its title changes.
        EXPECT_EQ(main.current(), shown);
        EXPECT_EQ(main.current()->title(), c.rows.first());
    }
}

// The assistant works the list on show while the picker, the name dialog or the project file picker is open: the
// command ends on the list as it is stored by then.
TEST_F(MainViewModelTest, AChangeToTheListWhileItsDialogIsOpenIsKept)
{
    struct Case {
        const char* name;
        // Pointer to the getter of the command to run, so one loop body serves both commands.
        platform::AsyncCommand* (MainViewModel::*command)() const;
        QString listName;
        // Adding takes Sales from one database to two; renaming leaves the one.
        qsizetype databases;
    };
    const Case cases[] = {
        {"add databases", &MainViewModel::addDatabasesCommand, u"Sales"_qs, 2},
        {"rename", &MainViewModel::renameListCommand, u"Shops"_qs, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const SavedList& list : lists.lists())
            lists.remove(list);
        store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs)});
        MainViewModel& main = make();
        pick(u"Sales"_qs);
        windows.name = u"Shops"_qs;
        windows.picks = {target(u"sql02"_qs, u"shop02"_qs)};
        // Runs inside the fake dialog, after the command has started and before it gets its
        // answer. A command that went on with a copy of the list taken at its start would write
        // the old value back.
        windows.whileOpen = [&main] { main.current()->setAtATime(2); };

        ASSERT_TRUE(runCommand((main.*c.command)()));

        const std::optional<SavedList> list = stored(c.listName);
        ASSERT_TRUE(list);
        // The option set during the dialog and the command's own change must both be in the one
        // stored list.
        EXPECT_EQ(list->options().atATime, 2);
        EXPECT_EQ(list->databases().size(), c.databases);
        ASSERT_NE(main.current(), nullptr);
        EXPECT_EQ(main.current()->atATime(), 2.0);
    }

    // The view model of the last case, with the renamed list Shops on show.
    MainViewModel& main = *vm;
    windows.saveProject = path(u"shops.vellamont.json"_qs);
    // The same question for the file picker: the option changes while it is open, and the saved
    // file must carry the new value.
    windows.whileOpen = [&main] { main.current()->setTransactionPerDatabase(true); };
    ASSERT_TRUE(runCommand(main.saveProjectCommand()));
    EXPECT_EQ(main.error(), std::nullopt);
    EXPECT_TRUE(vellamont::VellamontProject::load(*windows.saveProject, {}).options.transactionPerDatabase);
}

// Goes through three answers in turn: a cancelled dialog, a name already taken, and a good name
// with blanks around it.
TEST_F(MainViewModelTest, NewListIsStoredSelectedAndOpensThePicker)
{
    store(u"Sales"_qs, {});
    MainViewModel& main = make();

    // A cancelled name dialog must neither add a list nor open the picker.
    windows.name = std::nullopt;
    ASSERT_TRUE(runCommand(main.newListCommand()));
    EXPECT_EQ(rowNames(), (QStringList{u"Sales"_qs}));
    EXPECT_TRUE(windows.pickerTitles.isEmpty());

    // Clashes with Sales although the case differs. The message repeats the name as typed, not as
    // stored.
    windows.name = u"sales"_qs;
    ASSERT_TRUE(runCommand(main.newListCommand()));
    EXPECT_EQ(windows.nameProblem, u"There is already a list called sales."_qs);
    EXPECT_EQ(rowNames(), (QStringList{u"Sales"_qs}));

    // Stored as Billing without the blanks. No picks are set, so the picker opens and closes
    // without a choice.
    windows.name = u" Billing "_qs;
    ASSERT_TRUE(runCommand(main.newListCommand()));
    EXPECT_EQ(windows.names.last().heading, u"New list"_qs);
    EXPECT_EQ(rowNames(), (QStringList{u"Billing"_qs, u"Sales"_qs}));
    ASSERT_NE(main.selected(), nullptr);
    EXPECT_EQ(main.selected()->name(), u"Billing"_qs);
    EXPECT_EQ(windows.pickerTitles, (QStringList{u"Add databases to Billing"_qs}));
    ASSERT_TRUE(stored(u"Billing"_qs));
    EXPECT_TRUE(stored(u"Billing"_qs)->databases().isEmpty()) << "a cancelled picker leaves the empty list";
    EXPECT_EQ(main.message(), std::nullopt);
}

TEST_F(MainViewModelTest, AddedDatabasesAreReportedAsStored)
{
    // Enough databases for the count in the message to need its thousands separator: 1,200.
    QList<SqlTarget> many;
    for (int i = 1; i <= 1200; ++i)
        many.append(target(u"sql09"_qs, u"db%1"_qs.arg(i)));
    struct Case {
        const char* name;
        QList<SqlTarget> picks;
        QString message;
        // Databases in Sales afterwards, counting the one it starts with: 1 + 1200 = 1201 for the
        // large case.
        qsizetype stored;
    };
    // Servers and databases match without regard to case or a trailing blank, so "SQL01 " with
    // Shop01 is the entry already listed: only shop03 is new, and the message names it. In the
    // last case shop04 and SHOP04 count once, so with shop05 two are added and three stored.
    const Case cases[] = {
        {"one", {target(u"sql01"_qs, u"shop02"_qs)}, u"Added shop02 to Sales."_qs, 2},
        {"many", many, u"Added 1,200 databases to Sales."_qs, 1201},
        {"one new among one already listed",
         {target(u"SQL01 "_qs, u"Shop01"_qs), target(u"sql01"_qs, u"shop03"_qs)},
         u"Added shop03 to Sales."_qs,
         2},
        {"the same one twice",
         {target(u"sql01"_qs, u"shop04"_qs), target(u"sql01"_qs, u"SHOP04"_qs), target(u"sql01"_qs, u"shop05"_qs)},
         u"Added 2 databases to Sales."_qs,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces what the previous case stored, so each case starts from one database.
        store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs)});
        MainViewModel& main = make();
        pick(u"Sales"_qs);
        windows.picks = c.picks;

        ASSERT_TRUE(runCommand(main.addDatabasesCommand(), 60000));

        EXPECT_EQ(windows.pickerTitles.last(), u"Add databases to Sales"_qs);
        EXPECT_EQ(main.message(), c.message);
        EXPECT_EQ(stored(u"Sales"_qs)->databases().size(), c.stored);
        EXPECT_EQ(main.databases()->count(), c.stored);
        EXPECT_EQ(main.selected()->name(), u"Sales"_qs);
    }
}

// Saves a list as a project, deletes the list and opens the project, then compares databases,
// script and options with the original.
TEST_F(MainViewModelTest, ProjectSavedAndOpenedAgainGivesTheSameList)
{
    const QString script = writeFile(u"fix.sql"_qs, "UPDATE t SET x = 1;\n");
    // The name holds a colon, a slash and a question mark, which suit a list but not a file name.
    const SavedList sales = SavedList(u"Sales: EU/West?"_qs)
                                .withDatabases({target(u"sql01"_qs, u"shop01"_qs),
                                                target(u"sql02"_qs, u"shop02"_qs, SqlSignIn::SqlLogin, u"ops"_qs)})
                                .withScript(script)
                                .withOptions(vellamont::RunOptions{.stopOnFirstError = true, .atATime = 2});
    lists.save(sales);
    MainViewModel& main = make();
    pick(sales.name());
    // Chosen with a plain .json ending; the command writes to sales.vellamont.json instead.
    windows.saveProject = path(u"sales.json"_qs);

    ASSERT_TRUE(runCommand(main.saveProjectCommand()));
    // Each of the three unsuitable characters becomes an underscore in the suggestion, while the
    // blank stays.
    EXPECT_EQ(windows.suggestedNames, (QStringList{u"Sales_ EU_West_.vellamont.json"_qs}));
    const QString file = path(u"sales.vellamont.json"_qs);
    EXPECT_EQ(main.error(), std::nullopt);
    EXPECT_EQ(main.message(), u"Saved the list to "_qs + file + u'.');
    EXPECT_TRUE(dialogs.questions.isEmpty()) << "no file was there to replace";

    // With the list gone, opening the project has to create it again instead of replacing it.
    lists.remove(sales);
    windows.project = file;
    ASSERT_TRUE(runCommand(main.openProjectCommand()));
    EXPECT_EQ(main.error(), std::nullopt);
    const std::optional<SavedList> opened = stored(sales.name());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->databases(), sales.databases());
    EXPECT_EQ(opened->script(), sales.script());
    EXPECT_EQ(opened->options(), sales.options());
    ASSERT_NE(main.selected(), nullptr);
    // The list takes its name from inside the project, since the file is called just sales.
    EXPECT_EQ(main.selected()->name(), sales.name());
}

// The run view model of the list stays on show when a project replaces that list, and takes the project's script and
// options: a run uses them, and the next option change keeps them in the store.
TEST_F(MainViewModelTest, AProjectOpenedOverTheListOnShowShowsItsScriptAndOptions)
{
    // The two scripts differ in their one line, so the text on show tells which file was read.
    const QString oldScript = writeFile(u"old.sql"_qs, "SELECT 1;\n");
    const QString newScript = writeFile(u"new.sql"_qs, "SELECT 2;\n");
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs)}, oldScript);
    const QString file = path(u"p.vellamont.json"_qs);
    const vellamont::RunOptions projectOptions{.stopOnFirstError = true, .timeoutSeconds = 30, .atATime = 2};
    // Same list name, another server: opening this project replaces the stored Sales.
    vellamont::VellamontProject::save(file, vellamont::DatabaseList{u"Sales"_qs, {target(u"sql02"_qs, u"shop02"_qs)}},
                                      newScript, projectOptions, platform::CancelToken());
    MainViewModel& main = make();
    pick(u"Sales"_qs);
    RunViewModel* run = main.current();
    ASSERT_NE(run, nullptr);
    // Waits until the old script is shown, so that finding the new text later proves a reload and
    // not a first load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->scriptLines().isEmpty(); }, 10000));
    windows.project = file;

    ASSERT_TRUE(runCommand(main.openProjectCommand()));

    ASSERT_EQ(main.current(), run);
    EXPECT_EQ(run->scriptPath(), newScript);
    EXPECT_EQ(run->options(), projectOptions);
    EXPECT_TRUE(run->stopOnFirstError());
    EXPECT_EQ(run->timeoutSeconds(), 30.0);
    EXPECT_EQ(run->atATime(), 2.0);
    // Joins the coloured pieces of the first line. value(0) gives an empty line when there are
    // none, so this can be polled while the script is being read.
    const auto firstLine = [run] {
        QString text;
        for (const SqlPiece& piece : run->scriptLines().value(0).line.pieces)
            text += piece.text;
        return text;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstLine() == u"SELECT 2;"_qs; }, 10000)) << firstLine().toStdString();

    // Changing one option stores the full set. Had the run view model kept its old options, this
    // would overwrite the project's timeout, stop and at-a-time values in the store.
    run->setTransactionPerDatabase(true);
    vellamont::RunOptions changed = projectOptions;
    changed.transactionPerDatabase = true;
    EXPECT_EQ(stored(u"Sales"_qs)->options(), changed);
    EXPECT_EQ(stored(u"Sales"_qs)->script(), newScript);
}

// Opening a project decides where a run signs in and what it executes, so the question has to name
// both before anything is stored.
TEST_F(MainViewModelTest, OpeningAProjectNamesItsServersAndScriptAndAsksFirst)
{
    const QString script = writeFile(u"fix.sql"_qs, "UPDATE t SET x = 1;\n");
    const QString file = path(u"p.vellamont.json"_qs);
    // sql01 and SQL01 are one server in the question, listed once in the spelling that came first.
    vellamont::VellamontProject::save(
        file,
        vellamont::DatabaseList{u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs), target(u"SQL01"_qs, u"shop02"_qs),
                                              target(u"sql02.contoso.example"_qs, u"shop03"_qs)}},
        script, vellamont::RunOptions{}, platform::CancelToken());
    const QString detail = u"Its databases are on sql01, sql02.contoso.example, and a run signs in to them as you. "
                           u"Its script is "_qs + script + u'.';
    struct Case {
        const char* name;
        std::optional<QString> storedName;
        bool answer;
        QString question;
        QString detail;
        qsizetype databases; // of the list called Sales after the command, -1 for none
    };
    // The list is stored as "sales" and the project's is "Sales": they count as the same list, and
    // the question uses the stored spelling. Declining keeps the one old database; accepting gives
    // the project's three.
    const Case cases[] = {
        {"declined", std::nullopt, false, u"Open the project Sales?"_qs, detail, -1},
        {"accepted", std::nullopt, true, u"Open the project Sales?"_qs, detail, 3},
        {"over a list, declined", u"sales"_qs, false, u"Replace the list sales with the project?"_qs,
         detail + u" The saved list loses its databases, script and options."_qs, 1},
        {"over a list, accepted", u"sales"_qs, true, u"Replace the list sales with the project?"_qs,
         detail + u" The saved list loses its databases, script and options."_qs, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const SavedList& list : lists.lists())
            lists.remove(list);
        if (c.storedName)
            store(*c.storedName, {target(u"sql09"_qs, u"old"_qs)});
        MainViewModel& main = make();
        dialogs.questions.clear();
        dialogs.answer = [&c](const FakeDialogs::Question&) { return c.answer; };
        windows.project = file;

        ASSERT_TRUE(runCommand(main.openProjectCommand()));

        // One question covers both opening and replacing; the user is not asked twice.
        ASSERT_EQ(dialogs.questions.size(), 1);
        EXPECT_EQ(dialogs.questions.first().question, c.question);
        EXPECT_EQ(dialogs.questions.first().detail, c.detail);
        qsizetype databases = -1;
        for (const SavedList& list : lists.lists()) {
            // Compared without regard to case, because the list may be spelt sales or Sales
            // depending on the answer.
            if (ListStore::sameName(list.name(), u"Sales"_qs))
                databases = list.databases().size();
        }
        EXPECT_EQ(databases, c.databases);
        // No row was picked in this test, so something is on show only if the opened project was
        // selected by the command.
        EXPECT_EQ(main.current() != nullptr, c.answer);
    }
}

// Opening a named pipe for reading blocks until something writes to it, so the script has to be
// refused by its kind, before any read.
TEST_F(MainViewModelTest, ProjectWhoseScriptIsANamedPipeIsRefusedUnread)
{
    const QString pipe = path(u"pipe.sql"_qs);
    // Creates the pipe with read and write access for the owner only.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString file = path(u"p.vellamont.json"_qs);
    const vellamont::DatabaseList list{u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs)}};
    // The project text is built and written directly, without going through save().
    writeFile(u"p.vellamont.json"_qs, vellamont::VellamontProject::toJson(file, list, pipe, {}).toUtf8());
    MainViewModel& main = make();
    windows.project = file;

    ASSERT_TRUE(runCommand(main.openProjectCommand()));

    EXPECT_EQ(main.error(), file + u": the script pipe.sql is not there."_qs);
    // The refusal comes before the question, so the user is not asked about a project that cannot
    // be opened.
    EXPECT_TRUE(dialogs.questions.isEmpty());
    EXPECT_TRUE(lists.lists().isEmpty());
    EXPECT_EQ(main.current(), nullptr);
}

// The file picker knows only the name the user chose. When the command writes to another name, it
// has to ask for itself before replacing a file there.
TEST_F(MainViewModelTest, SavingAProjectAsksBeforeReplacingAFileThePickerDidNotName)
{
    struct Case {
        QString chosen;
        QStringList questions;
        bool answer;
        bool replaced;
    };
    // p.json turns into p.vellamont.json, which exists, so the question comes up. In the last case
    // the chosen name is the one written: no question is expected, and the file is replaced
    // although the answer would have been no.
    const Case cases[] = {
        {u"p.json"_qs, {u"Replace p.vellamont.json?"_qs}, true, true},
        {u"p.json"_qs, {u"Replace p.vellamont.json?"_qs}, false, false},
        {u"p.vellamont.json"_qs, {}, false, true},
    };
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs)});
    MainViewModel& main = make();
    pick(u"Sales"_qs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString() + (c.answer ? " yes" : " no"));
        // Written anew for each case, since an accepted save has replaced it.
        const QString file = writeFile(u"p.vellamont.json"_qs, "old");
        dialogs.questions.clear();
        dialogs.answer = [&c](const FakeDialogs::Question&) { return c.answer; };
        windows.saveProject = path(c.chosen);

        ASSERT_TRUE(runCommand(main.saveProjectCommand()));

        QStringList asked;
        for (const auto& q : dialogs.questions)
            asked.append(q.question);
        EXPECT_EQ(asked, c.questions);
        EXPECT_EQ(readFile(file) != "old", c.replaced);
    }
}

// A database is identified by server and name together. The two kept entries share either the name
// or the server with the removed one, so matching on one part alone would take too many.
TEST_F(MainViewModelTest, RemovingADatabaseKeepsTheSameNameOnAnotherServer)
{
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs), target(u"sql02"_qs, u"shop01"_qs),
                        target(u"sql01"_qs, u"shop02"_qs)});
    MainViewModel& main = make();
    pick(u"Sales"_qs);
    main.databases()->selection()->setCurrentIndex(main.databases()->index(0), QItemSelectionModel::ClearAndSelect);

    main.removeDatabaseCommand()->execute();

    EXPECT_EQ(main.error(), std::nullopt);
    // The remaining entries keep their order.
    const QList<SqlTarget> kept{target(u"sql02"_qs, u"shop01"_qs), target(u"sql01"_qs, u"shop02"_qs)};
    EXPECT_EQ(stored(u"Sales"_qs)->databases(), kept);
    EXPECT_EQ(main.current()->list().databases(), kept);
}

// The change is made on the run view model, not through a command of the main view model, and must
// reach the store and the row in the lists pane.
TEST_F(MainViewModelTest, RowFollowsWhatTheRunViewModelStores)
{
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs)});
    MainViewModel& main = make();
    pick(u"Sales"_qs);
    // Attached after the pick, so only the option change is counted.
    QSignalSpy rowChanges(main.lists(), &QAbstractItemModel::dataChanged);

    main.current()->setAtATime(2);

    EXPECT_EQ(stored(u"Sales"_qs)->options().atATime, 2);
    EXPECT_EQ(main.selected()->list(), main.current()->list());
    EXPECT_EQ(main.selected()->list().options().atATime, 2);
    EXPECT_EQ(rowChanges.count(), 1) << "the view redraws the row";
}

TEST_F(MainViewModelTest, RemovingAListAsksAndTakesItsViewAway)
{
    store(u"Billing"_qs, {target(u"sql01"_qs, u"bill"_qs)});
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs)});
    MainViewModel& main = make();
    pick(u"Sales"_qs);

    // Declined first: the question is asked, and the list and its selection stay.
    dialogs.answer = [](const FakeDialogs::Question&) { return false; };
    ASSERT_TRUE(runCommand(main.removeListCommand()));
    ASSERT_EQ(dialogs.questions.size(), 1);
    EXPECT_EQ(dialogs.questions.first().question, u"Remove Sales?"_qs);
    EXPECT_EQ(dialogs.questions.first().detail,
              u"Its databases stay as they are; only Quarlend SQL Vellamont's list goes."_qs);
    EXPECT_EQ(rowNames(), (QStringList{u"Billing"_qs, u"Sales"_qs}));
    EXPECT_EQ(main.selected()->name(), u"Sales"_qs);

    dialogs.answer = [](const FakeDialogs::Question&) { return true; };
    ASSERT_TRUE(runCommand(main.removeListCommand()));
    EXPECT_EQ(rowNames(), (QStringList{u"Billing"_qs}));
    EXPECT_FALSE(stored(u"Sales"_qs));
    EXPECT_EQ(main.selected(), nullptr);
    EXPECT_EQ(viewSelected(), nullptr);
    EXPECT_EQ(main.current(), nullptr);
    EXPECT_TRUE(databaseNames().isEmpty());
    // With nothing selected there is nothing to remove, although Billing is still in the pane.
    EXPECT_FALSE(main.removeListCommand()->canExecute());
}

// The store is written first and the panes follow only on success, so what is shown still matches
// what was last stored.
TEST_F(MainViewModelTest, ListsFileThatCannotBeWrittenLeavesThePanesAsTheyWere)
{
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs), target(u"sql01"_qs, u"shop02"_qs)});
    MainViewModel& main = make();
    pick(u"Sales"_qs);
    // A folder where the file goes: every write fails.
    ASSERT_TRUE(QFile::remove(lists.path()));
    // Done after the view model has loaded, so the panes hold Sales while the path can no longer
    // be written as a file.
    ASSERT_TRUE(QDir().mkdir(lists.path()));

    main.databases()->selection()->setCurrentIndex(main.databases()->index(0), QItemSelectionModel::ClearAndSelect);
    main.removeDatabaseCommand()->execute();
    ASSERT_TRUE(main.error());
    EXPECT_TRUE(main.error()->startsWith(u"Could not save the lists: "_qs)) << main.error()->toStdString();
    EXPECT_EQ(databaseNames(), (QStringList{u"shop01"_qs, u"shop02"_qs}));

    // The name itself is acceptable, so the command gets as far as saving. It must stop there: no
    // row, the old selection kept, and no picker for a list that was not stored.
    windows.name = u"Billing"_qs;
    ASSERT_TRUE(runCommand(main.newListCommand()));
    EXPECT_EQ(rowNames(), (QStringList{u"Sales"_qs}));
    EXPECT_EQ(main.selected()->name(), u"Sales"_qs);
    EXPECT_TRUE(windows.pickerTitles.isEmpty());
}

TEST_F(MainViewModelTest, ProjectTheLoaderRefusesToWriteShowsTheProblemAlone)
{
    // A SQL login without a user: the list store takes it, but a project file needs the user
    // named.
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs, SqlSignIn::SqlLogin)});
    MainViewModel& main = make();
    pick(u"Sales"_qs);
    windows.saveProject = path(u"p.vellamont.json"_qs);

    ASSERT_TRUE(runCommand(main.saveProjectCommand()));

    EXPECT_EQ(main.error(),
              u"shop01 signs in with sql, so it needs a \"user\". The password is never kept in a project file."_qs);
    // No message of success may stand beside the error, and no file is left at the chosen path.
    EXPECT_EQ(main.message(), std::nullopt);
    EXPECT_FALSE(QFile::exists(path(u"p.vellamont.json"_qs)));
}

// The context is worked out from all databases of the list on show, and a field is filled only
// where one value fits them all.
TEST_F(MainViewModelTest, AssistantContextDescribesTheListOnShow)
{
    struct Case {
        const char* name;
        QList<SqlTarget> databases;
        QString platform;
        QString server;
        QString database;
    };
    // The platform is Azure SQL only if each server is an Azure one; a single sql01 among them
    // makes it SQL Server. The server is given when the databases share it, ignoring case and
    // keeping the first spelling, and the database only when there is exactly one.
    const Case cases[] = {
        {"one database", {target(u"a.database.windows.net"_qs, u"shop"_qs)}, u"Azure SQL"_qs,
         u"a.database.windows.net"_qs, u"shop"_qs},
        {"Azure servers in capitals",
         {target(u"A.DATABASE.WINDOWS.NET"_qs, u"s1"_qs), target(u"a.database.windows.net"_qs, u"s2"_qs),
          target(u"b.Database.Windows.Net"_qs, u"s3"_qs)},
         u"Azure SQL"_qs, QString(), QString()},
        {"one on-premises server among them",
         {target(u"a.database.windows.net"_qs, u"s1"_qs), target(u"sql01"_qs, u"s2"_qs)}, u"SQL Server"_qs, QString(),
         QString()},
        {"one server, two databases", {target(u"sql01"_qs, u"s1"_qs), target(u"SQL01"_qs, u"s2"_qs)},
         u"SQL Server"_qs, u"sql01"_qs, QString()},
        {"no databases", {}, QString(), QString(), QString()},
    };
    account.setUserName(u"ann@contoso.example"_qs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(u"Sales"_qs, c.databases);
        MainViewModel& main = make();

        // Before a pick only the tool, the dialect and the account are known, so the whole context
        // can be compared with this one.
        assistant::AssistantContext bare;
        bare.tool = u"Quarlend SQL Vellamont"_qs;
        bare.dialect = u"T-SQL"_qs;
        bare.signedInAs = u"ann@contoso.example"_qs;
        EXPECT_EQ(main.assistantContext(), bare) << "no list on show";

        pick(u"Sales"_qs);
        const assistant::AssistantContext context = main.assistantContext();
        EXPECT_EQ(context.tool, u"Quarlend SQL Vellamont"_qs);
        EXPECT_EQ(context.dialect, u"T-SQL"_qs);
        EXPECT_EQ(context.signedInAs, u"ann@contoso.example"_qs);
        EXPECT_EQ(context.platform, c.platform);
        EXPECT_EQ(context.server, c.server);
        EXPECT_EQ(context.database, c.database);
        // Target and selection are checked against the functions that produce the texts, so this
        // test does not depend on their wording.
        EXPECT_EQ(context.target, VellamontActions::databasesText(*main.current()));
        EXPECT_EQ(context.selection, VellamontActions::scriptLine(*main.current()));
        // These fields have no meaning for a list of databases and stay null.
        EXPECT_TRUE(context.differences.isNull() && context.statistics.isNull() && context.rules.isNull());
    }
}

TEST_F(MainViewModelTest, SavedSettingsShowTheAccountAgain)
{
    MainViewModel& main = make();
    EXPECT_TRUE(main.isEmpty());
    ASSERT_EQ(main.account().userName(), std::nullopt);

    // The settings are saved unchanged: the save itself is what makes the account view model look
    // up the signed-in user again.
    settings.save(settings.current());

    // The name arrives later through the event loop, so it is polled for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.account().userName().has_value(); }, 10000));
    EXPECT_EQ(main.account().userName(), u"ann@contoso.example"_qs);
}

TEST_F(MainViewModelTest, ForgetPasswordForgetsOnlyASqlLoginWithAUser)
{
    // The second database has a blank user, which counts as no user at all.
    store(u"Sales"_qs, {target(u"sql01"_qs, u"shop01"_qs, SqlSignIn::SqlLogin, u"ops"_qs),
                        target(u"sql01"_qs, u"shop02"_qs, SqlSignIn::SqlLogin, u" "_qs)});
    passwords.set(u"sql01"_qs, u"ops"_qs, u"s3cret"_qs, false);
    MainViewModel& main = make();
    pick(u"Sales"_qs);

    // The blank user comes first, while the password is still stored, so the check below can show
    // that it was left alone. The command can be run here but does nothing and says nothing.
    main.databases()->selection()->setCurrentIndex(main.databases()->index(1), QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(main.forgetPasswordCommand()->canExecute());
    main.forgetPasswordCommand()->execute();
    EXPECT_EQ(main.message(), std::nullopt);
    EXPECT_EQ(passwords.get(u"sql01"_qs, u"ops"_qs), u"s3cret"_qs);

    // The entry with a real user: its password goes and the message names the user and the server.
    main.databases()->selection()->setCurrentIndex(main.databases()->index(0), QItemSelectionModel::ClearAndSelect);
    main.forgetPasswordCommand()->execute();
    EXPECT_EQ(main.message(), u"Forgot the password for ops on sql01. Quarlend asks next time."_qs);
    EXPECT_EQ(passwords.get(u"sql01"_qs, u"ops"_qs), std::nullopt);
}

} // namespace
} // namespace quarlend::app
