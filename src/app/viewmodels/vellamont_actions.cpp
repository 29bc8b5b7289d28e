/*
 * Answers an assistant's calls on the list on show: reads its databases, script and last results,
 * changes its options, writes it a script and runs it. create() ties the action table, the runner,
 * the card text and the start of a question together around one shared Question, which remembers
 * the list on show and the plan each run card displayed. runAsync() compares that list with the
 * present one, parses the arguments and picks the handler by name. Refusals come back as sentences
 * for the model to read, and long replies pass through cut() or capped().
 */
#include "app/viewmodels/vellamont_actions.h"

#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "app/viewmodels/run_view_model.h"
#include "app/viewmodels/script_file.h"
#include "core/quarlend_paths.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "vellamont/run_report.h"
#include "vellamont/script_splitter.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <limits>

namespace quarlend::app {

using assistant::AssistantAction;
using platform::JsonValueRef;
using vellamont::RunReport;

namespace {

// Counted in QString's UTF-16 units, not in bytes of the encoded reply.
constexpr qsizetype replyLimit = 16384;
// For the script text scriptText() builds, which gets less room than a reply of read_script.
constexpr qsizetype contextScriptLimit = 6000;
constexpr int resultLineLimit = 150;
// When a result set holds more rows than this, its heading in lines() says that just the first are
// shown.
constexpr int rowsShown = 5;

const QString cutNote = QStringLiteral("\n(cut here, as it was too long)");
const QString resultsHint = QStringLiteral("use read_results with a database");

// Text of exactly the limit stays whole. Longer text keeps its first limit characters and gets the
// note on top, so the result is longer than the limit by the note's length.
QString cut(const QString& text, qsizetype limit)
{
    return text.size() > limit ? text.left(limit) + cutNote : text;
}

// Gives, for example, "Sales on srv1". The list of databases and the result lines share this form,
// so the model can match one with the other.
QString targetText(const sql::SqlTarget& target)
{
    return target.database + QStringLiteral(" on ") + target.server;
}

QStringList targetTexts(const RunViewModel& run)
{
    QStringList texts;
    for (const sql::SqlTarget& target : run.list().databases())
        texts.append(targetText(target));
    return texts;
}

// From the moment the run command starts: while it reads its script and while it asks to confirm, what it was
// asked to run must stay as it was shown.
bool runGoing(const RunViewModel& run)
{
    return run.isBusy() || run.runCommand()->isRunning();
}

// Where the path leads, links followed as far as there is something: a missing file is named by the real path of
// its folder.
QString realPath(const QString& path)
{
    const QFileInfo file(path);
    // canonicalFilePath() is empty for a file that does not exist, which leads on to the look at
    // its folder.
    const QString real = file.canonicalFilePath();
    if (!real.isEmpty())
        return real;
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    // With a folder link /a/link to /data, a missing /a/link/new.sql becomes /data/new.sql. When
    // the folder is missing too, the path is tidied as text and its links stay unresolved.
    return folder.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : folder + u'/' + file.fileName();
}

// The scripts of the lists other than the one on show, each as the real path of its file (there now or not) with
// the list's name, in the lists' order. Made once per write: each path is looked up on the disk.
using ListScripts = QList<std::pair<QString, QString>>;

// The list on show is left out by name, so that writing over its own script does not count as
// taking another list's file. Lists without a script add nothing.
ListScripts otherListsScripts(const RunViewModel& run)
{
    ListScripts scripts;
    for (const SavedList& list : run.services().lists().lists()) {
        if (list.script() && !ListStore::sameName(list.name(), run.list().name()))
            scripts.append({realPath(*list.script()), list.name()});
    }
    return scripts;
}

// The names of the lists whose script is the file at the path.
QStringList listsUsing(const ListScripts& scripts, const QString& path)
{
    QStringList names;
    // Both sides of the comparison are real paths, so a file reached through a link still matches.
    // The comparison itself is exact, upper and lower case included.
    const QString file = realPath(path);
    for (const auto& [script, name] : scripts) {
        if (script == file)
            names.append(name);
    }
    return names;
}

// The first of name-2.sql, name-3.sql, ... that no file in the folder has and no other list names.
QString freeFileName(const ListScripts& scripts, const QDir& folder, const QString& file)
{
    // Relies on the name ending in a four-character ".sql", which fileName() sees to. "Fix.SQL" is
    // split into "Fix" and ".SQL", so the first try is "Fix-2.SQL".
    const QString stem = file.chopped(4);
    const QString ending = file.right(4);
    for (int n = 2;; ++n) {
        const QString next = stem + u'-' + QString::number(n) + ending;
        // Both tests are needed: a list may name a script whose file is gone, and looking at the
        // folder alone would give that name away.
        if (!QFileInfo::exists(folder.filePath(next)) && listsUsing(scripts, folder.filePath(next)).isEmpty())
            return next;
    }
}

// Whether the list the question was about is the one on show.
bool isOnShow(const VellamontActions::Question& question, const RunViewModel* run)
{
    // A question asked while no list was on show fits only as long as there is still none.
    if (!question.list)
        return run == nullptr;
    return run && run->list().isSameList(*question.list);
}

// The reply the model gets in place of the action. The list's name is left out when the question
// had none.
QString movedText(const VellamontActions::Question& question)
{
    return QStringLiteral("Not done: the user moved to another list after asking")
        + (question.list ? QStringLiteral(" about the list ") + question.list->name() : QString())
        + QStringLiteral(". Ask the user again.");
}

// The counterpart of movedText() for the card of a run_script call.
QString movedCard(const VellamontActions::Question& question)
{
    return question.list ? QStringLiteral("Runs nothing: the question was about the list ") + question.list->name()
            + QStringLiteral(", which is no longer on show.")
                         : QStringLiteral("Runs nothing: no list was on show when the question was asked.");
}

// What the card of a run showed when it asked, taken for the run: none when it showed none.
std::optional<RunPlan> takeCard(VellamontActions::Question* question, const QString& callId)
{
    if (!question)
        return std::nullopt;
    const auto card = question->cards.find(callId);
    if (card == question->cards.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the entry. A plan therefore serves one run: a
    // second take with the same call id finds nothing.
    std::optional<RunPlan> plan = std::move(card->second);
    question->cards.erase(card);
    return plan;
}

// The start of write_script's reply for the file it wrote.
QString wroteText(const QString& file, const QString& folder)
{
    // wroteEarlier() looks for these very words at the start of earlier replies. Anything put in
    // front of them, or wording that differs from replies already in the history, stops a written
    // file from being recognised.
    return QStringLiteral("Wrote ") + file + QStringLiteral(" to ") + folder
        + QStringLiteral(" and made it the list's script");
}

// Whether a write_script call of the conversation wrote the file at the path.
bool wroteEarlier(const QList<assistant::AssistantMessage>& history, const QString& path)
{
    const QFileInfo file(path);
    const QString wrote = wroteText(file.fileName(), file.absolutePath());
    QStringList writes;
    for (const assistant::AssistantMessage& message : history) {
        if (message.role == assistant::AssistantRole::Action && message.action == u"write_script")
            writes.append(message.callId);
        else if (message.role == assistant::AssistantRole::Result && writes.contains(message.callId)
                 && message.text.startsWith(wrote))
            return true;
    }
    return false;
}

// Compares the database name alone, without regard to case. Databases of the same name on two
// servers both match.
bool sameDatabase(const vellamont::DatabaseRun& database, const QString& name)
{
    return database.target.database.compare(name, Qt::CaseInsensitive) == 0;
}

// The white space allowed around the digits of a number given as text: blank, tab and the line breaks.
bool isNumberBlank(QChar c)
{
    // The range runs from U+0009 to U+000D, so vertical tab and form feed count as well.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Reads a whole number strictly: " +8 " gives 8, while "8.0", "1e1" and "8 9" give none.
std::optional<int> parseInteger(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isNumberBlank(text[start]))
        ++start;
    while (end > start && isNumberBlank(text[end - 1]))
        --end;
    const QStringView digits = QStringView(text).mid(start, end - start);
    const qsizetype first = !digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-') ? 1 : 0;
    // Nothing left, or a sign alone, is no number.
    if (digits.size() == first)
        return std::nullopt;
    // Lets ASCII digits through and nothing else, so a decimal point, a blank inside or a digit of
    // another script gives none before the conversion is tried.
    for (qsizetype i = first; i < digits.size(); ++i) {
        if (digits[i] < u'0' || digits[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // The sign is still part of the text here. A value beyond int, such as 3000000000, fails the
    // conversion and gives none rather than a wrapped number.
    const int value = digits.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The struct takes the flag last, while this function takes it second, so that it stands next to
// the name in the table.
AssistantAction action(const char* name, bool changes, const char* description, const char* parameters)
{
    return {QString::fromUtf8(name), QString::fromUtf8(description), QString::fromUtf8(parameters), changes};
}

const char* const noParameters = R"({"type":"object","properties":{}})";

} // namespace

// Built at the first call and shared from then on. The names must match those runAsync() compares
// with: an action added here without a branch there is answered with "There is no action called".
// Of these entries, run_script alone is marked as changing something.
const QList<AssistantAction>& VellamontActions::actions()
{
    static const QList<AssistantAction> list = {
        action("list_databases", false, "Lists every database of the list on show, with its server.", noParameters),
        action("read_script", false, "Reads the list's script, with its lines numbered.", noParameters),
        action("set_options", false,
               "Changes how the script runs: in one transaction per database, stopping on the first error, the timeout "
               "in seconds, and how many databases run at a time. Anything left out stays as it is.",
               R"({"type":"object","properties":{"transaction_per_database":{"type":"boolean","description":)"
               R"("True to run each database in one transaction, rolled back when a batch fails."},)"
               R"("stop_on_first_error":{"type":"boolean","description":"True to stop the run when a database )"
               R"(fails."},"timeout_seconds":{"type":"integer","description":"The seconds each batch may take, )"
               R"(or 0 for no limit."},"at_a_time":{"type":"integer","description":"How many databases run at a )"
               R"(time, from 1 to 32."}}})"),
        action("write_script", false,
               "Keeps a script the user asked for as a .sql file in Quarlend's scripts folder and makes it the list's "
               "script, shown in the app, without running it.",
               R"({"type":"object","properties":{"name":{"type":"string","description":"The file's name, such as )"
               R"(fix-customers.sql."},"text":{"type":"string","description":"The T-SQL, with GO between )"
               R"(batches."}},"required":["name","text"]})"),
        action("run_script", true,
               "Runs the list's script on every database of the list, as the Run button does. The app asks the user "
               "first when the script may change something.",
               noParameters),
        action("read_results", false,
               "Reads the last run again: every database's outcome, its messages, and the first rows of each result "
               "set, or one database's.",
               R"({"type":"object","properties":{"database":{"type":"string","description":"A database's name, )"
               R"(to read only its outcome."}}})"),
    };
    return list;
}

