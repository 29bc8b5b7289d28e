#include "vellamont/script_changes.h"

#include "vellamont/script_splitter.h"
#include "vellamont/sql_code.h"

#include <QChar>

#include <string_view>
#include <unordered_map>

namespace quarlend::vellamont {

namespace {

constexpr int harmless = -1;

// The reported names; keywords map to an index here.
const char16_t* const reportedNames[] = {
    u"INSERT", u"UPDATE",   u"DELETE", u"MERGE",  u"TRUNCATE", u"DROP",    u"ALTER",
    u"CREATE", u"EXEC",     u"GRANT",  u"REVOKE", u"DENY",     u"BULK INSERT",
    u"RESTORE", u"BACKUP",  u"DBCC",   u"KILL",   u"SHUTDOWN", u"RECONFIGURE",
};
enum Name { Insert, Update, Delete, Merge, Truncate, Drop, Alter, Create, Exec, Grant, Revoke, Deny,
            BulkInsert, Restore, Backup, Dbcc, Kill, Shutdown, Reconfigure };
const char16_t* const selectInto = u"SELECT INTO";

const std::unordered_map<std::string_view, int>& wordTable()
{
    static const std::unordered_map<std::string_view, int> table = {
        {"INSERT", Insert}, {"UPDATE", Update}, {"DELETE", Delete}, {"MERGE", Merge},
        {"TRUNCATE", Truncate}, {"DROP", Drop}, {"ALTER", Alter}, {"CREATE", Create},
        {"EXEC", Exec}, {"EXECUTE", Exec}, {"GRANT", Grant}, {"REVOKE", Revoke}, {"DENY", Deny},
        {"BULK", BulkInsert}, {"RESTORE", Restore}, {"BACKUP", Backup}, {"DBCC", Dbcc}, {"KILL", Kill},
        {"SHUTDOWN", Shutdown}, {"RECONFIGURE", Reconfigure},
        {"SELECT", harmless}, {"WITH", harmless}, {"DECLARE", harmless}, {"SET", harmless},
        {"PRINT", harmless}, {"IF", harmless}, {"ELSE", harmless}, {"WHILE", harmless},
        {"BEGIN", harmless}, {"END", harmless}, {"USE", harmless}, {"RAISERROR", harmless},
        {"THROW", harmless}, {"RETURN", harmless}, {"COMMIT", harmless}, {"ROLLBACK", harmless},
        {"SAVE", harmless}, {"WAITFOR", harmless}, {"BREAK", harmless}, {"CONTINUE", harmless},
        {"GOTO", harmless}, {"OPEN", harmless}, {"FETCH", harmless}, {"CLOSE", harmless},
        {"DEALLOCATE", harmless}, {"READTEXT", harmless}, {"CHECKPOINT", harmless},
    };
    return table;
}

constexpr qsizetype longestTableWord = 11;

// The table entry of a word (keyword index or harmless), compared ignoring case; nothing when absent.
std::optional<int> lookUp(QStringView word)
{
    if (word.size() > longestTableWord)
        return std::nullopt;
    char upper[longestTableWord];
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char32_t u = QChar::toUpper(char32_t(word[i].unicode()));
        if (u > 0x7f)
            return std::nullopt;
        upper[i] = char(u);
    }
    const auto& table = wordTable();
    const auto found = table.find(std::string_view(upper, size_t(word.size())));
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

bool equalsIgnoringCase(QStringView word, QStringView upper)
{
    return word.compare(upper, Qt::CaseInsensitive) == 0;
}

bool isWordStart(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'@' || c == u'#';
    return QChar::isLetter(char32_t(c));
}

bool isWordPart(char16_t c)
{
    if (c < 0x80)
        return isWordStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
    return QChar::isLetter(char32_t(c)) || QChar::isNumber(char32_t(c));
}

void report(QStringList& found, const char16_t* name)
{
    const QString text = QString::fromUtf16(name);
    if (!found.contains(text))
        found.append(text);
}

void findInBatch(QStringView batchText, QStringList& found)
{
    const QString masked = SqlCode::mask(batchText);
    const std::vector<QStringView> list = ScriptChanges::words(masked);
    if (list.empty())
        return;
    const QStringView first = list.front();
    if (QChar::isLetter(char32_t(first[0].unicode())) && !lookUp(first))
        report(found, reportedNames[Exec]);
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i) {
        const QStringView word = list[size_t(i)];
        if (const std::optional<int> entry = lookUp(word)) {
            if (*entry != harmless)
                report(found, reportedNames[*entry]);
        } else if (equalsIgnoringCase(word, u"INTO") && !found.contains(QStringView(selectInto))
                   && !ScriptChanges::intoBelongsTo(list, i)) {
            report(found, selectInto);
        }
    }
}

} // namespace

std::vector<QStringView> ScriptChanges::words(QStringView text)
{
    std::vector<QStringView> list;
    const char16_t* data = text.utf16();
    const qsizetype length = text.size();
    qsizetype p = 0;
    while (p < length) {
        if (!isWordStart(data[p])) {
            ++p;
            continue;
        }
        const qsizetype start = p++;
        while (p < length && isWordPart(data[p]))
            ++p;
        list.push_back(text.sliced(start, p - start));
    }
    return list;
}

bool ScriptChanges::intoBelongsTo(const std::vector<QStringView>& words, qsizetype index)
{
    if (index <= 0)
        return false;
    const QStringView before = words[size_t(index - 1)];
    if (equalsIgnoringCase(before, u"INSERT") || equalsIgnoringCase(before, u"MERGE"))
        return true;
    for (qsizetype i = 0; i < index; ++i) {
        if (equalsIgnoringCase(words[size_t(i)], u"OUTPUT"))
            return true;
    }
    return false;
}

QStringList ScriptChanges::find(QStringView script)
{
    QStringList found;
    for (const ScriptBatch& batch : ScriptSplitter::split(script))
        findInBatch(batch.text, found);
    return found;
}

} // namespace quarlend::vellamont
