/*
 * Keeps the saved lists, the databases of the selected list and one current run in step, and
 * carries out the commands that change or export them. Edits follow one path: read the list from
 * the store, ask the user, read it again, write through tryStore, then rebuild the rows with
 * show(). Rebuilding replaces the row objects, so selection and run are matched up again by list
 * name, with reloading_ holding back the steps in between. While a run is busy, current_ stays
 * where it is and the commands that change lists are disabled.
 */
#include "app/viewmodels/main_view_model.h"

#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "app/viewmodels/pick_database_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "app/viewmodels/vellamont_actions.h"
#include "desktop/account/account_view_model.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/settings/settings_store.h"
#include "desktop/widgets/error_text.h"
#include "platform/errors.h"
#include "platform/fire_and_forget.h"
#include "sql/sql_passwords.h"
#include "vellamont/count_text.h"
#include "vellamont/vellamont_project.h"

#include <QFileInfo>
#include <QScopedValueRollback>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace quarlend::app {

using platform::AsyncCommand;
using platform::CancelToken;
using platform::Command;
using sql::SqlTarget;
using vellamont::VellamontProject;

namespace {

// The server names of the targets as stored, each once, letter case ignored.
QStringList distinctServers(const QList<SqlTarget>& targets)
{
    // The first spelling and the original order are kept: "SQL01", "sql01", "sql02" gives "SQL01",
    // "sql02".
    QStringList servers;
    for (const SqlTarget& target : targets) {
        if (!servers.contains(target.server, Qt::CaseInsensitive))
            servers.append(target.server);
    }
    return servers;
}

// Whether the target is the same database as one of the targets.
bool listed(const QList<SqlTarget>& targets, const SqlTarget& target)
{
    return std::any_of(targets.cbegin(), targets.cend(),
                       [&target](const SqlTarget& t) { return VellamontProject::same(t, target); });
}

// Where a project's databases are and which script it runs.
QString projectDetail(const VellamontProject& project)
{
    // For two databases on sql01 and no script the text is "Its databases are on sql01, and a run
    // signs in to them as you. It names no script."
    const QStringList servers = distinctServers(project.list.databases);
    QString text = servers.isEmpty() ? QStringLiteral("It lists no databases.")
                                     : QStringLiteral("Its databases are on ") + servers.join(QStringLiteral(", ")) +
                                           QStringLiteral(", and a run signs in to them as you.");
    text += project.script ? QStringLiteral(" Its script is ") + *project.script + u'.'
                           : QStringLiteral(" It names no script.");
    return text;
}

} // namespace

MainViewModel::MainViewModel(VellamontServices& services, QObject* parent)
    : ViewModelBase(parent), services_(services), lists_(new ListRows(this)), databases_(new DatabaseRows(this))
{
    // A pick in the view takes the same setter as a change made in code. The setter selects the
    // row in the view again, which ItemRows does not report back, so there is no loop.
    lists_->onPicked([this](ListItemViewModel* row) { setSelected(row); });
    databases_->onPicked([this](DatabaseItemViewModel* row) { setSelectedDatabase(row); });

    toggleAssistantCommand_ = new Command([this] { setShowAssistant(!showAssistant_); }, {}, this);
    // The predicates read the state of the moment. Code that changes this state therefore has to
    // call notifyCanExecuteChanged on the commands that depend on it.
    newListCommand_ = new AsyncCommand([this](CancelToken) { return newListAsync(); }, [this] { return canChange(); },
                                       this);
    renameListCommand_ = new AsyncCommand([this](CancelToken) { return renameListAsync(); },
                                          [this] { return canChangeSelected(); }, this);
    removeListCommand_ = new AsyncCommand([this](CancelToken) { return removeListAsync(); },
                                          [this] { return canChangeSelected(); }, this);
    addDatabasesCommand_ = new AsyncCommand([this](CancelToken) { return addDatabasesAsync(); },
                                            [this] { return canChangeSelected(); }, this);
    removeDatabaseCommand_ = new Command([this] { removeDatabase(); },
                                         [this] { return selected_ && selectedDatabase_ && canChange(); }, this);
    forgetPasswordCommand_ = new Command([this] { forgetPassword(); }, [this] { return isSqlLogin(); }, this);
    openProjectCommand_ = new AsyncCommand([this](CancelToken cancel) { return openProjectAsync(std::move(cancel)); },
                                           [this] { return canChange(); }, this);
    // The guard is hasList() and not canChange(): this command writes a project file and leaves
    // the stored lists as they are.
    saveProjectCommand_ = new AsyncCommand([this](CancelToken cancel) { return saveProjectAsync(std::move(cancel)); },
                                           [this] { return hasList(); }, this);
    // The forwarding commands follow the run view model on show.
    runCommand_ = new AsyncCommand(
        [this](CancelToken) { return forwardAsync(&RunViewModel::runCommand); },
        [this] { return current_ && current_->runCommand()->canExecute(); }, this);
    stopCommand_ = new Command(
        [this] {
            if (current_)
                current_->runCancelCommand()->execute();
        },
        [this] { return isRunning(); }, this);
    openScriptCommand_ = new AsyncCommand(
        [this](CancelToken) { return forwardAsync(&RunViewModel::openScriptCommand); },
        [this] { return current_ && current_->openScriptCommand()->canExecute(); }, this);
    saveCsvCommand_ = new AsyncCommand(
        [this](CancelToken) { return forwardAsync(&RunViewModel::saveCsvCommand); },
        [this] { return current_ && current_->saveCsvCommand()->canExecute(); }, this);

    // The assistant gets functions instead of values, so each call sees the run that is current at
    // that time.
    assistant_ = new desktop::AssistantViewModel(
        services_.assistant(), [this] { return assistantContext(); }, {},
        VellamontActions::create([this] { return current_; }), this);
    // Changed settings refresh the account. The task is detached, with nobody to receive a
    // failure, which is why startAsync catches everything itself.
    connect(&services_.settings(), &desktop::SettingsStore::changed, this,
            [this] { platform::startDetached(startAsync()); });
    loadLists();
}

