#pragma once

#include "vellamont/run_result.h"

#include <QString>
#include <QStringList>

namespace quarlend::vellamont {

// The short English sentences a user reads about a run. Pure functions, no markup.
class RunReport {
public:
    RunReport() = delete;

    // "1 batch", "0 rows", "1,234 rows": invariant thousands separators, singular only for exactly 1.
    static QString count(qint64 count, const QString& singular, const QString& plural);
    // Milliseconds as seconds with one decimal and " s": "0.0 s", "1.5 s" (a half rounds away from zero).
    static QString seconds(qint64 milliseconds);
    // One line on how a database's run ended.
    static QString outcome(const DatabaseRun& run);
    // One line of a message: its lines trimmed and joined; errors with their line and number.
    static QString message(const RunMessage& message);
    // One sentence on the whole run.
    static QString summary(const RunResult& result);
    // The confirmation question before running a script that may change data.
    static QString question(const QStringList& names, int databases);
};

} // namespace quarlend::vellamont
