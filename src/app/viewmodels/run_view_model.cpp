#include "app/viewmodels/run_view_model.h"

#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "app/viewmodels/script_file.h"
#include "app/views/sql_tokens.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/widgets/error_text.h"
#include "platform/errors.h"
#include "platform/fire_and_forget.h"
#include "sql/sql_password_required_exception.h"
#include "sql/sql_service.h"
#include "sqlclient/sql_connection.h"
#include "vellamont/count_text.h"
#include "vellamont/csv_export.h"
#include "vellamont/run_report.h"
#include "vellamont/script_changes.h"
#include "vellamont/vellamont_exception.h"
#include "vellamont/vellamont_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quarlend::app {

using platform::AccessDeniedError;
using platform::CancelToken;
using platform::IoError;
using sql::SqlTarget;
using vellamont::RunReport;
using vellamont::RunResult;

namespace {

using namespace std::chrono_literals;

// The longest the window waits while a run's result is turned into rows: a part of a frame, so that it still
// draws every frame.
constexpr auto pieceTime = 4ms;

QString databasesText(qsizetype count)
{
    return RunReport::count(count, QStringLiteral("database"), QStringLiteral("databases"));
}

// The box's value, none counting as the fallback, kept within the bounds and cut to a whole number.
int clamped(const std::optional<double>& value, int fallback, int low, int high)
{
    const double number = value.value_or(fallback);
    if (std::isnan(number))
        return fallback;
    return int(std::trunc(std::clamp(number, double(low), double(high))));
}

// The saved files that hold only the rows the list keeps of a result set, named so that nobody takes them for the
// whole result.
QString cappedNote(const QList<vellamont::RunCsv::Capped>& capped)
{
    if (capped.isEmpty())
        return {};
    QStringList names;
    for (const vellamont::RunCsv::Capped& file : capped)
        names.append(file.name);
    return QStringLiteral(" Only the first ") + vellamont::cultureCount(capped.first().keptRows) +
           QStringLiteral(" rows of each result set are in ") + names.join(QStringLiteral(", ")) + u'.';
}

// Reading the script, saving the list and writing CSV files show only these failures; any other passes on.
bool isFileFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const IoError&) {
        return true;
    } catch (const AccessDeniedError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Lets a run go on past a database whose SQL login needs its password again: opening it fails as that
// database's own failure, and the refusal is kept, so that only those databases are asked for and run again.
class RefusalWatch : public sql::ISqlService {
public:
    explicit RefusalWatch(std::shared_ptr<sql::ISqlService> inner) : inner_(std::move(inner)) {}

    QStringList getServerDatabases(const SqlTarget& target, const CancelToken& cancel) override
    {
        return inner_->getServerDatabases(target, cancel);
    }
    sql::SqlConnectionReport test(const SqlTarget& target, const CancelToken& cancel) override
    {
        return inner_->test(target, cancel);
    }
    std::unique_ptr<sqlclient::SqlConnection> open(const SqlTarget& target, const CancelToken& cancel) override
    {
        try {
            return inner_->open(target, cancel);
        } catch (const sql::SqlPasswordRequiredException& e) {
            {
                const std::lock_guard guard(lock_);
                refusals_.append({target, std::current_exception()});
            }
            throw platform::InvalidOperationError(e.message());
        }
    }
    QCoro::Task<QList<sql::SqlDatabaseInfo>> getAzureDatabasesAsync(std::optional<QString> tenantId,
                                                                    CancelToken cancel) override
    {
        return inner_->getAzureDatabasesAsync(std::move(tenantId), std::move(cancel));
    }

    // Read once the run has ended.
    std::exception_ptr refusalOf(const SqlTarget& target) const
    {
        const std::lock_guard guard(lock_);
        for (const auto& [refused, failure] : refusals_) {
            if (refused == target)
                return failure;
        }
        return nullptr;
    }

private:
    std::shared_ptr<sql::ISqlService> inner_;
    mutable std::mutex lock_;
    QList<std::pair<SqlTarget, std::exception_ptr>> refusals_;
};

// What differs between what the plan showed and what a run of the list would run now, or none.
std::optional<QString> changeSince(const RunPlan& plan, const SavedList& list, const std::optional<QString>& path,
                                   const QString& script)
{
    if (!plan.list.isSameList(list))
        return QStringLiteral("Nothing ran: the list is not the one the assistant asked to run the script on.");
    if (plan.list.databases() != list.databases())
        return QStringLiteral("Nothing ran: the list's databases changed after the assistant asked to run the script.");
    if (plan.scriptPath != path)
        return QStringLiteral(
            "Nothing ran: the list's script became another file after the assistant asked to run it.");
    if (plan.script != script)
        return QFileInfo(*path).fileName()
            + QStringLiteral(" is not as it was shown when the assistant asked to run it, so nothing ran.");
    return std::nullopt;
}

} // namespace