MainViewModel::~MainViewModel() = default;

desktop::AccountViewModel& MainViewModel::account() const
{
    return services_.account();
}

void MainViewModel::setSelected(ListItemViewModel* row)
{
    if (selected_ == row)
        return;
    selected_ = row;
    lists_->select(row);
    // During a reload the selection goes from the old row to none and then to the new row. Showing
    // the "none" in between would drop the current run view model and its results, so loadLists
    // calls showSelected once at the end.
    if (!reloading_)
        showSelected(row);
    Q_EMIT selectedChanged();
    // New list and open project are left out, since they depend on whether a run is busy and not
    // on the selection.
    for (Command* command : {static_cast<Command*>(renameListCommand_), static_cast<Command*>(removeListCommand_),
                             static_cast<Command*>(addDatabasesCommand_), removeDatabaseCommand_,
                             static_cast<Command*>(saveProjectCommand_)})
        command->notifyCanExecuteChanged();
}

void MainViewModel::setSelectedDatabase(DatabaseItemViewModel* row)
{
    if (!setField(selectedDatabase_, row, &MainViewModel::selectedDatabaseChanged))
        return;
    databases_->select(row);
    removeDatabaseCommand_->notifyCanExecuteChanged();
    forgetPasswordCommand_->notifyCanExecuteChanged();
}

bool MainViewModel::isSqlLogin() const
{
    return selectedDatabase_ && selectedDatabase_->target().signIn == sql::SqlSignIn::SqlLogin;
}

bool MainViewModel::isRunning() const
{
    return current_ && current_->isBusy();
}

bool MainViewModel::canChange() const
{
    return !isRunning();
}

// Rebuilds the rows from the store and finds the selected list again by name, as the row objects
// themselves are replaced. If that name is no longer stored, nothing is selected afterwards.
void MainViewModel::loadLists()
{
    // The name is copied because the row that holds it is deleted by the reset below.
    const std::optional<QString> name = selected_ ? std::optional<QString>(selected_->list().name()) : std::nullopt;
    {
        const QScopedValueRollback<bool> reload(reloading_, true);
        // The old rows go with the reload, and their selection with them.
        setSelected(nullptr);
        QList<ListItemViewModel*> rows;
        for (const SavedList& list : services_.lists().lists())
            rows.append(new ListItemViewModel(list));
        lists_->reset(rows);
        setField(isEmpty_, rows.isEmpty(), &MainViewModel::isEmptyChanged);
        setSelected(name ? rowNamed(*name) : nullptr);
    }
    // Runs after reloading_ has been restored and sees only the final selection.
    showSelected(selected_);
}

