#pragma once

#include "vellamont/script_batch.h"

#include <QList>
#include <QStringView>

#include <optional>
#include <vector>

namespace quarlend::vellamont {

// A stretch of a text: start position and length in UTF-16 code units.
struct LineSpan {
    qsizetype start = 0;
    qsizetype length = 0;

    qsizetype end() const { return start + length; }
    bool operator==(const LineSpan&) const = default;
};

// Cuts a script into batches at its GO lines.
class ScriptSplitter {
public:
    static QList<ScriptBatch> split(QStringView script);

    // The lines of a text, split at LF; a CR right before the LF does not belong to its line.
    static std::vector<LineSpan> lines(QStringView text);

    // The separator-line test, for one line without its line break: the repeat count written on the line
    // (1 when it has none or none that is usable), or nothing when the line is no separator.
    static std::optional<int> goLine(QStringView line);

    // Appends the batch of lines first..last (0-based, inclusive) unless it is blank once masked.
    static void add(QList<ScriptBatch>& batches, QStringView script, QStringView masked,
                    const std::vector<LineSpan>& lines, qsizetype first, qsizetype last, int repeat);
};

} // namespace quarlend::vellamont
