#pragma once

#include "platform/cancel.h"
#include "platform/errors.h"
#include "sql/sql_target.h"
#include "vellamont/run_options.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <optional>
#include <string>

namespace quarlend::vellamont {

// A named list of databases as a project file holds it.
struct DatabaseList {
    QString name;
    QList<sql::SqlTarget> databases;

    // The list member compares by identity (the same shared list), not by content.
    bool operator==(const DatabaseList& other) const;
    QString toString() const;
};

// A problem with a project file. The message names the file and, for a JSON problem, the line and the
// column (counted in bytes of UTF-8): "/p/a.vellamont.json line 3, column 14: not valid project JSON at $.name."
class VellamontProjectException : public platform::Error {
public:
    VellamontProjectException(const QString& path, QString problem, std::optional<qint64> line = std::nullopt,
                              std::optional<qint64> column = std::nullopt, std::exception_ptr inner = nullptr);

    // The problem alone, without the file and the position: what the application shows after a failed save.
    const QString& problem() const noexcept { return problem_; }
    std::optional<qint64> line() const noexcept { return line_; }
    std::optional<qint64> column() const noexcept { return column_; }

private:
    QString problem_;
    std::optional<qint64> line_;
    std::optional<qint64> column_;
};

// A project file (*.vellamont.json): one list of databases, the script to run on them and the run options.
//
// Files are JSON objects, read with member names in any letter case, comments and trailing commas, and
// written indented with the defaults left out. Every problem of a file is a VellamontProjectException whose
// message starts with the file's full path.
struct VellamontProject {
    QString path;                  // full path of the project file
    DatabaseList list;
    std::optional<QString> script; // full path of the script, found to exist when the file was read
    RunOptions options;

    bool operator==(const VellamontProject&) const = default;
    QString toString() const;

    // Blocking, for a worker thread. Reads the file (relative to the current directory). A missing file fails with
    // FileNotFoundError "Project file not found: <full path>"; other read failures pass through.
    static VellamontProject load(const QString& path, const platform::CancelToken& cancel);
    static QFuture<VellamontProject> loadAsync(QString path, platform::CancelToken cancel);

    // Blocking, for a worker thread. Writes only a text that parse() accepts, so a list with a duplicate
    // database, a SQL login without a user, options out of range or a missing script fails the save with a
    // VellamontProjectException and leaves an existing file as it was. The file is replaced in one step.
    // Returns the full path written.
    static QString save(const QString& path, const DatabaseList& list, const std::optional<QString>& scriptPath,
                        const RunOptions& options, const platform::CancelToken& cancel);
    static QFuture<QString> saveAsync(QString path, DatabaseList list, std::optional<QString> scriptPath,
                                      RunOptions options, platform::CancelToken cancel);

    // The project in the text, or the first problem found. path is the file's full path: it names the file in
    // problems, gives the default name and anchors a relative script path.
    static VellamontProject parse(const QString& json, const QString& path);

    // The file text, ending in one line feed.
    static QString toJson(const QString& path, const DatabaseList& list, const std::optional<QString>& scriptPath,
                          const RunOptions& options);

    // The path ending in ".vellamont.json": list.JSON gives list.vellamont.json, list.sql gives
    // list.sql.vellamont.json.
    static QString withSuffix(const QString& path);

    // The file name without ".vellamont.json", or else without its last extension.
    static QString defaultName(const QString& path);

    // The same database: server and database equal once trimmed, ignoring letter case. Sign-in, trust and user
    // name do not count.
    static bool same(const sql::SqlTarget& a, const sql::SqlTarget& b);

    // What same compares, as one key for a hash set: equal keys are the same database.
    static std::u32string sameKey(const sql::SqlTarget& target);
};

} // namespace quarlend::vellamont
