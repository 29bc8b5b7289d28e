#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

namespace quarlend::app {

// What a piece of T-SQL is coloured as. A kind other than Plain has a style class, its name in lower case.
enum class SqlTokenKind { Plain = 0, Keyword = 1, String = 2, Comment = 3, Name = 4, Number = 5 };

// "Plain", "Keyword", ...; empty for a value that is no member.
QString sqlTokenKindName(SqlTokenKind kind);

// A run of the text, in UTF-16 code units.
struct SqlToken {
    SqlTokenKind kind = SqlTokenKind::Plain;
    int start = 0;
    int length = 0;

    bool operator==(const SqlToken&) const = default;
    QString toString() const;
};

// One piece of a display line: never empty, no line feed, no carriage return at its end.
struct SqlPiece {
    QString text;
    SqlTokenKind kind = SqlTokenKind::Plain;

    bool operator==(const SqlPiece&) const = default;
};

// One display line; no pieces is an empty line.
struct SqlLine {
    QList<SqlPiece> pieces;

    // The piece list compares by identity (the same shared list), not by content.
    bool operator==(const SqlLine& other) const;
    QString toString() const;
};

// T-SQL colouring by one forward scan of the characters: no parsing, any text, no failure. Holds no state
// but the keyword set, so it may be used from any thread.
class SqlTokens {
public:
    SqlTokens() = delete;

    // One line per line feed of the text, plus the last one.
    static QList<SqlLine> lines(QStringView text);
    // Tokens covering the text in order, neighbours of one kind merged.
    static QList<SqlToken> split(QStringView text);
    // The kind and the length of the token at the index (0 <= index < text.size()).
    static std::pair<SqlTokenKind, int> next(QStringView text, int index);
    // Just after the closing character of the quoted run opening at the index; doubled closers are escapes.
    static int closed(QStringView text, int index, QChar closing);
    // The first index at or after the index that is not part of the word.
    static int wordEnd(QStringView text, int index, bool withPoints);
    // False outside the text.
    static bool isWordCharacter(QStringView text, int index);
    static void add(QList<SqlToken>& tokens, SqlTokenKind kind, int start, int length);

    // The words coloured as keywords, in upper case.
    static const QSet<QString>& keywords();
};

} // namespace quarlend::app
