#pragma once

#include <QList>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace quarlend::vellamont {

// Names the statements of a script that may change data or objects, from the text alone.
class ScriptChanges {
public:
    // The reported names, each once, in the order they are first met.
    static QStringList find(QStringView script);

    // Whether the INTO at index belongs to an INSERT, a MERGE or an OUTPUT clause rather than making a table.
    static bool intoBelongsTo(const std::vector<QStringView>& words, qsizetype index);

    // The T-SQL words of a text, left to right: a letter, _, @ or # followed by letters, numbers, _, @, # or $.
    static std::vector<QStringView> words(QStringView text);
};

} // namespace quarlend::vellamont