// One run of the engine, with the databases whose password was refused or missing: they ran nothing.
struct RunViewModel::Attempt {
    RunResult result;
    QList<qsizetype> refused; // positions in the attempt's targets
    std::exception_ptr firstRefusal;
};

// What a run brings back besides its result: the run view model shows the result first, then these.
struct RunViewModel::Outcome {
    std::optional<RunResult> result; // none: nothing ran
    std::optional<QString> error;
    std::optional<QString> message;
    std::exception_ptr failure; // a password refused again
};

RunViewModel::RunViewModel(VellamontServices& services, SavedList list, QObject* parent)
    : ViewModelBase(parent), services_(services), list_(std::move(list)),
      openScriptCommand_(new platform::AsyncCommand([this](CancelToken) { return openScriptAsync(); },
                                                    [this] { return canChange(); }, this)),
      editScriptCommand_(new platform::AsyncCommand([this](CancelToken) { return editScriptAsync(); },
                                                    [this] { return scriptPath_.has_value(); }, this)),
      runCommand_(new platform::AsyncCommand([this](CancelToken cancel) { return runAsync(std::move(cancel)); },
                                             [this] { return canRun(); }, this)),
      saveCsvCommand_(new platform::AsyncCommand(
          [this](CancelToken cancel) { return saveCsvAsync(std::move(cancel)); },
          [this] { return hasResultSets(); }, this))
{
    showOptions();
    showScript();
}

RunViewModel::~RunViewModel() = default;

void RunViewModel::setList(const SavedList& list)
{
    // A script or options the list got elsewhere (a project opened over it) are shown, so that a run uses them
    // and the next option change does not write the old ones back.
    const bool newOptions = list.options() != list_.options();
    const bool newScript = list.script() != list_.script();
    storeList(list);
    if (newOptions)
        showOptions();
    if (newScript)
        showScript();
}

void RunViewModel::storeList(const SavedList& list)
{
    if (list_ == list)
        return;
    list_ = list;
    Q_EMIT listChanged();
    runCommand_->notifyCanExecuteChanged();
}

void RunViewModel::showOptions()
{
    loading_ = true;
    const vellamont::RunOptions& options = list_.options();
    setTransactionPerDatabase(options.transactionPerDatabase);
    setStopOnFirstError(options.stopOnFirstError);
    setTimeoutSeconds(double(options.timeoutSeconds));
    setAtATime(double(options.atATime));
    loading_ = false;
}

void RunViewModel::showScript()
{
    platform::startDetached([](RunViewModel* self, std::optional<QString> path) -> QCoro::Task<> {
        co_await self->loadScriptAsync(std::move(path));
    }(this, list_.script()));
}