// Worked out at the first call and kept, so a later change of the data folder is not picked up.
const QString& VellamontActions::scriptsFolder()
{
    static const QString folder = QDir(core::QuarlendPaths::appDataFolder()).filePath(u"vellamont-scripts"_qs);
    return folder;
}

// The functions returned look up the view model through current at each call, because another list
// may be on show by then. The last of them has to run when a question starts: it records the list
// that the other two compare with.
desktop::AssistantActions VellamontActions::create(CurrentRun current)
{
    // Shared by the three functions below, so that a card shown by one is found by the run another
    // starts.
    auto question = std::make_shared<Question>();
    return {actions(),
            [current, question](assistant::AssistantCall call, platform::CancelToken) {
                return runAsync(current, std::move(call), question);
            },
            [current, question](const assistant::AssistantCall& call,
                                const QList<assistant::AssistantMessage>& history) {
                RunViewModel* run = current ? current() : nullptr;
                if (call.name != u"run_script")
                    return QString();
                // Comes before the plan is kept, so a card that says it runs nothing leaves no
                // plan behind for its call.
                if (!isOnShow(*question, run))
                    return movedCard(*question);
                // The card shows what the first look found; the look again after the user decided keeps it.
                if (run && !question->cards.contains(call.id))
                    question->cards.emplace(call.id, run->plan());
                return describe(run, call, history);
            },
            [current, question] {
                // Replaces the whole Question, so plans left from cards of the previous question
                // are dropped along with its list.
                RunViewModel* run = current ? current() : nullptr;
                *question = Question{run ? std::optional<SavedList>(run->list()) : std::nullopt, {}};
            }};
}

