#pragma once

#include <QFuture>
#include <QString>

#include <optional>

namespace quarlend::app {

// A script file on disk. Only a regular file is a script: a named pipe would block the reader until someone
// writes to it, a device may never end, and a folder has no text.
class ScriptFile {
public:
    ScriptFile() = delete;

    // Why the path is no regular file: "'/x/y.sql' is a folder, not a regular file." or "'/x/y.sql' does not
    // exist."; none for a regular file (a link to one included).
    static std::optional<QString> problem(const QString& path);

    // Blocking, for a worker thread: the whole file as text, UTF-8 unless a byte-order mark names another
    // Unicode encoding. Throws IoError for anything that is no regular file and when reading fails,
    // AccessDeniedError without permission.
    static QString read(const QString& path);

    // read() on the global thread pool.
    static QFuture<QString> readAsync(QString path);
};

} // namespace quarlend::app
