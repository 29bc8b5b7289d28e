#pragma once

#include <QString>
#include <QStringView>

namespace quarlend::vellamont {

// Finds comments and quoted runs (string literals, quoted identifiers, bracketed names) in T-SQL text,
// so that text tests can ignore what stands inside them. Positions count UTF-16 code units.
class SqlCode {
public:
    // Same length as text; every character of a comment or quoted run becomes a space, except CR and LF.
    static QString mask(QStringView text);
    // Position just past the comment or quoted run that begins at pos, or pos when none begins there.
    static qsizetype quotedEnd(QStringView text, qsizetype pos);
    // Position just past the (nested) block comment whose "/*" is at pos, or the text's length when unclosed.
    static qsizetype commentEnd(QStringView text, qsizetype pos);
    // Position just past the run opened at pos and ended by closer (doubled closers are escapes),
    // or the text's length when unclosed.
    static qsizetype closed(QStringView text, qsizetype pos, QChar closer);
};

// White space as the scripts' rules count it: Unicode space, line and paragraph separators,
// U+0009 to U+000D and U+0085.
bool isSqlWhiteSpace(char16_t c);

} // namespace quarlend::vellamont