QString RunViewModel::detail() const
{
    const QList<SqlTarget>& databases = list_.databases();
    if (databases.isEmpty())
        return QStringLiteral("No databases yet. Add some on the left.");
    QSet<QString> servers;
    for (const SqlTarget& target : databases)
        servers.insert(target.server.toLower());
    return databasesText(databases.size()) + QStringLiteral(" on ")
        + RunReport::count(servers.size(), QStringLiteral("server"), QStringLiteral("servers"));
}

QString RunViewModel::scriptName() const
{
    return scriptPath_ ? QFileInfo(*scriptPath_).fileName() : QString();
}

template <typename T>
void RunViewModel::setOption(T& field, T value, void (RunViewModel::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    // The lists file is written before the change goes out.
    saveOptions();
    Q_EMIT(this->*changed)();
}

void RunViewModel::setTransactionPerDatabase(bool on)
{
    setOption(transactionPerDatabase_, on, &RunViewModel::transactionPerDatabaseChanged);
}

void RunViewModel::setStopOnFirstError(bool on)
{
    setOption(stopOnFirstError_, on, &RunViewModel::stopOnFirstErrorChanged);
}

void RunViewModel::setTimeoutSeconds(std::optional<double> seconds)
{
    setOption(timeoutSeconds_, seconds, &RunViewModel::timeoutSecondsChanged);
}

void RunViewModel::setAtATime(std::optional<double> count)
{
    setOption(atATime_, count, &RunViewModel::atATimeChanged);
}

vellamont::RunOptions RunViewModel::options() const
{
    vellamont::RunOptions options = list_.options();
    options.transactionPerDatabase = transactionPerDatabase_;
    options.stopOnFirstError = stopOnFirstError_;
    options.timeoutSeconds = clamped(timeoutSeconds_, 0, 0, 86400);
    options.atATime = clamped(atATime_, 4, 1, 32);
    return options;
}

void RunViewModel::setSelectedResult(ResultDatabaseViewModel* result)
{
    setField(selectedResult_, result, &RunViewModel::selectedResultChanged);
}

void RunViewModel::setScriptPath(std::optional<QString> path)
{
    if (!setField(scriptPath_, std::move(path), &RunViewModel::scriptPathChanged))
        return;
    // The last run's results and their line links belong to the script that ran, however another one came.
    forgetLastRun();
    runCommand_->notifyCanExecuteChanged();
    editScriptCommand_->notifyCanExecuteChanged();
}

void RunViewModel::setScriptLines(QList<ScriptLineViewModel> lines, std::optional<QString> text)
{
    scriptText_ = std::move(text);
    // A new list is a change even when it holds equal lines: views compare lists by identity.
    scriptLines_ = std::move(lines);
    Q_EMIT scriptLinesChanged();
}

void RunViewModel::setResults(QList<ResultDatabaseViewModel*> results)
{
    if (results_ == results)
        return;
    const QList<ResultDatabaseViewModel*> old = std::exchange(results_, std::move(results));
    Q_EMIT resultsChanged();
    saveCsvCommand_->notifyCanExecuteChanged();
    // A view may still hold the old rows until it has taken the new list.
    for (ResultDatabaseViewModel* result : old)
        result->deleteLater();
}

void RunViewModel::setBusy(bool busy)
{
    if (!setField(isBusy_, busy, &RunViewModel::isBusyChanged))
        return;
    runCommand_->notifyCanExecuteChanged();
    openScriptCommand_->notifyCanExecuteChanged();
    saveCsvCommand_->notifyCanExecuteChanged();
}

bool RunViewModel::hasResultSets() const
{
    if (isBusy_ || !lastResult_)
        return false;
    return std::any_of(lastResult_->databases.cbegin(), lastResult_->databases.cend(),
                       [](const vellamont::DatabaseRun& run) { return !run.resultSets.isEmpty(); });
}

void RunViewModel::saveOptions()
{
    if (loading_)
        return;
    save(list_.withOptions(options()));
}

void RunViewModel::save(const SavedList& list)
{
    try {
        services_.lists().save(list);
    } catch (...) {
        if (!isFileFailure(std::current_exception()))
            throw;
        setError(QStringLiteral("Could not save the list: ") + desktop::ErrorText::short_(std::current_exception()));
        return;
    }
    storeList(list);
}

QCoro::Task<std::optional<QString>> RunViewModel::loadScriptAsync(std::optional<QString> path)
{
    setScriptPath(path);
    const quint64 load = ++scriptLoads_;
    if (!path) {
        setScriptLines({}, std::nullopt);
        co_return std::nullopt;
    }
    QPointer<RunViewModel> self(this);
    std::exception_ptr failure;
    try {
        // Off the window's thread: a large file, or a slow disk, never holds the window up.
        const QString text = co_await ScriptFile::readAsync(*path);
        if (!self || load != scriptLoads_)
            co_return std::nullopt;
        setScriptLines(lines(text, {}), text);
        co_return text;
    } catch (...) {
        failure = std::current_exception();
        if (!isFileFailure(failure))
            throw;
    }
    if (!self)
        co_return std::nullopt;
    if (load != scriptLoads_)
        co_return std::nullopt;
    setScriptLines({}, std::nullopt);
    setError(QStringLiteral("Could not read ") + QFileInfo(*path).fileName() + QStringLiteral(": ")
             + desktop::ErrorText::short_(failure));
    co_return std::nullopt;
}

QList<ScriptLineViewModel> RunViewModel::lines(const QString& text, const QList<int>& errorLines) const
{
    const QList<SqlLine> sqlLines = SqlTokens::lines(text);
    QList<ScriptLineViewModel> result;
    result.reserve(sqlLines.size());
    for (qsizetype i = 0; i < sqlLines.size(); ++i) {
        const int number = int(i + 1);
        result.append(ScriptLineViewModel{number, sqlLines[i], errorLines.contains(number)});
    }
    return result;
}

void RunViewModel::forgetLastRun()
{
    lastResult_.reset();
    setSelectedResult(nullptr);
    setResults({});
    // Named: g++ 12 takes an empty temporary moved in here for one read before it is set, and warns.
    std::optional<QString> none;
    setSummary(std::move(none));
    saveCsvCommand_->notifyCanExecuteChanged();
}

QCoro::Task<> RunViewModel::useScriptAsync(QString path)
{
    QPointer<RunViewModel> self(this);
    // The same file opened again may hold other lines now.
    forgetLastRun();
    co_await loadScriptAsync(path);
    if (self)
        save(list_.withScript(path));
}

QCoro::Task<> RunViewModel::openScriptAsync()
{
    QPointer<RunViewModel> self(this);
    const std::optional<QString> path = co_await services_.windows().pickScriptAsync();
    if (!self || !path)
        co_return;
    co_await useScriptAsync(*path);
}

QCoro::Task<> RunViewModel::editScriptAsync()
{
    if (!scriptPath_)
        co_return;
    // The desktop's default application for anything else might run it or open a program.
    const QString path = *scriptPath_;
    if (!path.endsWith(QStringLiteral(".sql"), Qt::CaseInsensitive)) {
        setError(QStringLiteral("Only .sql files open for editing, and ") + scriptName()
                 + QStringLiteral(" is not one."));
        co_return;
    }
    if (const std::optional<QString> problem = ScriptFile::problem(path)) {
        setError(QStringLiteral("Could not open ") + scriptName() + QStringLiteral(" for editing: ") + *problem);
        co_return;
    }
    QPointer<RunViewModel> self(this);
    std::optional<QString> failure;
    try {
        co_await services_.windows().openFileAsync(path);
    } catch (const platform::IoError& e) {
        failure = e.message();
    }
    if (self && failure)
        setError(QStringLiteral("Could not open ") + scriptName() + QStringLiteral(" for editing: ") + *failure);
}

void RunViewModel::goToLine(int line)
{
    setScrollLine(0);
    setScrollLine(line);
}

QCoro::Task<bool> RunViewModel::confirmAsync(const QStringList& changes, qsizetype databases, bool refusedBefore)
{
    QString detail = RunReport::question(changes, int(databases)) + u' '
        + (transactionPerDatabase_
               ? QStringLiteral("Each database runs in one transaction, rolled back when a batch fails.")
               : QStringLiteral("Without a transaction per database, a database where a batch fails keeps what "
                                "ran before it."));
    QString question = QStringLiteral("Run ") + scriptName() + QStringLiteral(" on ") + databasesText(databases);
    // Asked a second time, the question says which databases it is about and why they come again.
    if (refusedBefore) {
        question = QStringLiteral("Run ") + scriptName() + QStringLiteral(" on the ") + databasesText(databases)
            + QStringLiteral(" whose password was refused");
        detail = QStringLiteral("They ran nothing, as SQL Server refused the password; the others have run. ")
            + detail;
    }
    co_return co_await services_.dialogs().confirmAsync(question + u'?', detail);
}

QCoro::Task<> RunViewModel::runPlannedAsync(RunPlan plan)
{
    QPointer<RunViewModel> self(this);
    planned_ = std::move(plan);
    co_await runCommand_->executeAsync();
    // A command that could not start left the plan unused.
    if (self)
        planned_.reset();
}

QCoro::Task<> RunViewModel::runAsync(CancelToken cancel)
{
    QPointer<RunViewModel> self(this);
    const std::optional<RunPlan> plan = std::exchange(planned_, std::nullopt);
    const SavedList list = list_;
    const QList<SqlTarget> targets = list.databases();
    const std::optional<QString> path = scriptPath_;
    setError(std::nullopt);
    setMessage(std::nullopt);
    const std::optional<QString> script = co_await loadScriptAsync(path);
    if (!self || !script)
        co_return;
    // What runs is the text just read: compared with the plan, nothing else can slip in between.
    if (const std::optional<QString> change = plan ? changeSince(*plan, list, path, *script) : std::nullopt) {
        setMessage(change);
        co_return;
    }
    const QStringList changes = vellamont::ScriptChanges::find(*script);
    if (!changes.isEmpty()) {
        const bool yes = co_await confirmAsync(changes, targets.size());
        if (!self)
            co_return;
        if (!yes) {
            setMessage(QStringLiteral("Nothing ran."));
            co_return;
        }
    }
    const vellamont::RunOptions options = this->options();
    setBusy(true);
    setProgress(QStringLiteral("Starting ") + scriptName() + QStringLiteral(" on ") + databasesText(targets.size())
                + QStringLiteral("..."));
    Outcome outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await withPasswordsAsync(targets, *script, changes, options, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    try {
        if (failure)
            std::rethrow_exception(failure);
        if (!outcome.result) {
            setError(QStringLiteral("No password was given, so nothing ran."));
        } else {
            co_await showAsync(*outcome.result, *script);
            if (!self)
                co_return;
            setError(outcome.error);
            setMessage(outcome.message);
            if (outcome.failure)
                std::rethrow_exception(outcome.failure);
        }
    } catch (const platform::OperationCancelledError&) {
        setMessage(QStringLiteral("Stopped before anything ran."));
    } catch (const vellamont::VellamontException& e) {
        setError(e.message());
    } catch (...) {
        setError(desktop::ErrorText::short_(std::current_exception()));
    }
    setBusy(false);
    setProgress(std::nullopt);
}

QCoro::Task<RunViewModel::Outcome> RunViewModel::withPasswordsAsync(QList<SqlTarget> targets, QString script,
                                                                   QStringList changes, vellamont::RunOptions options,
                                                                   CancelToken cancel)
{
    QPointer<RunViewModel> self(this);
    Outcome outcome;
    if (!co_await services_.ensurePasswordsAsync(targets, std::nullopt))
        co_return outcome;
    const Attempt first = co_await attemptAsync(targets, script, options, cancel);
    outcome.result = first.result;
    if (!self || first.refused.isEmpty() || cancel.isCancellationRequested())
        co_return outcome;

    // Only the databases that ran nothing run again, so that no database runs the script twice.
    QList<SqlTarget> again;
    for (const qsizetype position : first.refused)
        again.append(targets[position]);
    if (!co_await services_.ensurePasswordsAsync(again, platform::messageOf(first.firstRefusal))) {
        outcome.error = QStringLiteral("No password was given, so ") + databasesText(again.size())
            + QStringLiteral(" did not run.");
        co_return outcome;
    }
    if (!self)
        co_return outcome;
    const QString stopped = QStringLiteral("Stopped before anything more ran.");
    if (cancel.isCancellationRequested()) {
        outcome.message = stopped;
        co_return outcome;
    }
    if (!changes.isEmpty()) {
        const bool yes = co_await confirmAsync(changes, again.size(), true);
        if (!self)
            co_return outcome;
        if (!yes) {
            outcome.message = QStringLiteral("Nothing ran on ") + databasesText(again.size())
                + QStringLiteral(" whose password was refused.");
            // The password was given; what these databases said about it no longer holds.
            for (const qsizetype position : first.refused)
                outcome.result->databases[position] = vellamont::VellamontService::notRun(
                    targets[position], QStringLiteral("Not run: you chose not to run it after giving the password."));
            co_return outcome;
        }
    }
    Attempt second;
    try {
        second = co_await attemptAsync(again, script, options, cancel);
    } catch (const platform::OperationCancelledError&) {
        outcome.message = stopped;
        co_return outcome;
    }
    for (qsizetype i = 0; i < first.refused.size(); ++i)
        outcome.result->databases[first.refused[i]] = second.result.databases[i];
    outcome.failure = second.firstRefusal;
    co_return outcome;
}

QCoro::Task<RunViewModel::Attempt> RunViewModel::attemptAsync(QList<SqlTarget> targets, QString script,
                                                              vellamont::RunOptions options, CancelToken cancel)
{
    // A stop while the user was still answering the prompts ends the run before any database.
    cancel.throwIfCancelled();
    QPointer<RunViewModel> self(this);
    const auto watch = std::make_shared<RefusalWatch>(co_await services_.getSqlServiceAsync(targets, cancel));
    // Closing the view model cancels the run's token.
    cancel.throwIfCancelled();
    const vellamont::VellamontService runner(watch);
    // The engine calls from its own threads and must not wait for the screen: each line is posted.
    auto status = [self](const QString& line) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, line] {
                if (self)
                    self->showStep(line);
            },
            Qt::QueuedConnection);
    };
    Attempt attempt;
    attempt.result = co_await runner.runAsync(targets, std::move(script), options, status, cancel);
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const std::exception_ptr refusal = watch->refusalOf(targets[i]);
        if (!refusal)
            continue;
        attempt.refused.append(i);
        if (!attempt.firstRefusal)
            attempt.firstRefusal = refusal;
        attempt.result.databases[i] = vellamont::VellamontService::notRun(
            targets[i], QStringLiteral("Not run: ") + platform::messageOf(refusal));
    }
    if (options.stopOnFirstError)
        keptOutByRefusals(targets, attempt);
    co_return attempt;
}

