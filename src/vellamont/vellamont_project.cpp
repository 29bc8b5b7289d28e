#include "vellamont/vellamont_project.h"

#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/record_text.h"
#include "platform/text_file.h"
#include "platform/thread_pool.h"

#include <QDir>
#include <QFileInfo>

#include <string>
#include <unordered_set>

namespace quarlend::vellamont {

using platform::JsonValueRef;
using sql::SqlSignIn;
using sql::SqlTarget;

namespace {

const QString projectSuffix = QStringLiteral(".vellamont.json");
const QString jsonSuffix = QStringLiteral(".json");
constexpr auto anyCase = Qt::CaseInsensitive;
constexpr int maxAtATime = 32;
constexpr int excerptLength = 40;

// A database entry as written in the file; none for a member that is missing or null.
struct DatabaseEntry {
    std::optional<QString> server;
    std::optional<QString> database;
    std::optional<QString> signIn;
    std::optional<QString> user;
    std::optional<bool> trustServerCertificate;
};

// The file's members as written; read before anything is checked, so a JSON problem always comes first.
struct ProjectFile {
    std::optional<QString> name;
    std::optional<QList<std::optional<DatabaseEntry>>> databases;
    std::optional<QString> script;
    std::optional<bool> stopOnFirstError;
    std::optional<bool> transactionPerDatabase;
    std::optional<qint32> timeoutSeconds;
    std::optional<qint32> atATime;
    std::optional<qint32> maxRows;
};

QString fullPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The folder part of the path, or the current directory when the path has none.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QDir::currentPath();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString absoluteAgainst(const QString& folder, const QString& path)
{
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

DatabaseEntry readDatabase(const JsonValueRef& value)
{
    value.requireObject("Quarlend.Vellamont.ProjectDatabase");
    DatabaseEntry entry;
    // Members in file order, so that the first wrong value is the one reported; a later duplicate wins.
    for (const JsonValueRef& m : value.members()) {
        if (m.hasName("server", anyCase))
            entry.server = m.nullableString();
        else if (m.hasName("database", anyCase))
            entry.database = m.nullableString();
        else if (m.hasName("signIn", anyCase))
            entry.signIn = m.nullableString();
        else if (m.hasName("user", anyCase))
            entry.user = m.nullableString();
        else if (m.hasName("trustServerCertificate", anyCase))
            entry.trustServerCertificate = m.nullableBoolean();
    }
    return entry;
}

std::optional<QList<std::optional<DatabaseEntry>>> readDatabases(const JsonValueRef& value)
{
    if (value.isNull())
        return std::nullopt;
    value.requireArray("System.Collections.Generic.List`1[Quarlend.Vellamont.ProjectDatabase]");
    QList<std::optional<DatabaseEntry>> entries;
    for (const JsonValueRef& item : value.items())
        entries.append(item.isNull() ? std::nullopt : std::optional(readDatabase(item)));
    return entries;
}

// None for the JSON literal null.
std::optional<ProjectFile> readProject(const JsonValueRef& root)
{
    if (root.isNull())
        return std::nullopt;
    root.requireObject("Quarlend.Vellamont.ProjectFile");
    ProjectFile file;
    for (const JsonValueRef& m : root.members()) {
        if (m.hasName("name", anyCase))
            file.name = m.nullableString();
        else if (m.hasName("databases", anyCase))
            file.databases = readDatabases(m);
        else if (m.hasName("script", anyCase))
            file.script = m.nullableString();
        else if (m.hasName("stopOnFirstError", anyCase))
            file.stopOnFirstError = m.nullableBoolean();
        else if (m.hasName("transactionPerDatabase", anyCase))
            file.transactionPerDatabase = m.nullableBoolean();
        else if (m.hasName("timeoutSeconds", anyCase))
            file.timeoutSeconds = m.nullableInt32();
        else if (m.hasName("atATime", anyCase))
            file.atATime = m.nullableInt32();
        else if (m.hasName("maxRows", anyCase))
            file.maxRows = m.nullableInt32();
    }
    return file;
}

// What the text starts with, for a file that is no JSON at all. A surrogate pair is never cut in half.
QString excerptOf(const QString& json)
{
    QString text = json;
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    text = text.mid(start);
    const qsizetype lineFeed = text.indexOf(u'\n');
    if (lineFeed >= 0)
        text.truncate(lineFeed);
    text = text.trimmed();
    if (text.size() > excerptLength)
        text.truncate(text[excerptLength - 1].isHighSurrogate() ? excerptLength - 1 : excerptLength);
    return text;
}

std::optional<ProjectFile> readJson(const QString& json, const QString& path)
{
    try {
        platform::JsonParseOptions options;
        options.allowComments = true;
        options.allowTrailingCommas = true;
        return readProject(platform::JsonDocument::parse(json, options).root());
    } catch (const platform::JsonError& e) {
        // Stopped at the very first byte: the text is no JSON at all, so say what it starts with instead.
        if (e.line() == 1 && e.bytePositionInLine() == 1) {
            const QString problem = u"a project file is JSON that starts with {, but this one starts with \""_qs
                                    + excerptOf(json) + u"\"."_qs;
            throw VellamontProjectException(path, problem, 1, 1, std::current_exception());
        }
        const QString where = e.path().isEmpty() ? QStringLiteral("the start of the file") : e.path();
        throw VellamontProjectException(path, u"not valid project JSON at "_qs + where + u'.', e.line(),
                                        e.bytePositionInLine(), std::current_exception());
    }
}

bool isBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

SqlTarget toTarget(const DatabaseEntry& entry, const QString& path)
{
    if (isBlank(entry.server) || isBlank(entry.database))
        throw VellamontProjectException(path, QStringLiteral("each database needs a \"server\" and a \"database\"."));
    SqlTarget target;
    target.server = entry.server->trimmed();
    target.database = entry.database->trimmed();

    const QString signIn = entry.signIn.value_or(QStringLiteral("entra")).trimmed().toLower();
    if (signIn == u"entra"_qs)
        target.signIn = SqlSignIn::Entra;
    else if (signIn == u"windows"_qs)
        target.signIn = SqlSignIn::Windows;
    else if (signIn == u"sql"_qs)
        target.signIn = SqlSignIn::SqlLogin;
    else
        throw VellamontProjectException(path,
                                        u"signIn for "_qs + target.database + u" must be entra, windows or sql."_qs);

    if (target.signIn == SqlSignIn::SqlLogin) {
        if (isBlank(entry.user)) {
            throw VellamontProjectException(path, target.database
                + u" signs in with sql, so it needs a \"user\". The password is never kept in a project file."_qs);
        }
        target.userName = entry.user->trimmed();
    }
    target.trustServerCertificate = entry.trustServerCertificate.value_or(false);
    return target;
}

// The text as QString::compare(..., Qt::CaseInsensitive) sees it: each UTF-16 unit folded on its own, a low
// surrogate after a high one standing for the folded character of the pair. Equal keys are equal texts.
void appendFolded(std::u32string& key, QStringView text)
{
    char16_t last = 0;
    for (const QChar c : text) {
        char32_t ucs4 = c.unicode();
        if (c.isLowSurrogate() && QChar::isHighSurrogate(last))
            ucs4 = QChar::surrogateToUcs4(last, c.unicode());
        last = c.unicode();
        key += QChar::toCaseFolded(ucs4);
    }
}

RunOptions toOptions(const ProjectFile& file, const QString& path)
{
    RunOptions options;
    options.stopOnFirstError = file.stopOnFirstError.value_or(false);
    options.transactionPerDatabase = file.transactionPerDatabase.value_or(false);
    options.timeoutSeconds = file.timeoutSeconds.value_or(0);
    options.atATime = file.atATime.value_or(4);
    options.maxRows = file.maxRows.value_or(1000);
    if (options.timeoutSeconds < 0) {
        throw VellamontProjectException(
            path, QStringLiteral("timeoutSeconds can not be less than 0. Use 0 to wait for each batch."));
    }
    if (options.atATime < 1 || options.atATime > maxAtATime)
        throw VellamontProjectException(path, QStringLiteral("atATime must be from 1 to %1.").arg(maxAtATime));
    if (options.maxRows < 1)
        throw VellamontProjectException(path, QStringLiteral("maxRows must be 1 or more."));
    return options;
}

std::optional<QString> toScript(const std::optional<QString>& value, const QString& path)
{
    if (isBlank(value))
        return std::nullopt;
    const QString trimmed = value->trimmed();
    const QString absolute = absoluteAgainst(folderOf(path), trimmed);
    if (!QFileInfo(absolute).isFile())
        throw VellamontProjectException(path, u"the script "_qs + trimmed + u" is not there."_qs);
    return absolute;
}

QString signInValue(SqlSignIn signIn)
{
    switch (signIn) {
    case SqlSignIn::Windows:
        return QStringLiteral("windows");
    case SqlSignIn::SqlLogin:
        return QStringLiteral("sql");
    case SqlSignIn::Entra:
        break;
    }
    return QStringLiteral("entra");
}

// The script as the file keeps it: relative to the project's folder when the script is inside that folder,
// else absolute. Names are always separated by "/" here; a backslash is part of a file name and is kept, so
// the path reads back as the same file.
std::optional<QString> scriptForFile(const QString& projectPath, const std::optional<QString>& scriptPath)
{
    if (isBlank(scriptPath))
        return std::nullopt;
    const QString folder = absoluteAgainst(QDir::currentPath(), folderOf(projectPath));
    const QString absolute = absoluteAgainst(folder, *scriptPath);
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    if (!absolute.startsWith(prefix))
        return absolute;
    const QString relative = absolute.mid(prefix.size());
    if (relative.startsWith(u".."_qs))
        return absolute;
    return relative;
}

void writeDatabase(platform::JsonWriter& writer, const SqlTarget& target)
{
    writer.writeStartObject();
    writer.writeString("server", target.server);
    writer.writeString("database", target.database);
    writer.writeString("signIn", signInValue(target.signIn));
    if (target.signIn == SqlSignIn::SqlLogin && target.userName)
        writer.writeString("user", *target.userName);
    if (target.trustServerCertificate)
        writer.writeBoolean("trustServerCertificate", true);
    writer.writeEndObject();
}

void writeOptions(platform::JsonWriter& writer, const RunOptions& options)
{
    const RunOptions defaults;
    if (options.stopOnFirstError)
        writer.writeBoolean("stopOnFirstError", true);
    if (options.transactionPerDatabase)
        writer.writeBoolean("transactionPerDatabase", true);
    if (options.timeoutSeconds != defaults.timeoutSeconds)
        writer.writeNumber("timeoutSeconds", options.timeoutSeconds);
    if (options.atATime != defaults.atATime)
        writer.writeNumber("atATime", options.atATime);
    if (options.maxRows != defaults.maxRows)
        writer.writeNumber("maxRows", options.maxRows);
}

QString positionText(std::optional<qint64> line, std::optional<qint64> column)
{
    if (!line)
        return {};
    return QStringLiteral(" line %1, column %2").arg(*line).arg(column.value_or(0));
}

} // namespace

bool DatabaseList::operator==(const DatabaseList& other) const
{
    return name == other.name && databases.isSharedWith(other.databases);
}

QString DatabaseList::toString() const
{
    return platform::RecordText("DatabaseList")
        .field("Name", name)
        .list("Databases", "Quarlend.Sql.SqlTarget")
        .toString();
}

VellamontProjectException::VellamontProjectException(const QString& path, QString problem,
                                                     std::optional<qint64> line, std::optional<qint64> column,
                                                     std::exception_ptr inner)
    : Error(path + positionText(line, column) + u": "_qs + problem, std::move(inner)), problem_(std::move(problem)),
      line_(line), column_(column)
{
}

QString VellamontProject::toString() const
{
    return platform::RecordText("VellamontProject")
        .field("Path", path)
        .field("List", list)
        .field("Script", script)
        .field("Options", options)
        .toString();
}

VellamontProject VellamontProject::parse(const QString& json, const QString& path)
{
    if (json.trimmed().isEmpty()) {
        throw VellamontProjectException(
            path, QStringLiteral("the file is empty. A project file is JSON that starts with {."), 1, 1);
    }
    const std::optional<ProjectFile> file = readJson(json, path);
    const bool anyDatabase = file && file->databases
        && std::any_of(file->databases->begin(), file->databases->end(), [](const auto& e) { return e.has_value(); });
    if (!anyDatabase) {
        throw VellamontProjectException(path, QStringLiteral("give the \"databases\" to run the script on, "
                                                             "each with its \"server\" and \"database\"."));
    }
    QList<SqlTarget> targets;
    std::unordered_set<std::u32string> seen;
    for (const std::optional<DatabaseEntry>& entry : *file->databases) {
        if (!entry)
            continue;
        SqlTarget target = toTarget(*entry, path);
        if (!seen.insert(sameKey(target)).second) {
            throw VellamontProjectException(
                path, target.database + u" on "_qs + target.server + u" is in the list twice."_qs);
        }
        targets.append(std::move(target));
    }
    const RunOptions options = toOptions(*file, path);
    std::optional<QString> script = toScript(file->script, path);
    const QString name = isBlank(file->name) ? defaultName(path) : file->name->trimmed();
    return {path, {name, targets}, std::move(script), options};
}

QString VellamontProject::toJson(const QString& path, const DatabaseList& list,
                                 const std::optional<QString>& scriptPath, const RunOptions& options)
{
    platform::JsonWriter writer;
    writer.writeStartObject();
    writer.writeString("name", list.name);
    writer.writeStartArray("databases");
    for (const SqlTarget& target : list.databases)
        writeDatabase(writer, target);
    writer.writeEndArray();
    if (const std::optional<QString> script = scriptForFile(path, scriptPath))
        writer.writeString("script", *script);
    writeOptions(writer, options);
    writer.writeEndObject();
    return QString::fromUtf8(writer.toUtf8()) + u'\n';
}

VellamontProject VellamontProject::load(const QString& path, const platform::CancelToken& cancel)
{
    const QString full = fullPath(path);
    cancel.throwIfCancelled();
    if (!QFileInfo(full).isFile())
        throw platform::FileNotFoundError(u"Project file not found: "_qs + full, full);
    const QString text = platform::readTextFile(full);
    cancel.throwIfCancelled();
    return parse(text, full);
}

QFuture<VellamontProject> VellamontProject::loadAsync(QString path, platform::CancelToken cancel)
{
    // The current directory is read on the caller's thread.
    path = fullPath(path);
    return platform::onThreadPool<VellamontProject>(
        [path = std::move(path), cancel = std::move(cancel)] { return load(path, cancel); });
}

QString VellamontProject::save(const QString& path, const DatabaseList& list, const std::optional<QString>& scriptPath,
                               const RunOptions& options, const platform::CancelToken& cancel)
{
    const QString full = fullPath(path);
    const QString text = toJson(full, list, scriptPath, options);
    parse(text, full);
    cancel.throwIfCancelled();
    platform::AtomicFile::replace(full, text.toUtf8());
    return full;
}

QFuture<QString> VellamontProject::saveAsync(QString path, DatabaseList list, std::optional<QString> scriptPath,
                                             RunOptions options, platform::CancelToken cancel)
{
    path = fullPath(path);
    return platform::onThreadPool<QString>([path = std::move(path), list = std::move(list),
                                            scriptPath = std::move(scriptPath), options, cancel = std::move(cancel)] {
        return save(path, list, scriptPath, options, cancel);
    });
}

QString VellamontProject::withSuffix(const QString& path)
{
    if (path.endsWith(projectSuffix, anyCase))
        return path;
    const bool json = path.size() > jsonSuffix.size() && path.endsWith(jsonSuffix, anyCase);
    return (json ? path.chopped(jsonSuffix.size()) : path) + projectSuffix;
}

QString VellamontProject::defaultName(const QString& path)
{
    const QString fileName = path.mid(path.lastIndexOf(u'/') + 1);
    if (fileName.endsWith(projectSuffix, anyCase))
        return fileName.chopped(projectSuffix.size());
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

bool VellamontProject::same(const SqlTarget& a, const SqlTarget& b)
{
    return sameKey(a) == sameKey(b);
}

std::u32string VellamontProject::sameKey(const SqlTarget& target)
{
    constexpr char32_t separator = 0x110000; // beyond Unicode, so no text holds it
    std::u32string key;
    appendFolded(key, QStringView(target.server).trimmed());
    key += separator;
    appendFolded(key, QStringView(target.database).trimmed());
    return key;
}

} // namespace quarlend::vellamont
