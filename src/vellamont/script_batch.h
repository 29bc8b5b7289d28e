#pragma once

#include <QString>

namespace quarlend::vellamont {

// One batch of a script: the text between two separator lines, where it starts, and how often it runs.
struct ScriptBatch {
    QString text;   // exactly as the script holds it, without the line break ending its last line
    int line = 1;   // 1-based script line on which text begins
    int repeat = 1; // at least 1

    bool operator==(const ScriptBatch&) const = default;
};

} // namespace quarlend::vellamont