// Each check clears the way for the next: the list is read only once there is a view model, and
// the script's path only once there is one.
QString VellamontActions::describe(const RunViewModel* run, const assistant::AssistantCall& call,
                                   const QList<assistant::AssistantMessage>& history)
{
    if (call.name != u"run_script")
        return {};
    if (!run)
        return QStringLiteral("No list is picked.");
    if (!run->scriptPath())
        return QStringLiteral("The list ") + run->list().name() + QStringLiteral(" has no script yet.");
    const QString script = run->scriptName();
    QString text = QStringLiteral("Runs ") + script + QStringLiteral(" on ")
        + RunReport::count(run->list().databases().size(), u"database"_qs, u"databases"_qs)
        + QStringLiteral(" of the list ") + run->list().name() + u'.';
    // Tells the user when the script about to run came from the assistant in this same
    // conversation.
    if (wroteEarlier(history, *run->scriptPath()))
        text += QStringLiteral(" The assistant wrote ") + script + QStringLiteral(" in this conversation.");
    return text;
}

QCoro::Task<QString> VellamontActions::runAsync(CurrentRun current, assistant::AssistantCall call,
                                               std::shared_ptr<Question> question)
{
    RunViewModel* run = current ? current() : nullptr;
    // Checked before anything is read or changed, so that an answer meant for one list does not
    // act on another. Without a question there is nothing to compare with, and the call goes
    // ahead.
    if (question && !isOnShow(*question, run))
        co_return movedText(*question);
    if (!run)
        co_return QStringLiteral("No list is picked. Ask the user to pick one in the Lists list first.");
    // Empty text is not valid JSON, so a call without arguments is read as an empty object.
    const QString text = call.arguments.trimmed().isEmpty() ? QStringLiteral("{}") : call.arguments;
    platform::JsonDocument document = platform::JsonDocument::parse(text);
    // An array or a bare value in place of an object counts as no arguments, so the handlers
    // report what is missing in their own words.
    if (!document.root().isObject())
        document = platform::JsonDocument::parse(QStringLiteral("{}"));
    const JsonValueRef arguments = document.root();
    const QString& name = call.name;
    if (name == u"list_databases")
        co_return databasesReply(*run);
    if (name == u"read_script")
        co_return co_await scriptAsync(*run);
    if (name == u"set_options")
        co_return setOptions(*run, arguments);
    if (name == u"write_script")
        co_return co_await writeScriptAsync(*run, VellamontActions::text(arguments, u"name"),
                                            VellamontActions::text(arguments, u"text"), scriptsFolder());
    if (name == u"run_script") {
        // Taken out before the wait, so the plan travels with this run and no longer depends on
        // the question, which may be replaced meanwhile.
        std::optional<RunPlan> plan = takeCard(question.get(), call.id);
        co_return co_await runScriptAsync(*run, std::move(plan));
    }
    if (name == u"read_results")
        co_return results(*run, VellamontActions::text(arguments, u"database"));
    co_return QStringLiteral("There is no action called ") + name + u'.';
}