// Brings the databases pane and the current run in line with the selected row. A run view model
// for a list of the same name is kept and handed the new contents, so reloading does not throw its
// state away. Otherwise it is replaced, or dropped when no row is selected, but not during a run:
// then the databases pane changes and current_ stays with the running list.
void MainViewModel::showSelected(ListItemViewModel* row)
{
    loadDatabases(row ? &row->list() : nullptr);
    if (!row) {
        if (canChange())
            setCurrent(nullptr);
    } else if (current_ && ListStore::sameName(current_->list().name(), row->list().name())) {
        current_->setList(row->list());
    } else if (canChange()) {
        setCurrent(new RunViewModel(services_, row->list(), this));
    }
}

void MainViewModel::loadDatabases(const SavedList* list)
{
    // Cleared before the reset, which deletes the rows, so that selectedDatabase_ does not point
    // at a deleted one.
    setSelectedDatabase(nullptr);
    QList<DatabaseItemViewModel*> rows;
    if (list) {
        for (const SqlTarget& target : list->databases())
            rows.append(new DatabaseItemViewModel(target));
    }
    databases_->reset(rows);
}

// Swaps the run view model and takes care of the old one. It is disconnected first, then the
// change is announced so that listeners can move to the new one, and only then is it released.
// deleteLater puts the deletion off until control is back in the event loop, so code still using
// the old object can finish.
void MainViewModel::setCurrent(RunViewModel* run)
{
    if (current_ == run)
        return;
    RunViewModel* old = std::exchange(current_, run);
    onCurrentChanged(old);
    Q_EMIT currentChanged();
    Q_EMIT isRunningChanged();
    if (old)
        old->deleteLater();
}

void MainViewModel::onCurrentChanged(RunViewModel* old)
{
    if (old) {
        // Disconnecting the view model covers its own signals only. Its commands are separate
        // senders and need their own calls.
        disconnect(old, nullptr, this, nullptr);
        disconnect(old->runCommand(), nullptr, this, nullptr);
        disconnect(old->saveCsvCommand(), nullptr, this, nullptr);
    }
    if (current_) {
        connect(current_->runCommand(), &Command::canExecuteChanged, this, &MainViewModel::notifyCurrentCommands);
        connect(current_->saveCsvCommand(), &Command::canExecuteChanged, this,
                &MainViewModel::notifyCurrentCommands);
        connect(current_, &RunViewModel::listChanged, this, [this] { onCurrentProperty("List"); });
        connect(current_, &RunViewModel::isBusyChanged, this, [this] { onCurrentProperty("IsBusy"); });
    }
    notifyCurrentCommands();
}

// The name is a tag set by the connections in onCurrentChanged. "List" copies the run's list into
// its row, and the other tag stands for a change of the busy state.
void MainViewModel::onCurrentProperty(const char* name)
{
    if (!current_)
        return;
    if (qstrcmp(name, "List") == 0) {
        // The row is looked up by name, so a run whose list has no row under that name updates
        // nothing.
        if (ListItemViewModel* row = rowNamed(current_->list().name()))
            row->setList(current_->list());
        return;
    }
    // What the status bar said before the run was of what came before it.
    if (isRunning())
        setMessage(std::nullopt);
    // isRunning() is computed from current_ and has no setter to announce it, so its signal is
    // sent here, as in setCurrent. Both groups of commands depend on it.
    Q_EMIT isRunningChanged();
    notifyCurrentCommands();
    notifyChangeCommands();
}

void MainViewModel::notifyCurrentCommands()
{
    for (Command* command : {static_cast<Command*>(runCommand_), stopCommand_,
                             static_cast<Command*>(openScriptCommand_), static_cast<Command*>(saveCsvCommand_)})
        command->notifyCanExecuteChanged();
}

void MainViewModel::notifyChangeCommands()
{
    for (Command* command : {static_cast<Command*>(newListCommand_), static_cast<Command*>(renameListCommand_),
                             static_cast<Command*>(removeListCommand_), static_cast<Command*>(addDatabasesCommand_),
                             removeDatabaseCommand_, static_cast<Command*>(openProjectCommand_)})
        command->notifyCanExecuteChanged();
}

// The command is given as a pointer to a member function and fetched from current_ on execution,
// so it belongs to the run shown at that moment. Awaiting it makes the outer command last as long
// as the inner one.
QCoro::Task<> MainViewModel::forwardAsync(AsyncCommand* (RunViewModel::*command)() const)
{
    if (current_)
        co_await (current_->*command)()->executeAsync();
}

