#pragma once

#include "platform/cancel.h"
#include "vellamont/run_result.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quarlend::vellamont {

// Writes the result sets of a finished run as CSV files into a folder. The n-th result set of every database
// that has one goes into "result-<n>.csv" (with Server and Database columns in front) when all of them have the
// same columns, and otherwise into one "result-<n>-<server>-<database>.csv" per database.
// Files are UTF-8 with a byte-order mark and CR LF line ends, which spreadsheet programs read as intended.
class RunCsv {
public:
    RunCsv() = delete;

    struct File {
        QString name;
        QString text; // the whole file, without the byte-order mark

        bool operator==(const File&) const = default;
    };

    // Blocking, for a worker thread: creates the folder (relative to the current directory) with any missing
    // parents, then writes each file in order, replacing an existing file of that name in one step. Returns
    // the full path of every file written. Write failures pass through (AccessDeniedError, IoError); a cancel
    // stops before the next file with OperationCancelledError, and files written before stay.
    static QStringList write(const QString& folder, const RunResult& result, const platform::CancelToken& cancel);

    // write() on the global thread pool.
    static QFuture<QStringList> writeAsync(QString folder, RunResult result, platform::CancelToken cancel);

    // Every file of the result, in the order they are written. When two per-database files of one position would
    // get the same name (ignoring letter case), the later ones get "-2", "-3", ... before ".csv" so none is lost.
    static QList<File> files(const RunResult& result);

    // A file that holds only the first rows of one of its result sets, as the run kept them.
    struct Capped {
        QString name;
        int keptRows = 0;

        bool operator==(const Capped&) const = default;
    };

    // The files of files() that hold a result set of which the run kept only its first rows, in the same order.
    static QList<Capped> capped(const RunResult& result);

    // The text of one file: the header line, then one line per row, each ending in CR LF.
    static QString write(const QStringList& header, const QList<RunRow>& rows);

    // One field: quoted, with inner quotes doubled, only when it holds a comma, a quote, a CR or a LF.
    // None (SQL NULL) is an empty field.
    static QString field(const std::optional<QString>& text);

    // The text with each of NUL \ / : * ? " < > | replaced by "_"; nothing else changes.
    static QString safeName(const QString& text);

    // The bytes of a file: byte-order mark, then UTF-8, a lone surrogate becoming U+FFFD.
    static QByteArray encode(const QString& text);
};

} // namespace quarlend::vellamont
