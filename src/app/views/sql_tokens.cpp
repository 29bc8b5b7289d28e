/*
 * Cuts SQL text into coloured runs for display. split() walks forward from index 0, asks next()
 * for the kind and length of the run there and hands it to add(), which merges it with a touching
 * neighbour of the same kind. lines() takes those runs and cuts them again at line feeds, so a
 * comment or string over several lines keeps its kind on each of them. The walk ends because
 * next() returns a length of at least 1 for an index inside the text.
 */
#include "app/views/sql_tokens.h"

#include "platform/record_text.h"

namespace quarlend::app {

namespace {

// Entries must be in upper case: isKeyword folds the word to upper case before the lookup, so a
// lower-case entry would never match.
QSet<QString> buildKeywords()
{
    // Statements and clauses, SET options, data types.
    const char* const words[] = {
        "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "AND", "AS", "ASC", "AUTHORIZATION", "BEGIN", "BY", "CASCADE",
        "CAST", "CHECK", "CLUSTERED", "COLLATE", "COLUMN", "COMMIT", "CONSTRAINT", "CONVERT", "CREATE", "DECLARE",
        "DEFAULT", "DELETE", "DENY", "DESC", "DISABLE", "DROP", "ELSE", "ENABLE", "END", "EXEC", "EXECUTE",
        "EXISTS", "FOR", "FOREIGN", "FROM", "FUNCTION", "GENERATED", "GO", "GRANT", "HIDDEN", "IDENTITY", "IF",
        "INCLUDE", "INDEX", "INSERT", "INSTEAD", "INTO", "IS", "JOIN", "KEY", "MASKED", "MEMBER", "NOCHECK",
        "NONCLUSTERED", "NOT", "NULL", "OF", "OFF", "ON", "OR", "PERIOD", "PERSISTED", "PRIMARY", "PROC",
        "PROCEDURE", "REFERENCES", "RETURN", "RETURNS", "REVOKE", "ROLE", "ROLLBACK", "ROW", "ROWGUIDCOL",
        "SCHEMA", "SCHEMABINDING", "SELECT", "SEQUENCE", "SET", "SYNONYM", "SYSTEM_TIME", "SYSTEM_VERSIONING",
        "TABLE", "THEN", "TO", "TRANSACTION", "TRIGGER", "TYPE", "UNIQUE", "UPDATE", "USER", "VALUES", "VIEW",
        "WHEN", "WHERE", "WITH",
        "ANSI_NULLS", "ANSI_PADDING", "ANSI_WARNINGS", "ARITHABORT", "CONCAT_NULL_YIELDS_NULL", "IDENTITY_INSERT",
        "NOCOUNT", "NOEXEC", "NUMERIC_ROUNDABORT", "QUOTED_IDENTIFIER", "XACT_ABORT",
        "BIGINT", "BINARY", "BIT", "CHAR", "DATE", "DATETIME", "DATETIME2", "DATETIMEOFFSET", "DECIMAL", "FLOAT",
        "GEOGRAPHY", "GEOMETRY", "HIERARCHYID", "IMAGE", "INT", "MONEY", "NCHAR", "NTEXT", "NUMERIC", "NVARCHAR",
        "REAL", "SMALLDATETIME", "SMALLINT", "SMALLMONEY", "SQL_VARIANT", "TEXT", "TIME", "TINYINT",
        "UNIQUEIDENTIFIER", "VARBINARY", "VARCHAR", "XML",
    };
    QSet<QString> set;
    for (const char* word : words)
        set.insert(QString::fromLatin1(word));
    return set;
}

bool isKeyword(QStringView word)
{
    // The second test takes in system names without listing them: @@ROWCOUNT is a keyword, while
    // the variable @id, with one @, stays Plain.
    return SqlTokens::keywords().contains(word.toString().toUpper())
        || (word.size() >= 2 && word.startsWith(u"@@"));
}

} // namespace

QString sqlTokenKindName(SqlTokenKind kind)
{
    switch (kind) {
    case SqlTokenKind::Plain:
        return QStringLiteral("Plain");
    case SqlTokenKind::Keyword:
        return QStringLiteral("Keyword");
    case SqlTokenKind::String:
        return QStringLiteral("String");
    case SqlTokenKind::Comment:
        return QStringLiteral("Comment");
    case SqlTokenKind::Name:
        return QStringLiteral("Name");
    case SqlTokenKind::Number:
        return QStringLiteral("Number");
    }
    return {};
}

QString SqlToken::toString() const
{
    return platform::RecordText("SqlToken")
        .enumField("Kind", int(kind), sqlTokenKindName(kind))
        .field("Start", start)
        .field("Length", length)
        .toString();
}

bool SqlLine::operator==(const SqlLine& other) const
{
    // A copied line equals its source until one of the lists is modified and detaches; two
    // non-empty lists built separately differ even with the same pieces.
    return pieces.isSharedWith(other.pieces);
}

QString SqlLine::toString() const
{
    return platform::RecordText("SqlLine")
        .list("Pieces", "System.ValueTuple`2[System.String,QuarlendSqlVellamont.Views.SqlTokenKind]")
        .toString();
}

const QSet<QString>& SqlTokens::keywords()
{
    // The local static is built on the first call, and the language makes that safe when several
    // threads arrive together; afterwards the set is only read.
    static const QSet<QString> set = buildKeywords();
    return set;
}

bool SqlTokens::isWordCharacter(QStringView text, int index)
{
    // next() relies on this when it looks at index - 1 at the start of the text.
    if (index < 0 || index >= text.size())
        return false;
    const QChar c = text[index];
    switch (c.category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return c == u'_' || c == u'@' || c == u'#';
    }
}

int SqlTokens::wordEnd(QStringView text, int index, bool withPoints)
{
    // With withPoints, 10.25 is one run of five characters. Letters count too, so 0xFF and 1e5
    // also stay whole.
    while (index < text.size() && (isWordCharacter(text, index) || (withPoints && text[index] == u'.')))
        ++index;
    return index;
}

int SqlTokens::closed(QStringView text, int index, QChar closing)
{
    const int size = int(text.size());
    // Starts behind the opener, which for a string is the same character as the closer and would
    // otherwise end the run at once.
    for (int i = index + 1; i < size; ++i) {
        if (text[i] != closing)
            continue;
        // For 'it''s' the quote at 3 is followed by another at 4, so both are passed over; the
        // quote at 6 is the last character, and the result is 7.
        if (i + 1 >= size || text[i + 1] != closing)
            return i + 1;
        ++i; // an escaped closer
    }
    // A run that is never closed takes the rest of the text.
    return size;
}

std::pair<SqlTokenKind, int> SqlTokens::next(QStringView text, int index)
{
    const int size = int(text.size());
    const QChar c = text[index];
    const QChar after = index + 1 < size ? text[index + 1] : QChar();
    if (c == u'-' && after == u'-') {
        // The line feed stays outside the comment and becomes Plain. SqlHighlighter depends on
        // that: its last token is then Plain, and the comment does not run on into the next block.
        const qsizetype lineFeed = text.indexOf(u'\n', index);
        return {SqlTokenKind::Comment, int(lineFeed < 0 ? size : lineFeed) - index};
    }
    if (c == u'/' && after == u'*') {
        const qsizetype close = text.indexOf(u"*/", index + 2);
        return {SqlTokenKind::Comment, int(close < 0 ? size : close + 2) - index};
    }
    if (c == u'\'')
        return {SqlTokenKind::String, closed(text, index, u'\'') - index};
    // The quote at index + 1 is the opener, but the length counts from the N: N'ab' is one run of
    // 5. The look back keeps an N that ends a longer word from counting as a prefix.
    if ((c == u'N' || c == u'n') && after == u'\'' && !isWordCharacter(text, index - 1))
        return {SqlTokenKind::String, closed(text, index + 1, u'\'') - index};
    // A doubled bracket is part of the name, so [a]]b] is a single run of 6.
    if (c == u'[')
        return {SqlTokenKind::Name, closed(text, index, u']') - index};
    // A digit behind a word character belongs to that word, as in t1.
    if (c >= u'0' && c <= u'9' && !isWordCharacter(text, index - 1))
        return {SqlTokenKind::Number, wordEnd(text, index, true) - index};
    // Spaces, points and operators go one at a time, and add() joins them again.
    if (!isWordCharacter(text, index))
        return {SqlTokenKind::Plain, 1};
    // The character at index is a word character here, so end lies beyond index and the length is
    // never 0.
    const int end = wordEnd(text, index, false);
    const QStringView word = text.mid(index, end - index);
    return {isKeyword(word) ? SqlTokenKind::Keyword : SqlTokenKind::Plain, end - index};
}

void SqlTokens::add(QList<SqlToken>& tokens, SqlTokenKind kind, int start, int length)
{
    if (!tokens.isEmpty()) {
        SqlToken& last = tokens.last();
        // Both conditions matter: equal kinds with a gap between them must stay apart. [a][b]
        // arrives as two names of 3 and is stored as one of 6.
        if (last.kind == kind && last.start + last.length == start) {
            last.length += length;
            return;
        }
    }
    tokens.append({kind, start, length});
}

QList<SqlToken> SqlTokens::split(QStringView text)
{
    QList<SqlToken> tokens;
    for (int index = 0; index < text.size();) {
        const auto [kind, length] = next(text, index);
        add(tokens, kind, index, length);
        index += length;
    }
    return tokens;
}

QList<SqlLine> SqlTokens::lines(QStringView text)
{
    QList<SqlLine> lines;
    QList<SqlPiece> pieces;
    for (const SqlToken& token : split(text)) {
        const QList<QStringView> parts = text.mid(token.start, token.length).split(u'\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Each part after the first stands behind a line feed, so the line collected so far is
            // complete, even when it has no pieces.
            if (i > 0) {
                lines.append({pieces});
                pieces = {};
            }
            QStringView part = parts[i];
            // Done for each part, not just those before a line feed in the same token: in
            // "--a\r\n" the carriage return ends the comment, while the line feed belongs to the
            // Plain token after it.
            while (part.endsWith(u'\r'))
                part.chop(1);
            if (!part.isEmpty())
                pieces.append({part.toString(), token.kind});
        }
    }
    // The text behind the last line feed has nothing to close it. An empty text thus gives one
    // empty line, and "a\n" gives two lines.
    lines.append({pieces});
    return lines;
}

} // namespace quarlend::app