// Gives the stored state of the list with this name, or the given copy when the store has none.
// Callers use it again after a dialog, since the copy they took before may be out of date by then.
SavedList MainViewModel::latest(const SavedList& list) const
{
    return storedNamed(list.name()).value_or(list);
}

std::optional<SavedList> MainViewModel::storedNamed(const QString& name) const
{
    for (const SavedList& stored : services_.lists().lists()) {
        if (ListStore::sameName(stored.name(), name))
            return stored;
    }
    return std::nullopt;
}

// loadLists first restores the earlier selection, then the selection moves to the given list. With
// "A" selected and a new list "B", A's row is found again before B is chosen.
void MainViewModel::show(const SavedList& list)
{
    loadLists();
    setSelected(rowNamed(list.name()));
}

// The returned row is good only until the next loadLists, which deletes the rows.
ListItemViewModel* MainViewModel::rowNamed(const QString& name) const
{
    for (ListItemViewModel* row : lists_->items()) {
        if (ListStore::sameName(row->list().name(), name))
            return row;
    }
    return nullptr;
}

// Runs the write and tells whether it went through, so that callers can stop before they show
// something that was not stored. I/O and access failures become the error text, other exceptions
// pass to the caller, and success clears an earlier error.
bool MainViewModel::tryStore(const std::function<void()>& write)
{
    try {
        write();
    } catch (const platform::IoError&) {
        setError(QStringLiteral("Could not save the lists: ") + desktop::ErrorText::short_(std::current_exception()));
        return false;
    } catch (const platform::AccessDeniedError&) {
        setError(QStringLiteral("Could not save the lists: ") + desktop::ErrorText::short_(std::current_exception()));
        return false;
    }
    setError(std::nullopt);
    return true;
}

QCoro::Task<> MainViewModel::newListAsync()
{
    ListStore& store = services_.lists();
    NameValidator validator = [&store](const QString& name) { return store.nameProblem(name); };
    const std::optional<QString> name =
        co_await services_.windows().askNameAsync(QStringLiteral("New list"), QString(), std::move(validator));
    if (!name)
        co_return;
    const SavedList list(name->trimmed());
    if (!tryStore([&] { store.save(list); }))
        co_return;
    // The list is stored empty before the picker opens, so it remains even if no database is
    // picked. show() must come first, because addDatabasesAsync works on the selected list.
    show(list);
    co_await addDatabasesAsync();
}

QCoro::Task<> MainViewModel::renameListAsync()
{
    if (!selected_)
        co_return;
    ListStore& store = services_.lists();
    const SavedList list = latest(selected_->list());
    QString heading = QStringLiteral("Rename ") + list.name();
    NameValidator validator = [&store, old = list.name()](const QString& name) { return store.nameProblem(name, old); };
    const std::optional<QString> name =
        co_await services_.windows().askNameAsync(std::move(heading), list.name(), std::move(validator));
    if (!name)
        co_return;
    // The comparison that follows is exact: "Sales " trimmed to "Sales" changes nothing, while
    // "sales" for "Sales" goes on.
    const QString trimmed = name->trimmed();
    // A change of letter case alone is a rename.
    if (trimmed == list.name())
        co_return;
    const SavedList now = latest(list);
    if (!tryStore([&] { store.rename(now, trimmed); }))
        co_return;
    const SavedList renamed = now.withName(trimmed);
    // The run view model and the selected row take the new name before the reload. loadLists looks
    // for the selected row's name in the store, and with the old one it would find no row and drop
    // the run view model.
    if (current_ && ListStore::sameName(current_->list().name(), list.name()))
        current_->setList(renamed);
    if (selected_)
        selected_->setList(renamed);
    show(renamed);
}

QCoro::Task<> MainViewModel::removeListAsync()
{
    if (!selected_)
        co_return;
    // A copy, because the dialog stays open for a while and the reload below deletes the row.
    const SavedList list = selected_->list();
    QString question = QStringLiteral("Remove ") + list.name() + u'?';
    QString detail = QStringLiteral("Its databases stay as they are; only Quarlend SQL Vellamont's list goes.");
    const bool yes = co_await services_.dialogs().confirmAsync(std::move(question), std::move(detail));
    if (!yes || !tryStore([&] { services_.lists().remove(list); }))
        co_return;
    // With the selection cleared, loadLists has no name to restore and leaves no list selected.
    setSelected(nullptr);
    loadLists();
}

