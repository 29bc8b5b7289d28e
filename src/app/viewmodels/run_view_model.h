#pragma once

#include "app/services/saved_list.h"
#include "app/viewmodels/result_database_view_model.h"
#include "app/viewmodels/result_records.h"
#include "platform/command.h"
#include "platform/view_model_base.h"
#include "vellamont/run_options.h"
#include "vellamont/run_result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quarlend::app {

class VellamontServices;

// What a run would run, as the run view showed it: the list with its databases, and the script's path and text.
struct RunPlan {
    SavedList list;
    std::optional<QString> scriptPath;
    std::optional<QString> script; // none while the script is not read, or could not be
};

// The one saved list on show: its script, highlighted; its run options, each change written to the lists file
// at once; the run of the script on every database of the list; and the results of the last run.
class RunViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY listChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY listChanged)
    Q_PROPERTY(std::optional<QString> scriptPath READ scriptPath NOTIFY scriptPathChanged)
    Q_PROPERTY(QString scriptName READ scriptName NOTIFY scriptPathChanged)
    Q_PROPERTY(bool hasScript READ hasScript NOTIFY scriptPathChanged)
    Q_PROPERTY(int scrollLine READ scrollLine NOTIFY scrollLineChanged)
    Q_PROPERTY(bool transactionPerDatabase READ transactionPerDatabase WRITE setTransactionPerDatabase NOTIFY
                   transactionPerDatabaseChanged)
    Q_PROPERTY(bool stopOnFirstError READ stopOnFirstError WRITE setStopOnFirstError NOTIFY stopOnFirstErrorChanged)
    Q_PROPERTY(std::optional<double> timeoutSeconds READ timeoutSeconds WRITE setTimeoutSeconds NOTIFY
                   timeoutSecondsChanged)
    Q_PROPERTY(std::optional<double> atATime READ atATime WRITE setAtATime NOTIFY atATimeChanged)
    Q_PROPERTY(std::optional<QString> summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(std::optional<QString> progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QString> message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)

public:
    // The services must outlive the view model. Starts reading the list's script at once.
    RunViewModel(VellamontServices& services, SavedList list, QObject* parent = nullptr);
    ~RunViewModel() override;

    VellamontServices& services() const { return services_; }
    const SavedList& list() const { return list_; }
    // The main view model hands over the list's new value when it changed elsewhere; a new script or new options
    // of the list are shown.
    void setList(const SavedList& list);
    QString title() const { return list_.name(); }
    // "12 databases on 3 servers".
    QString detail() const;

    const std::optional<QString>& scriptPath() const { return scriptPath_; }
    QString scriptName() const;
    bool hasScript() const { return scriptPath_.has_value(); }
    const QList<ScriptLineViewModel>& scriptLines() const { return scriptLines_; }
    // The line the script view scrolls to; see goToLine().
    int scrollLine() const { return scrollLine_; }

    // As typed; options() clamps what is handed on.
    bool transactionPerDatabase() const { return transactionPerDatabase_; }
    void setTransactionPerDatabase(bool on);
    bool stopOnFirstError() const { return stopOnFirstError_; }
    void setStopOnFirstError(bool on);
    const std::optional<double>& timeoutSeconds() const { return timeoutSeconds_; }
    void setTimeoutSeconds(std::optional<double> seconds);
    const std::optional<double>& atATime() const { return atATime_; }
    void setAtATime(std::optional<double> count);
    // The list's options with the boxes' values, clamped and cut to whole numbers.
    vellamont::RunOptions options() const;

    // Owned by the view model, in the list's order; replaced as a whole by each run that comes back.
    const QList<ResultDatabaseViewModel*>& results() const { return results_; }
    ResultDatabaseViewModel* selectedResult() const { return selectedResult_; }
    void setSelectedResult(ResultDatabaseViewModel* result);
    const std::optional<QString>& summary() const { return summary_; }
    const std::optional<QString>& progress() const { return progress_; }
    // Failures.
    const std::optional<QString>& error() const { return error_; }
    // Outcomes that are no failures.
    const std::optional<QString>& message() const { return message_; }
    bool isBusy() const { return isBusy_; }
    // The last result shown; never cleared.
    const std::optional<vellamont::RunResult>& lastResult() const { return lastResult_; }

    // What a run started now would run, as shown.
    RunPlan plan() const { return {list_, scriptPath_, scriptText_}; }
    // The run command's run, but only of what the plan showed: when the list, one of its databases, the script's
    // path or the text the run reads differ from it, nothing runs and the message says what changed.
    QCoro::Task<> runPlannedAsync(RunPlan plan);

    // Makes the file the list's script, as opening it through the picker does.
    QCoro::Task<> useScriptAsync(QString path);
    // Scrolls the script view to a 1-based line, again even when it is the line asked for last.
    void goToLine(int line);

    platform::AsyncCommand* openScriptCommand() const { return openScriptCommand_; }
    platform::AsyncCommand* editScriptCommand() const { return editScriptCommand_; }
    platform::AsyncCommand* runCommand() const { return runCommand_; }
    platform::Command* runCancelCommand() const { return runCommand_->cancelCommand(); }
    platform::AsyncCommand* saveCsvCommand() const { return saveCsvCommand_; }

Q_SIGNALS:
    void listChanged();
    void scriptPathChanged();
    void scriptLinesChanged();
    void scrollLineChanged();
    void transactionPerDatabaseChanged();
    void stopOnFirstErrorChanged();
    void timeoutSecondsChanged();
    void atATimeChanged();
    void resultsChanged();
    void selectedResultChanged();
    void summaryChanged();
    void progressChanged();
    void errorChanged();
    void messageChanged();
    void isBusyChanged();

private:
    // Takes the list's new value, leaving the script and options on show as they are.
    void storeList(const SavedList& list);
    // The list's options in the four boxes, written nowhere.
    void showOptions();
    // Reads the list's script and shows it.
    void showScript();
    void setScriptPath(std::optional<QString> path);
    void setScriptLines(QList<ScriptLineViewModel> lines, std::optional<QString> text);
    void setScrollLine(int line) { setField(scrollLine_, line, &RunViewModel::scrollLineChanged); }
    void setResults(QList<ResultDatabaseViewModel*> results);
    void setSummary(std::optional<QString> text) { setField(summary_, std::move(text), &RunViewModel::summaryChanged); }
    void setProgress(std::optional<QString> text)
    {
        setField(progress_, std::move(text), &RunViewModel::progressChanged);
    }
    void setError(std::optional<QString> text) { setField(error_, std::move(text), &RunViewModel::errorChanged); }
    void setMessage(std::optional<QString> text)
    {
        setField(message_, std::move(text), &RunViewModel::messageChanged);
    }
    void setBusy(bool busy);

    template <typename T>
    void setOption(T& field, T value, void (RunViewModel::*changed)());
    void saveOptions();
    void save(const SavedList& list);
    // Shows the script of the path, unmarked; its text, or none when there is no path or it cannot be read.
    QCoro::Task<std::optional<QString>> loadScriptAsync(std::optional<QString> path);
    QList<ScriptLineViewModel> lines(const QString& text, const QList<int>& errorLines) const;

    QCoro::Task<> openScriptAsync();
    QCoro::Task<> editScriptAsync();
    QCoro::Task<> runAsync(platform::CancelToken cancel);
    QCoro::Task<> saveCsvAsync(platform::CancelToken cancel);

    struct Attempt;
    struct Outcome;
    QCoro::Task<bool> confirmAsync(const QStringList& changes, qsizetype databases, bool refusedBefore = false);
    // Asks for the missing passwords and runs; then asks again for those refused and runs their databases
    // alone, once.
    QCoro::Task<Outcome> withPasswordsAsync(QList<sql::SqlTarget> targets, QString script, QStringList changes,
                                            vellamont::RunOptions options, platform::CancelToken cancel);
    QCoro::Task<Attempt> attemptAsync(QList<sql::SqlTarget> targets, QString script, vellamont::RunOptions options,
                                      platform::CancelToken cancel);
    // With stop-on-first-error: adds the databases a refused one kept from starting.
    static void keptOutByRefusals(const QList<sql::SqlTarget>& targets, Attempt& attempt);
    void showStep(const QString& line) { setProgress(line); }
    // The result's rows, summary and marked script; the result and script must live until it ends.
    QCoro::Task<> showAsync(const vellamont::RunResult& result, const QString& script);
    // No results, summary or result sets to save are left of the last run.
    void forgetLastRun();

    bool canChange() const { return !isBusy_; }
    bool canRun() const { return !isBusy_ && scriptPath_ && !list_.databases().isEmpty(); }
    bool hasResultSets() const;

    VellamontServices& services_;
    SavedList list_;
    std::optional<QString> scriptPath_;
    QList<ScriptLineViewModel> scriptLines_;
    std::optional<QString> scriptText_; // the text the lines show
    int scrollLine_ = 0;
    bool transactionPerDatabase_ = false;
    bool stopOnFirstError_ = false;
    std::optional<double> timeoutSeconds_;
    std::optional<double> atATime_;
    QList<ResultDatabaseViewModel*> results_;
    ResultDatabaseViewModel* selectedResult_ = nullptr;
    std::optional<QString> summary_;
    std::optional<QString> progress_;
    std::optional<QString> error_;
    std::optional<QString> message_;
    bool isBusy_ = false;
    std::optional<vellamont::RunResult> lastResult_;
    std::optional<RunPlan> planned_; // handed from runPlannedAsync to the run it starts
    bool loading_ = false;
    quint64 scriptLoads_ = 0; // a script read that a later one overtook shows nothing

    platform::AsyncCommand* openScriptCommand_;
    platform::AsyncCommand* editScriptCommand_;
    platform::AsyncCommand* runCommand_;
    platform::AsyncCommand* saveCsvCommand_;
};

} // namespace quarlend::app