void RunViewModel::keptOutByRefusals(const QList<SqlTarget>& targets, Attempt& attempt)
{
    // The engine took the refusal for a failed database and did not start the later ones, saying after which
    // database it stopped; they ran nothing either, so they run again with it.
    QStringList notes;
    for (const qsizetype position : attempt.refused) {
        const SqlTarget& refused = targets[position];
        notes.append(QStringLiteral("Not run: the run stopped after an error in ") + refused.database
                     + QStringLiteral(" on ") + refused.server + u'.');
    }
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const vellamont::DatabaseRun& run = attempt.result.databases[i];
        if (run.state == vellamont::RunState::NotRun && run.messages.size() == 1
            && notes.contains(run.messages.first().text) && !attempt.refused.contains(i))
            attempt.refused.append(i);
    }
    std::sort(attempt.refused.begin(), attempt.refused.end());
}

namespace {

// The database a finished run shows first: the first that did not succeed, else the first.
ResultDatabaseViewModel* firstToShow(const QList<ResultDatabaseViewModel*>& rows)
{
    for (ResultDatabaseViewModel* row : rows) {
        if (!row->isSucceeded())
            return row;
    }
    return rows.isEmpty() ? nullptr : rows.first();
}

} // namespace

QCoro::Task<> RunViewModel::showAsync(const RunResult& result, const QString& script)
{
    QPointer<RunViewModel> self(this);
    // A run on thousands of databases takes longer to turn into rows than a frame lasts: the rows are made a piece
    // at a time, the window drawing and answering between pieces, and then shown all at once. Showing the list and
    // building the selected database's detail each take a frame of their own as well.
    QList<ResultDatabaseViewModel*> rows;
    rows.reserve(result.databases.size());
    const GoToLineAction goTo = [this](int line) { goToLine(line); };
    QElapsedTimer piece;
    piece.start();
    for (const vellamont::DatabaseRun& run : result.databases) {
        if (std::chrono::nanoseconds(piece.nsecsElapsed()) >= pieceTime) {
            co_await QCoro::sleepFor(0ms);
            // The rows made so far were its children.
            if (!self)
                co_return;
            piece.restart();
        }
        rows.append(new ResultDatabaseViewModel(run, goTo, this));
    }
    if (std::chrono::nanoseconds(piece.nsecsElapsed()) >= pieceTime / 2) {
        co_await QCoro::sleepFor(0ms);
        if (!self)
            co_return;
    }
    // The old rows go at the next turn of the event loop.
    setSelectedResult(nullptr);
    setResults(rows);
    setSummary(RunReport::summary(result));
    QList<int> errorLines;
    for (const vellamont::DatabaseRun& run : result.databases) {
        for (const vellamont::RunMessage& message : run.messages) {
            if (message.isError && message.line && !errorLines.contains(*message.line))
                errorLines.append(*message.line);
        }
    }
    setScriptLines(lines(script, errorLines), script);
    co_await QCoro::sleepFor(0ms);
    if (!self)
        co_return;
    // A database the person picked in the meantime stays picked.
    if (!selectedResult())
        setSelectedResult(firstToShow(rows));
    // The run counts as shown, and its result sets as ready to save, only once all of it is.
    lastResult_ = result;
    saveCsvCommand_->notifyCanExecuteChanged();
}

QCoro::Task<> RunViewModel::saveCsvAsync(CancelToken cancel)
{
    if (!lastResult_)
        co_return;
    QPointer<RunViewModel> self(this);
    const std::optional<QString> folder = co_await services_.windows().pickFolderAsync(
        QStringLiteral("The folder to save the result sets in, as CSV files"));
    if (!self || !folder)
        co_return;
    std::exception_ptr failure;
    try {
        const QStringList paths = co_await vellamont::RunCsv::writeAsync(*folder, *lastResult_, cancel);
        if (!self)
            co_return;
        setError(std::nullopt);
        setMessage(QStringLiteral("Saved ") + RunReport::count(paths.size(), QStringLiteral("CSV file"),
                                                                QStringLiteral("CSV files"))
                   + QStringLiteral(" to ") + *folder + u'.' + cappedNote(vellamont::RunCsv::capped(*lastResult_)));
        co_return;
    } catch (...) {
        failure = std::current_exception();
        if (!isFileFailure(failure))
            throw;
    }
    if (self)
        setError(QStringLiteral("Could not save the CSV files: ") + desktop::ErrorText::short_(failure));
}

} // namespace quarlend::app