// A missing value, one that is no string and one of white space alone all give none, so callers
// have a single case to handle. Other text comes back trimmed.
std::optional<QString> VellamontActions::text(const JsonValueRef& arguments, QStringView name)
{
    const std::optional<JsonValueRef> value = arguments.find(name);
    if (!value || !value->isString())
        return std::nullopt;
    const QString trimmed = value->string().trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Takes true and false also as words, so " True " gives true. Anything else, such as "yes" or 1,
// gives none, which setOptions() treats as an option left out.
std::optional<bool> VellamontActions::flag(const JsonValueRef& arguments, QStringView name)
{
    const std::optional<JsonValueRef> value = arguments.find(name);
    if (!value)
        return std::nullopt;
    if (value->isBoolean())
        return value->boolean();
    if (!value->isString())
        return std::nullopt;
    const QString word = value->string().trimmed();
    if (word.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    if (word.compare(u"false", Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

// A number and the same number as text are both taken: 8 and "8" give 8. What cannot be read as a
// whole int gives none, just like a missing value.
std::optional<int> VellamontActions::number(const JsonValueRef& arguments, QStringView name)
{
    const std::optional<JsonValueRef> value = arguments.find(name);
    if (!value)
        return std::nullopt;
    if (value->isString())
        return parseInteger(value->string());
    if (!value->isNumber())
        return std::nullopt;
    // The reader keeps the number's text, so 8.0 and 1e1 are told apart from 8 and 10 here.
    try {
        return value->int32();
    } catch (const platform::JsonError&) {
        return std::nullopt;
    }
}

QString VellamontActions::databasesReply(const RunViewModel& run)
{
    // Joining no databases would give an empty reply, so the empty list gets a sentence of its
    // own.
    if (run.list().databases().isEmpty())
        return QStringLiteral("The list ") + run.list().name()
            + QStringLiteral(" has no databases yet. Ask the user to add some.");
    return targetTexts(run).join(u'\n');
}

// Reads the file again instead of using the lines on show, so the reply has what is on disk now.
QCoro::Task<QString> VellamontActions::scriptAsync(const RunViewModel& run)
{
    if (!run.scriptPath())
        co_return QStringLiteral("The list has no script yet. Ask the user to open one, or use write_script.");
    // Fetched before the wait, so that nothing after it touches the view model, which may be gone
    // by then.
    const QString name = run.scriptName();
    std::optional<QString> text;
    try {
        text = co_await ScriptFile::readAsync(*run.scriptPath());
    } catch (const platform::IoError&) {
    } catch (const platform::AccessDeniedError&) {
    }
    // None means that one of the two failures above was caught. An empty file gives an empty text
    // instead and is still numbered.
    if (!text)
        co_return QStringLiteral("Could not read ") + name + u'.';
    co_return numbered(name, *text);
}

QString VellamontActions::numbered(const QString& scriptName, const QString& text)
{
    QStringList lines;
    const QList<QStringView> pieces = QStringView(text).split(u'\n');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QStringView piece = pieces[i];
        // Files with Windows line breaks leave a carriage return at the end of the piece, which
        // would otherwise end up in the reply.
        while (piece.endsWith(u'\r'))
            piece.chop(1);
        lines.append(QString::number(i + 1).rightJustified(5, u' ') + QStringLiteral("  ") + piece.toString());
    }
    return cut(QStringLiteral("Script ") + scriptName + QStringLiteral(":\n") + lines.join(u'\n'), replyLimit);
}

// Every check comes before the first setter, so a refused call leaves all four options as they
// were.
QString VellamontActions::setOptions(RunViewModel& run, const JsonValueRef& arguments)
{
    if (runGoing(run))
        return QStringLiteral("Not changed: a run is going. Wait for it first.");
    // A value that cannot be read counts as left out. With "at_a_time":"many" as the sole
    // argument, the reply asks for at least one option.
    const std::optional<bool> transaction = flag(arguments, u"transaction_per_database");
    const std::optional<bool> stop = flag(arguments, u"stop_on_first_error");
    const std::optional<int> timeout = number(arguments, u"timeout_seconds");
    const std::optional<int> atATime = number(arguments, u"at_a_time");
    if (!transaction && !stop && !timeout && !atATime)
        return QStringLiteral("Not changed: give at least one option to change.");
    if (timeout && *timeout < 0)
        return QStringLiteral("Not changed: the timeout is in seconds, 0 for no limit.");
    if (atATime && (*atATime < 1 || *atATime > 32))
        return QStringLiteral("Not changed: at a time is from 1 to 32.");
    // An option left out is set to the value it already has. The timeout and the count may be
    // unset in the view model, and then stay unset.
    run.setTransactionPerDatabase(transaction.value_or(run.transactionPerDatabase()));
    run.setStopOnFirstError(stop.value_or(run.stopOnFirstError()));
    run.setTimeoutSeconds(timeout ? std::optional<double>(*timeout) : run.timeoutSeconds());
    run.setAtATime(atATime ? std::optional<double>(*atATime) : run.atATime());
    // The reply is read back through the view model, so it tells what a run will use, clamped, and
    // not just what was asked for.
    return QStringLiteral("Changed. Now: ") + scriptLine(run);
}

// Makes a plain file name, so that the script lands in the folder itself: "../a/fix" gives
// "fix.sql". An empty name, or one ending in a slash, gives "_.sql".
QString VellamontActions::fileName(const QString& name)
{
    // Without a slash lastIndexOf() gives -1, so the part starts at 0 and is the whole name.
    QString file = name.mid(name.lastIndexOf(u'/') + 1);
    // The system's file calls take a null character as the end of the path, which would cut the
    // name short there.
    file.replace(QChar(u'\0'), u'_');
    // The ending is matched in either case, so "Fix.SQL" is kept as it is.
    if (file.size() < 4 || !file.endsWith(u".sql", Qt::CaseInsensitive))
        file += QStringLiteral(".sql");
    // A leading dot would hide the file, and ".." names the folder above.
    if (file.startsWith(u'.'))
        file.prepend(u'_');
    return file;
}

// Writes the file first and then has the view model take it as the list's script, so the view
// reads what is on disk. The list is looked at again afterwards, because the view model reports
// failures in its own state.
QCoro::Task<QString> VellamontActions::writeScriptAsync(RunViewModel& run, std::optional<QString> name,
                                                        std::optional<QString> text, QString folder)
{
    if (!name || !text || name->trimmed().isEmpty() || text->trimmed().isEmpty())
        co_return QStringLiteral("Not written: give the file's name and the script's text.");
    if (runGoing(run))
        co_return QStringLiteral("Not written: a run is going. Wait for it first.");
    const QString asked = fileName(*name);
    const QString fullFolder = QFileInfo(folder).absoluteFilePath();
    const ListScripts scripts = otherListsScripts(run);
    // A file that another list uses is left alone and the script goes to a free name. A file that
    // no other list uses, the present list's own script included, is replaced.
    const QStringList users = listsUsing(scripts, QDir(fullFolder).filePath(asked));
    const QString file = users.isEmpty() ? asked : freeFileName(scripts, QDir(fullFolder), asked);
    const QString path = QDir(fullFolder).filePath(file);
    const QString script = text->trimmed();
    try {
        // The folder has to be there before the file can be put into it; it may be missing at the
        // first script written.
        platform::AtomicFile::createFolders(fullFolder);
        // The rename replaces a symbolic link planted at the path, never the file it points to.
        platform::AtomicFile::replace(path, script.toUtf8());
    } catch (const platform::IoError& e) {
        co_return QStringLiteral("Not written: ") + e.message();
    } catch (const platform::AccessDeniedError& e) {
        co_return QStringLiteral("Not written: ") + e.message();
    }
    // The list may be closed during the wait. From here on the pointer is used instead of the
    // reference, which would then dangle.
    QPointer<RunViewModel> self(&run);
    co_await run.useScriptAsync(path);
    if (!self)
        co_return QStringLiteral("Not written: the list was closed.");
    // The run view model shows a failure in its Error only: a script it could not read shows no lines, and a list it
    // could not save keeps its old script.
    if (self->scriptLines().isEmpty() || self->list().script() != path)
        co_return QStringLiteral("Not written: ")
            + self->error().value_or(QStringLiteral("the script could not be made the list's script."));
    // Starts with wroteText(), so a later describe() can recognise the file as the assistant's.
    QString reply = wroteText(file, fullFolder) + QStringLiteral(", shown in the app. It has ")
        + RunReport::count(vellamont::ScriptSplitter::split(script).size(), u"batch"_qs, u"batches"_qs)
        + QStringLiteral(". Nothing has run.");
    // Tells the model why the file has another name than the one it asked for.
    if (!users.isEmpty())
        reply += u' ' + asked + QStringLiteral(" is the script of the ")
            + (users.size() == 1 ? QStringLiteral("list ") : QStringLiteral("lists "))
            + users.join(QStringLiteral(", ")) + QStringLiteral(", so it was left as it is.");
    co_return reply;
}

QCoro::Task<QString> VellamontActions::runScriptAsync(RunViewModel& run, std::optional<RunPlan> plan)
{
    if (!run.runCommand()->canExecute()) {
        // The command gives no reason for its refusal, so it is worked out here. With no run
        // going, a script or a database is missing; if there is a script, it must be the
        // databases. When both are missing, the script is asked for first.
        if (runGoing(run))
            co_return QStringLiteral("Not run: a run is going already.");
        if (run.scriptPath())
            co_return QStringLiteral("Not run: the list has no databases yet. Ask the user to add some.");
        co_return QStringLiteral("Not run: the list has no script yet. Use write_script, or ask the user to open one.");
    }
    // Waiting for the run gives the list time to be closed, so the view model is checked again
    // before it is read.
    QPointer<RunViewModel> self(&run);
    // A run that reached the databases shows its result; its error or message then says why some of them ran
    // nothing. Those that ran must not read as not run, or the model would run them again.
    auto shown = std::make_shared<bool>(false);
    // Connected before the run starts, so that results signalled while it is going are not missed.
    const QMetaObject::Connection watch =
        QObject::connect(&run, &RunViewModel::resultsChanged, [shown] { *shown = true; });
    // With a plan the view model runs only what the card showed, and otherwise says what changed.
    // Without one the command runs what is on show now.
    if (plan)
        co_await run.runPlannedAsync(std::move(*plan));
    else
        co_await run.runCommand()->executeAsync();
    // Nothing to disconnect here: Qt drops a connection when its sender is destroyed.
    if (!self)
        co_return QStringLiteral("Nothing ran.");
    QObject::disconnect(watch);
    // The error goes first; the message is used when there is none.
    const std::optional<QString> note = self->error() ? self->error() : self->message();
    // lastResult() may still hold an earlier run's result, so it is reported only when results
    // were signalled during this call.
    if (*shown && self->lastResult()) {
        const QString ran = cappedLines(*self->lastResult(), std::nullopt, resultLineLimit, resultsHint);
        co_return note ? *note + u'\n' + ran : ran;
    }
    if (self->error())
        co_return QStringLiteral("Not run: ") + *self->error();
    co_return self->message().value_or(QStringLiteral("Nothing ran."));
}

QString VellamontActions::results(const RunViewModel& run, const std::optional<QString>& database)
{
    const std::optional<vellamont::RunResult>& result = run.lastResult();
    if (!result)
        return QStringLiteral("Nothing has run yet. Use run_script first.");
    // An unknown name would match no lines and give an empty reply, so it is answered here.
    if (database
        && std::none_of(result->databases.begin(), result->databases.end(),
                        [&](const vellamont::DatabaseRun& run) { return sameDatabase(run, *database); }))
        return QStringLiteral("No database called ") + *database
            + QStringLiteral(" was in the run. Use list_databases to see them.");
    return cappedLines(*result, database, resultLineLimit, resultsHint);
}

// With no limit on the number of lines, all of them are written out.
QStringList VellamontActions::lines(const vellamont::RunResult& result, const std::optional<QString>& database)
{
    return lines(result, database, std::numeric_limits<qsizetype>::max()).shown;
}

// For each database it gives the outcome, the messages and then the result sets. A set with 8 rows
// at hand takes 7 lines: heading, columns and 5 rows.
VellamontActions::Lines VellamontActions::lines(const vellamont::RunResult& result,
                                                const std::optional<QString>& database, qsizetype most)
{
    // A run on thousands of databases has far more lines than are ever shown: past the most asked for, a line is
    // only counted, not written.
    Lines lines;
    // Takes a function that writes the line instead of the line itself, so the text is built only
    // while there is room. The total grows either way and lets capped() tell how many lines were
    // left out.
    const auto add = [&](const auto& write) {
        if (lines.shown.size() < most)
            lines.shown.append(write());
        ++lines.total;
    };
    for (const vellamont::DatabaseRun& run : result.databases) {
        if (database && !sameDatabase(run, *database))
            continue;
        add([&] { return targetText(run.target) + QStringLiteral(": ") + RunReport::outcome(run); });
        for (const vellamont::RunMessage& message : run.messages)
            add([&] { return QStringLiteral("  ") + RunReport::message(message); });
        for (qsizetype i = 0; i < run.resultSets.size(); ++i) {
            const vellamont::RunResultSet& set = run.resultSets[i];
            add([&] {
                // The row count is the set's total, while the note about the first rows depends on
                // the rows at hand, which are counted separately.
                QString heading = QStringLiteral("  Result ") + QString::number(i + 1) + QStringLiteral(": ")
                    + RunReport::count(set.columns.size(), u"column"_qs, u"columns"_qs) + QStringLiteral(", ")
                    + RunReport::count(set.totalRows, u"row"_qs, u"rows"_qs);
                if (set.rows.size() > rowsShown)
                    heading += QStringLiteral(", the first ") + QString::number(rowsShown) + QStringLiteral(" shown");
                return heading;
            });
            add([&] { return QStringLiteral("    ") + set.columns.join(QStringLiteral(" | ")); });
            for (qsizetype r = 0; r < std::min<qsizetype>(set.rows.size(), rowsShown); ++r) {
                add([&] {
                    QStringList cells;
                    // A missing value reads NULL, which sets it apart from an empty text.
                    for (const std::optional<QString>& cell : set.rows[r])
                        cells.append(cell.value_or(QStringLiteral("NULL")));
                    return QStringLiteral("    ") + cells.join(QStringLiteral(" | "));
                });
            }
        }
    }
    // The summary is about the whole run, so it is left out when one database was asked for.
    if (!database)
        add([&] { return RunReport::summary(result); });
    return lines;
}

QString VellamontActions::capped(const QStringList& lines, int max, const QString& hint)
{
    return capped(Lines{lines, lines.size()}, max, hint);
}

// When the total is above max, shown must hold at least max lines, as first() needs them. With 180
// lines and a max of 150, the first 150 are followed by a note of 30 more. That note comes last,
// so cut() may take it off a very long reply.
QString VellamontActions::capped(const Lines& lines, int max, const QString& hint)
{
    if (lines.total <= max)
        return cut(lines.shown.join(u'\n'), replyLimit);
    return cut(lines.shown.first(max).join(u'\n') + QStringLiteral("\n(") + QString::number(lines.total - max)
                   + QStringLiteral(" more lines are not shown; ") + hint + u')',
               replyLimit);
}

// The same max goes to both calls, so lines() writes as many lines as capped() needs and no more.
QString VellamontActions::cappedLines(const vellamont::RunResult& result, const std::optional<QString>& database,
                                      int max, const QString& hint)
{
    return capped(lines(result, database, max), max, hint);
}

// Starts in lower case, to stand inside a sentence: "the list Shops: Sales on srv1, Stock on
// srv2".
QString VellamontActions::databasesText(const RunViewModel& run)
{
    const QString head = QStringLiteral("the list ") + run.list().name();
    if (run.list().databases().isEmpty())
        return head + QStringLiteral(", with no databases yet");
    return head + QStringLiteral(": ") + targetTexts(run).join(QStringLiteral(", "));
}

QString VellamontActions::scriptLine(const RunViewModel& run)
{
    // options() gives the clamped whole numbers a run would use, not what the boxes hold as typed.
    const vellamont::RunOptions options = run.options();
    const QString part = (options.transactionPerDatabase ? QStringLiteral("one transaction per database")
                                                         : QStringLiteral("no transaction"))
        + QStringLiteral(", ")
        + (options.stopOnFirstError ? QStringLiteral("stops on the first error")
                                    : QStringLiteral("carries on after an error"))
        + QStringLiteral(", timeout ")
        + (options.timeoutSeconds == 0 ? QStringLiteral("none")
                                       : QString::number(options.timeoutSeconds) + QStringLiteral(" seconds"))
        + QStringLiteral(", ") + QString::number(options.atATime) + QStringLiteral(" at a time");
    // The options are told even without a script, as they can be set before there is one.
    if (!run.scriptPath())
        return QStringLiteral("no script yet; ") + part;
    QString line = QStringLiteral("script ") + run.scriptName() + QStringLiteral("; ") + part;
    if (run.summary())
        line += QStringLiteral("; last run: ") + *run.summary();
    return line;
}

// Put together from the lines on show, so it gives the script as the user sees it, without reading
// the file.
std::optional<QString> VellamontActions::scriptText(const RunViewModel& run)
{
    // A script that could not be read, or is not read yet, shows no lines; an empty file shows one.
    if (!run.scriptPath() || run.scriptLines().isEmpty())
        return std::nullopt;
    QString text;
    for (const ScriptLineViewModel& line : run.scriptLines()) {
        if (line.number > 1)
            text += u'\n';
        for (const SqlPiece& piece : line.line.pieces) {
            // Stops past the limit, not at it: the one character too many is what makes cut() add
            // its note. At exactly the limit the text would pass for complete.
            if (text.size() > contextScriptLimit)
                break;
            // Takes no more than is needed to pass the limit. With 5990 characters so far, at most
            // 11 more are added, which makes 6001.
            text += QStringView(piece.text).left(contextScriptLimit + 1 - text.size());
        }
        // The break above leaves just the pieces of one line; this one ends the walk over the
        // lines.
        if (text.size() > contextScriptLimit)
            break;
    }
    return QStringLiteral("Script ") + run.scriptName() + QStringLiteral(":\n") + cut(text, contextScriptLimit);
}

// Gives the same text as read_results without a database, or none before the first result.
std::optional<QString> VellamontActions::resultLines(const RunViewModel& run)
{
    if (!run.lastResult())
        return std::nullopt;
    return cappedLines(*run.lastResult(), std::nullopt, resultLineLimit, resultsHint);
}

} // namespace quarlend::app
