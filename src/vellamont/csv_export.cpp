#include "vellamont/csv_export.h"

#include "platform/atomic_file.h"
#include "platform/thread_pool.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace quarlend::vellamont {

namespace {

const QString lineEnd = QStringLiteral("\r\n");
const QString csvSuffix = QStringLiteral(".csv");

// One database's result set at one position.
struct Entry {
    const sql::SqlTarget* target;
    const RunResultSet* set;
};

int positionCount(const RunResult& result)
{
    qsizetype count = 0;
    for (const DatabaseRun& run : result.databases)
        count = std::max(count, run.resultSets.size());
    return int(count);
}

QList<Entry> entriesAt(const RunResult& result, int index)
{
    QList<Entry> entries;
    for (const DatabaseRun& run : result.databases) {
        if (index < run.resultSets.size())
            entries.append({&run.target, &run.resultSets[index]});
    }
    return entries;
}

bool sameColumns(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].compare(b[i], Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

bool allSameColumns(const QList<Entry>& entries)
{
    return std::all_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return sameColumns(e.set->columns, entries.first().set->columns); });
}

// One file to be written: its name and the result sets it holds, before any text is made.
struct Planned {
    QString name;
    QList<Entry> entries;
    bool combined = false;
};

Planned combinedFile(int n, const QList<Entry>& entries)
{
    return {QStringLiteral("result-%1.csv").arg(n), entries, true};
}

Planned databaseFile(int n, const Entry& e)
{
    const QString name = QStringLiteral("result-%1-%2-%3.csv")
                             .arg(QString::number(n), RunCsv::safeName(e.target->server),
                                  RunCsv::safeName(e.target->database));
    return {name, {e}, false};
}

QString textOf(const Planned& file)
{
    const RunResultSet& first = *file.entries.first().set;
    if (!file.combined)
        return RunCsv::write(first.columns, first.rows);
    const QStringList header = QStringList{QStringLiteral("Server"), QStringLiteral("Database")} + first.columns;
    QList<RunRow> rows;
    for (const Entry& e : file.entries) {
        for (const RunRow& row : e.set->rows)
            rows.append(RunRow{e.target->server, e.target->database} + row);
    }
    return RunCsv::write(header, rows);
}

// Two files of one name would leave only the later one, also on file systems that ignore letter case: a name
// already taken gets "-2", "-3", ... before ".csv", skipping every name another file has.
void keepNamesApart(QList<Planned>& files)
{
    QSet<QString> taken;
    for (const Planned& file : files)
        taken.insert(file.name.toCaseFolded());
    QSet<QString> given;
    for (Planned& file : files) {
        if (given.contains(file.name.toCaseFolded())) {
            const QString stem = file.name.chopped(csvSuffix.size());
            QString name;
            for (int i = 2; name.isEmpty() || taken.contains(name.toCaseFolded()); ++i)
                name = stem + u'-' + QString::number(i) + csvSuffix;
            file.name = name;
            taken.insert(name.toCaseFolded());
        }
        given.insert(file.name.toCaseFolded());
    }
}

QList<Planned> plan(const RunResult& result)
{
    QList<Planned> files;
    const int count = positionCount(result);
    for (int n = 1; n <= count; ++n) {
        const QList<Entry> entries = entriesAt(result, n - 1);
        if (allSameColumns(entries)) {
            files.append(combinedFile(n, entries));
            continue;
        }
        for (const Entry& e : entries)
            files.append(databaseFile(n, e));
    }
    keepNamesApart(files);
    return files;
}

} // namespace

QList<RunCsv::File> RunCsv::files(const RunResult& result)
{
    QList<File> files;
    for (const Planned& file : plan(result))
        files.append({file.name, textOf(file)});
    return files;
}

QList<RunCsv::Capped> RunCsv::capped(const RunResult& result)
{
    QList<Capped> capped;
    for (const Planned& file : plan(result)) {
        for (const Entry& e : file.entries) {
            if (e.set->capped()) {
                capped.append({file.name, int(e.set->rows.size())});
                break;
            }
        }
    }
    return capped;
}

QString RunCsv::write(const QStringList& header, const QList<RunRow>& rows)
{
    QString text;
    const auto appendLine = [&](const RunRow& fields) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                text += u',';
            text += field(fields[i]);
        }
        text += lineEnd;
    };
    appendLine(RunRow(header));
    for (const RunRow& row : rows)
        appendLine(row);
    return text;
}

QString RunCsv::field(const std::optional<QString>& text)
{
    if (!text)
        return {};
    const bool quoted = std::any_of(text->begin(), text->end(), [](QChar c) {
        return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
    });
    if (!quoted)
        return *text;
    QString inner = *text;
    return u'"' + inner.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString RunCsv::safeName(const QString& text)
{
    static const QString unsafe = QStringLiteral("\\/:*?\"<>|");
    QString name = text;
    for (QChar& c : name) {
        if (c.unicode() == 0 || unsafe.contains(c))
            c = u'_';
    }
    return name;
}

QByteArray RunCsv::encode(const QString& text)
{
    // Qt writes a lone surrogate as "?"; the replacement character shows that something was there.
    QString sound = text;
    for (qsizetype i = 0; i < sound.size(); ++i) {
        const QChar c = sound[i];
        if (c.isHighSurrogate() && i + 1 < sound.size() && sound[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            sound[i] = QChar::ReplacementCharacter;
    }
    return QByteArray("\xEF\xBB\xBF") + sound.toUtf8();
}

QStringList RunCsv::write(const QString& folder, const RunResult& result, const platform::CancelToken& cancel)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    platform::AtomicFile::createFolders(absolute);
    QStringList written;
    for (const File& file : files(result)) {
        const QString path = QDir(absolute).filePath(file.name);
        cancel.throwIfCancelled();
        platform::AtomicFile::replace(path, encode(file.text));
        written.append(path);
    }
    return written;
}

QFuture<QStringList> RunCsv::writeAsync(QString folder, RunResult result, platform::CancelToken cancel)
{
    // The current directory is read now, on the caller's thread, as the caller expects.
    folder = QFileInfo(folder).absoluteFilePath();
    return platform::onThreadPool<QStringList>(
        [folder = std::move(folder), result = std::move(result), cancel = std::move(cancel)] {
            return write(folder, result, cancel);
        });
}

} // namespace quarlend::vellamont
