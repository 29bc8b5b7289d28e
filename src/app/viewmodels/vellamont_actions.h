#pragma once

#include "app/viewmodels/run_view_model.h"
#include "desktop/assistant/assistant_view_model.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quarlend::platform {
class JsonValueRef;
}

namespace quarlend::vellamont {
struct RunResult;
}

namespace quarlend::app {

// The run view model on show, or none.
using CurrentRun = std::function<RunViewModel*()>;

// The six actions through which the assistant works the tool, and the texts of its context block.
class VellamontActions {
public:
    // Offered in this order, each with its name, description and parameter schema as they go on the wire.
    static const QList<assistant::AssistantAction>& actions();

    // What the question being answered is about, noted as it was asked: its calls act on that list alone, and a
    // run card's call runs only what the card showed.
    struct Question {
        std::optional<SavedList> list;    // on show when it was asked; none when no list was
        std::map<QString, RunPlan> cards; // what each run card showed when it asked, by call id
    };

    // The tool's actions over the run view model on show, each call refused once the list its question was about
    // is no longer on show.
    static desktop::AssistantActions create(CurrentRun current);

    // What a run_script call would do, as its card says it while the user decides: the script, the number of
    // databases and the list, and whether the assistant wrote the script earlier in the conversation. Empty for
    // the other actions.
    static QString describe(const RunViewModel* run, const assistant::AssistantCall& call,
                            const QList<assistant::AssistantMessage>& history);

    // The reply to one action call, of the question given or, without one, on whatever is on show. Arguments that
    // are not JSON fail the task.
    static QCoro::Task<QString> runAsync(CurrentRun current, assistant::AssistantCall call,
                                         std::shared_ptr<Question> question = nullptr);

    // The texts of the context block. None of them reads the script file: the script text is the one the run
    // view model read, off the UI thread, when it showed the script.
    static QString databasesText(const RunViewModel& run);
    static QString scriptLine(const RunViewModel& run);
    static std::optional<QString> scriptText(const RunViewModel& run);
    static std::optional<QString> resultLines(const RunViewModel& run);

    // The folder "vellamont-scripts" in the application data folder, where write_script keeps its files.
    static const QString& scriptsFolder();

    // Argument readers, each of a member of the argument object, its name matched exactly.
    // A string, trimmed; none when missing, not a string, or blank.
    static std::optional<QString> text(const platform::JsonValueRef& arguments, QStringView name);
    // A boolean, or a string reading true or false in any letter case.
    static std::optional<bool> flag(const platform::JsonValueRef& arguments, QStringView name);
    // A 32-bit integer written as one (no fraction, no exponent), or a string holding one.
    static std::optional<int> number(const platform::JsonValueRef& arguments, QStringView name);

    // The replies of the actions.
    static QString databasesReply(const RunViewModel& run);
    static QCoro::Task<QString> scriptAsync(const RunViewModel& run);
    static QString setOptions(RunViewModel& run, const platform::JsonValueRef& arguments);
    // Writes into the folder given; write_script gives scriptsFolder().
    static QCoro::Task<QString> writeScriptAsync(RunViewModel& run, std::optional<QString> name,
                                                 std::optional<QString> text, QString folder);
    // Runs what the plan showed, when one is given, and nothing else.
    static QCoro::Task<QString> runScriptAsync(RunViewModel& run, std::optional<RunPlan> plan = std::nullopt);
    static QString results(const RunViewModel& run, const std::optional<QString>& database);

    // "Script " + name + ":\n" and the text's lines, numbered from 1, cut at 16384 characters.
    static QString numbered(const QString& scriptName, const QString& text);
    // The name write_script gives the file: a plain name within the folder, ending in .sql.
    static QString fileName(const QString& name);
    // The lines of a result, of one database (ignoring case) or of all with the summary last.
    static QStringList lines(const vellamont::RunResult& result, const std::optional<QString>& database);
    // At most max lines, then how many more there are; cut at 16384 characters.
    static QString capped(const QStringList& lines, int max, const QString& hint);
    // capped(lines(result, database), max, hint), writing out only the lines it shows.
    static QString cappedLines(const vellamont::RunResult& result, const std::optional<QString>& database, int max,
                               const QString& hint);

private:
    struct Lines {
        QStringList shown; // the first lines, up to the most asked for
        qsizetype total = 0;
    };
    static Lines lines(const vellamont::RunResult& result, const std::optional<QString>& database, qsizetype most);
    static QString capped(const Lines& lines, int max, const QString& hint);
};

} // namespace quarlend::app