QCoro::Task<> MainViewModel::addDatabasesAsync()
{
    if (!selected_)
        co_return;
    const SavedList list = latest(selected_->list());
    // Refers into list, which lives in the coroutine's frame and so outlasts the wait below.
    const QList<SqlTarget>& databases = list.databases();
    std::optional<SqlTarget> first;
    if (!databases.isEmpty())
        first = databases.first();
    PickDatabaseViewModel picker(services_, QStringLiteral("Add databases to ") + list.name(), first, databases);
    co_await services_.windows().showPickDatabaseAsync(picker);
    const QList<SqlTarget> picked = picker.picked();
    if (picked.isEmpty())
        co_return;
    // The picks are appended to the list as stored now. Appending them to the copy from before the
    // dialog would undo a change stored in the meantime.
    const SavedList now = latest(list);
    const SavedList updated = now.withDatabases(now.databases() + picked);
    if (!tryStore([&] { services_.lists().save(updated); }))
        co_return;
    show(updated);
    // The store drops the picks that repeat a database: only what it kept was added.
    QList<SqlTarget> added;
    // With a already listed and a and b picked, the store holds a and b, so only b counts as added
    // and is named in the message. Every other number, zero included, takes the plural text.
    for (const SqlTarget& target : latest(updated).databases()) {
        if (!listed(now.databases(), target))
            added.append(target);
    }
    setMessage(added.size() == 1
                   ? QStringLiteral("Added ") + added.first().database + QStringLiteral(" to ") + list.name() + u'.'
                   : QStringLiteral("Added ") + vellamont::invariantCount(added.size()) +
                         QStringLiteral(" databases to ") + list.name() + u'.');
}

void MainViewModel::removeDatabase()
{
    if (!selected_ || !selectedDatabase_)
        return;
    // Copied, since show() deletes the row it comes from.
    const SqlTarget target = selectedDatabase_->target();
    const SavedList list = latest(selected_->list());
    QList<SqlTarget> kept;
    // Drops every entry that is the same database as the selected one, and keeps the others in
    // their order.
    for (const SqlTarget& t : list.databases()) {
        if (!listed({target}, t))
            kept.append(t);
    }
    const SavedList updated = list.withDatabases(kept);
    if (tryStore([&] { services_.lists().save(updated); }))
        show(updated);
}

void MainViewModel::forgetPassword()
{
    if (!selectedDatabase_)
        return;
    const SqlTarget& target = selectedDatabase_->target();
    // The command is enabled for any SQL login, so a target without a user name can get here. It
    // has no password to look up and nothing happens.
    if (target.signIn != sql::SqlSignIn::SqlLogin || !target.userName || target.userName->trimmed().isEmpty())
        return;
    const QString user = *target.userName;
    const QString server = target.server;
    services_.passwords().forget(server, user);
    setMessage(QStringLiteral("Forgot the password for ") + user + QStringLiteral(" on ") + server +
               QStringLiteral(". Quarlend asks next time."));
}

QCoro::Task<> MainViewModel::openProjectAsync(CancelToken cancel)
{
    const std::optional<QString> path = co_await services_.windows().pickProjectAsync();
    if (!path)
        co_return;
    // Stays empty when loading fails. The handlers only set the error text, and the check after
    // them ends the operation.
    std::optional<VellamontProject> project;
    try {
        project = co_await VellamontProject::loadAsync(*path, cancel);
    } catch (const vellamont::VellamontProjectException& e) {
        setError(e.message());
    } catch (const platform::IoError& e) {
        setError(e.message());
    } catch (const platform::AccessDeniedError& e) {
        setError(e.message());
    }
    if (!project)
        co_return;
    // A project file may come from anyone: its servers get the user's sign-in on Run, and its script runs there.
    const QString name = project->list.name.trimmed();
    // A list already stored under this name will be overwritten, so the question and its detail
    // then speak of replacing.
    const std::optional<SavedList> replaced = storedNamed(name);
    QString question = replaced ? QStringLiteral("Replace the list ") + replaced->name() +
                                      QStringLiteral(" with the project?")
                                : QStringLiteral("Open the project ") + name + u'?';
    QString detail = projectDetail(*project);
    if (replaced)
        detail += QStringLiteral(" The saved list loses its databases, script and options.");
    const bool yes = co_await services_.dialogs().confirmAsync(std::move(question), std::move(detail));
    if (!yes)
        co_return;
    // Built from an empty list with the project's parts, so nothing of a replaced list is carried
    // over.
    const SavedList list = SavedList(name)
                               .withDatabases(project->list.databases)
                               .withOptions(project->options)
                               .withScript(project->script);
    if (tryStore([&] { services_.lists().save(list); }))
        show(list);
}

QCoro::Task<> MainViewModel::saveProjectAsync(CancelToken cancel)
{
    if (!selected_)
        co_return;
    const SavedList list = latest(selected_->list());
    // GCC 12 frees the temporaries of a co_await expression twice: every argument is made beforehand.
    QString suggested = safeName(list.name()) + QStringLiteral(".vellamont.json");
    const std::optional<QString> chosen = co_await services_.windows().pickSaveProjectAsync(std::move(suggested));
    if (!chosen)
        co_return;
    const QString path = VellamontProject::withSuffix(*chosen);
    // The picker asked about the chosen file only.
    if (path != *chosen && QFileInfo::exists(path)) {
        QString question = QStringLiteral("Replace ") + QFileInfo(path).fileName() + u'?';
        QString detail =
            QStringLiteral("A project file with that name is already there. Replacing it loses what it held.");
        const bool yes = co_await services_.dialogs().confirmAsync(std::move(question), std::move(detail));
        if (!yes)
            co_return;
    }
    // Read again after the dialogs, so the file gets the list as it is at the time of writing.
    const SavedList now = latest(list);
    try {
        vellamont::DatabaseList saved{now.name(), now.databases()};
        const QString written =
            co_await VellamontProject::saveAsync(path, std::move(saved), now.script(), now.options(), cancel);
        setError(std::nullopt);
        setMessage(QStringLiteral("Saved the list to ") + written + u'.');
    } catch (const vellamont::VellamontProjectException& e) {
        setError(e.problem());
    } catch (const platform::IoError&) {
        setError(desktop::ErrorText::short_(std::current_exception()));
    } catch (const platform::AccessDeniedError&) {
        setError(desktop::ErrorText::short_(std::current_exception()));
    }
}

// Makes a list name usable as a suggested file name by putting an underscore for each character
// that Windows forbids in names, and for the null character: "a/b:c" becomes "a_b_c". A slash left
// in would be taken as a folder separator. The list itself keeps its name.
QString MainViewModel::safeName(const QString& text)
{
    static const QString unsafe = QStringLiteral("\\/:*?\"<>|");
    QString safe = text;
    for (QChar& c : safe) {
        if (c == QChar(u'\0') || unsafe.contains(c))
            c = u'_';
    }
    return safe;
}

QCoro::Task<> MainViewModel::startAsync()
{
    try {
        co_await account().refreshAsync(CancelToken());
    } catch (...) {
        // The failure goes to the account's own error, leaving the one of this view model for list
        // and project work.
        account().setError(desktop::ErrorText::short_(std::current_exception()));
    }
}

// Describes the current state to the assistant. Without a current run it holds just the tool, the
// dialect and the signed-in user.
assistant::AssistantContext MainViewModel::assistantContext() const
{
    assistant::AssistantContext context;
    context.tool = QStringLiteral("Quarlend SQL Vellamont");
    context.dialect = QStringLiteral("T-SQL");
    context.signedInAs = account().userName().value_or(QString());
    if (!current_)
        return context;
    const QList<SqlTarget>& targets = current_->list().databases();
    const QStringList servers = distinctServers(targets);
    // Needed because all_of is true for an empty range: a list without databases would otherwise
    // be called Azure SQL. One server without the Azure suffix makes the whole list "SQL Server".
    if (!targets.isEmpty()) {
        const QString& azure = AzureServerSuffixes.first();
        const bool allAzure = std::all_of(servers.cbegin(), servers.cend(), [&azure](const QString& server) {
            return server.endsWith(azure, Qt::CaseInsensitive);
        });
        context.platform = allAzure ? QStringLiteral("Azure SQL") : QStringLiteral("SQL Server");
    }
    // Server and database are filled in only when they are unambiguous. Two databases on sql01
    // give the server sql01 and no database.
    if (servers.size() == 1)
        context.server = servers.first();
    if (targets.size() == 1)
        context.database = targets.first().database;
    context.target = VellamontActions::databasesText(*current_);
    context.selection = VellamontActions::scriptLine(*current_);
    context.objects = VellamontActions::scriptText(*current_).value_or(QString());
    context.output = VellamontActions::resultLines(*current_).value_or(QString());
    return context;
}

} // namespace quarlend::app
