/*
 * Reads, settles and rewrites the JSON file of saved lists. On loading, the read functions turn
 * the text into entries that may have gaps, and settle() makes proper lists of them: trimmed,
 * distinct and sorted. Every change takes the opposite path: others() gives the lists that stay,
 * the changed one is appended, and write() sorts them, writes the file and then replaces the lists
 * in memory. Names are the key throughout, compared trimmed and ignoring case.
 */
#include "app/services/list_store.h"

#include "desktop/settings/store_file.h"
#include "platform/json.h"
#include "vellamont/vellamont_project.h"


#include <algorithm>
#include <array>
#include <unordered_map>

namespace quarlend::app {

using platform::JsonValueRef;
using sql::SqlSignIn;
using sql::SqlTarget;

namespace {

// A list as the file holds it, before load() settles it; none for a member that is missing or null.
struct ListEntry {
    std::optional<QString> name;
    // An entry is none where the file has a null, or where readTarget() found no server or no
    // database.
    QList<std::optional<SqlTarget>> databases;
    std::optional<vellamont::RunOptions> options;
    std::optional<QString> script;
};

// The names readSignIn() tries, and by its size the bound for numbers: a new sign-in needs a place
// here before a file can hold it.
constexpr std::array<SqlSignIn, 3> signIns{SqlSignIn::Entra, SqlSignIn::Windows, SqlSignIn::SqlLogin};

// A member name in any letter case, or a member's number as a number or as digits in a string.
SqlSignIn readSignIn(const JsonValueRef& value)
{
    std::optional<int> number;
    if (value.isNumber()) {
        number = value.int32();
    } else {
        const QString text = value.string().trimmed();
        for (SqlSignIn signIn : signIns) {
            if (text.compare(sql::signInName(signIn), Qt::CaseInsensitive) == 0)
                return signIn;
        }
        // Digits are tried only after every name has failed to match. Text that is neither leaves
        // number empty and fails below, like a number out of range.
        bool isNumber = false;
        const int parsed = text.toInt(&isNumber);
        if (isNumber)
            number = parsed;
    }
    // With three sign-ins, 0 to 2 pass, as does "2" in quotes; 3 and -1 fail. The check has to
    // come before the cast, which would accept any number.
    if (!number || *number < 0 || *number >= int(signIns.size()))
        value.fail(QStringLiteral("The JSON value could not be converted to Quarlend.Sql.SqlSignIn."));
    return SqlSignIn(*number);
}

std::optional<SqlTarget> readTarget(const JsonValueRef& value)
{
    // A null entry is skipped rather than failing the file, so the other targets of the list
    // survive.
    if (value.isNull())
        return std::nullopt;
    value.requireObject("Quarlend.Sql.SqlTarget");
    std::optional<QString> server;
    std::optional<QString> database;
    SqlTarget target;
    // Members in file order, so that the first wrong value is the one that fails; a later duplicate wins.
    for (const JsonValueRef& m : value.members()) {
        if (m.hasName("server"))
            server = m.nullableString();
        else if (m.hasName("database"))
            database = m.nullableString();
        else if (m.hasName("signIn"))
            target.signIn = readSignIn(m);
        else if (m.hasName("trustServerCertificate"))
            target.trustServerCertificate = m.boolean();
        else if (m.hasName("userName"))
            target.userName = m.nullableString();
    }
    // A missing server or database cannot be whole, so load() drops the target.
    if (!server || !database)
        return std::nullopt;
    // Copied as they stand, blank or not: settle() asks whole() about blank ones later.
    target.server = *server;
    target.database = *database;
    return target;
}

vellamont::RunOptions readOptions(const JsonValueRef& value)
{
    value.requireObject("Quarlend.Vellamont.RunOptions");
    // A missing key keeps the default of a new list: a maxRows of 0 would keep no rows at all.
    vellamont::RunOptions options;
    for (const JsonValueRef& m : value.members()) {
        if (m.hasName("stopOnFirstError"))
            options.stopOnFirstError = m.boolean();
        else if (m.hasName("transactionPerDatabase"))
            options.transactionPerDatabase = m.boolean();
        else if (m.hasName("timeoutSeconds"))
            options.timeoutSeconds = m.int32();
        else if (m.hasName("atATime"))
            options.atATime = m.int32();
        else if (m.hasName("maxRows"))
            options.maxRows = m.int32();
    }
    return options;
}

std::optional<ListEntry> readList(const JsonValueRef& value)
{
    if (value.isNull())
        return std::nullopt;
    value.requireObject("QuarlendSqlVellamont.Services.SavedList");
    ListEntry entry;
    // Members with other names are passed over, so they do not make the file invalid; they are
    // also not kept, and the next write leaves them out.
    for (const JsonValueRef& m : value.members()) {
        if (m.hasName("name")) {
            entry.name = m.nullableString();
        } else if (m.hasName("databases")) {
            // A repeated member starts again instead of adding to the earlier one, so the last one
            // counts, as with the single values. A null leaves the list without databases.
            entry.databases.clear();
            if (!m.isNull()) {
                for (const JsonValueRef& item :
                     m.requireArray("System.Collections.Generic.IReadOnlyList`1[Quarlend.Sql.SqlTarget]").items())
                    entry.databases.append(readTarget(item));
            }
        } else if (m.hasName("options")) {
            // A null takes back what an earlier duplicate gave; settle() then fills in default
            // options.
            entry.options = m.isNull() ? std::nullopt : std::optional(readOptions(m));
        } else if (m.hasName("script")) {
            entry.script = m.nullableString();
        }
    }
    return entry;
}

// The file's lists in file order; none stands for a null entry. Throws JsonError.
QList<std::optional<ListEntry>> readListFile(const QByteArray& text)
{
    const platform::JsonDocument document = platform::JsonDocument::parse(text);
    const JsonValueRef root = document.root();
    QList<std::optional<ListEntry>> lists;
    if (root.isNull())
        return lists;
    for (const JsonValueRef& m : root.requireObject("QuarlendSqlVellamont.Services.ListFile").members()) {
        if (!m.hasName("lists"))
            continue;
        // Cleared before the null check, so a later null also discards the lists of an earlier
        // duplicate.
        lists.clear();
        if (m.isNull())
            continue;
        for (const JsonValueRef& item :
             m.requireArray("System.Collections.Generic.IReadOnlyList`1[QuarlendSqlVellamont.Services.SavedList]")
                 .items())
            lists.append(readList(item));
    }
    return lists;
}

void writeTarget(platform::JsonWriter& writer, const SqlTarget& target)
{
    writer.writeStartObject();
    writer.writeString("server", target.server);
    writer.writeString("database", target.database);
    const QString signIn = sql::signInName(target.signIn);
    // A value without a name is written as its number, the other form readSignIn() takes.
    if (signIn.isEmpty())
        writer.writeNumber("signIn", int(target.signIn));
    else
        writer.writeString("signIn", signIn);
    writer.writeBoolean("trustServerCertificate", target.trustServerCertificate);
    // Left out when there is none, which reads back as none. An empty user name is still written,
    // so the two stay apart.
    if (target.userName)
        writer.writeString("userName", *target.userName);
    writer.writeEndObject();
}

void writeList(platform::JsonWriter& writer, const SavedList& list)
{
    writer.writeStartObject();
    writer.writeString("name", list.name());
    writer.writeStartArray("databases");
    for (const SqlTarget& target : list.databases())
        writeTarget(writer, target);
    writer.writeEndArray();
    // All five options are written even when they equal the defaults, so a saved list keeps its
    // values if the defaults change.
    const vellamont::RunOptions& options = list.options();
    writer.writeStartObject("options");
    writer.writeBoolean("stopOnFirstError", options.stopOnFirstError);
    writer.writeBoolean("transactionPerDatabase", options.transactionPerDatabase);
    writer.writeNumber("timeoutSeconds", options.timeoutSeconds);
    writer.writeNumber("atATime", options.atATime);
    writer.writeNumber("maxRows", options.maxRows);
    writer.writeEndObject();
    if (list.script())
        writer.writeString("script", *list.script());
    writer.writeEndObject();
}

QByteArray listFileText(const QList<SavedList>& lists)
{
    platform::JsonWriter writer({.indented = true, .escaping = platform::JsonEscaping::Default});
    writer.writeStartObject();
    writer.writeStartArray("lists");
    for (const SavedList& list : lists)
        writeList(writer, list);
    writer.writeEndArray();
    writer.writeEndObject();
    return writer.toUtf8();
}

bool isBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

// Ordinal order ignoring case compares each code unit in upper case; Qt's case-insensitive order folds to lower
// case, which puts "_" and the other characters between "Z" and "a" on the other side of the letters.
bool beforeIgnoringCase(QStringView a, QStringView b)
{
    // For example "listb" comes before "list_a", since B (0x42) is below the underscore (0x5F);
    // folded to lower case, b (0x62) would put them the other way round. A name that is the start
    // of another comes first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](QChar x, QChar y) { return x.toUpper() < y.toUpper(); });
}

void sortByName(QList<SavedList>& lists)
{
    // Stable, so names that differ only in case keep the order they came in.
    std::stable_sort(lists.begin(), lists.end(),
                     [](const SavedList& a, const SavedList& b) { return beforeIgnoringCase(a.name(), b.name()); });
}

// The file's lists settled: named, trimmed, whole distinct targets, options, the first of each name.
QList<SavedList> settle(const QList<std::optional<ListEntry>>& entries)
{
    QList<SavedList> lists;
    QList<QString> seen;
    for (const std::optional<ListEntry>& entry : entries) {
        if (!entry || isBlank(entry->name))
            continue;
        const QString name = entry->name->trimmed();
        // With " Prod " and then "prod" in the file, both keys are "prod": the list named "Prod"
        // stays and the second is dropped with its databases, not merged.
        const QString key = name.toLower();
        if (seen.contains(key))
            continue;
        // The name is taken before the targets are looked at, so a list left with no whole target
        // still stays, empty, and still blocks later ones of its name.
        seen.append(key);
        QList<SqlTarget> targets;
        for (const std::optional<SqlTarget>& target : entry->databases) {
            if (target && ListStore::whole(*target))
                targets.append(*target);
        }
        // The constructor gives each list a new identity, so lists loaded here are never the same
        // list, by isSameList(), as ones from an earlier load.
        lists.append(SavedList(name)
                         .withDatabases(ListStore::distinct(targets))
                         .withOptions(entry->options.value_or(vellamont::RunOptions{}))
                         .withScript(entry->script));
    }
    sortByName(lists);
    return lists;
}

} // namespace

ListStore::ListStore(QString path)
    : path_(std::move(path))
{
    const auto read = load();
    // Has to come before the value is used: without it an unreadable file would pass for one with
    // no lists. open() leaves this call out on purpose and starts empty.
    read.throwIfUnreadable();
    lists_ = read.value.value_or(QList<SavedList>());
}

ListStore::ListStore(QString path, Unloaded)
    : path_(std::move(path))
{
}

std::unique_ptr<ListStore> ListStore::open(const QString& path)
{
    // Plain new because the constructor is private, out of reach of std::make_unique.
    std::unique_ptr<ListStore> store(new ListStore(path, Unloaded{}));
    store->lists_ = store->load().value.value_or(QList<SavedList>());
    return store;
}

platform::StoreReading::Read<QList<SavedList>> ListStore::load() const
{
    // Parsing and settling run inside the read, so a JsonError from them is raised there, where a
    // damaged file is dealt with.
    return platform::StoreReading::read(path_, [](const QByteArray& text) { return settle(readListFile(text)); });
}

std::optional<platform::StoreProblem> ListStore::problem() const
{
    return platform::StoreReading::problem(path_);
}

platform::StoreName ListStore::name()
{
    return {QStringLiteral("The saved lists"), QStringLiteral("so none are shown"),
            QStringLiteral("the next change to a list")};
}

void ListStore::write(QList<SavedList> lists)
{
    // Comes first, so that a file that could not be read is not replaced by the few lists in
    // memory.
    platform::StoreReading::refuseWrite(path_, name().what);
    // Sorted before the text is made, so the file and lists() have the same order.
    sortByName(lists);
    desktop::StoreFile::write(path_, QString::fromUtf8(listFileText(lists)));
    platform::StoreReading::written(path_);
    // Last, since a throw from any step above must leave the lists in memory as they were.
    lists_ = std::move(lists);
}

QList<SavedList> ListStore::others(const SavedList& list) const
{
    QList<SavedList> kept;
    for (const SavedList& l : lists_) {
        // Matched by name, not by isSameList(): saving "PROD" replaces a stored "Prod", even one
        // made separately.
        if (!sameName(l.name(), list.name()))
            kept.append(l);
    }
    return kept;
}

void ListStore::save(const SavedList& list)
{
    QList<SavedList> lists = others(list);
    // What is stored is the list passed in, not a merge with the stored one. withDatabases() makes
    // a new list object, so the stored list does not equal the argument by operator==.
    lists.append(list.withDatabases(distinct(list.databases())));
    write(std::move(lists));
}

void ListStore::rename(const SavedList& list, const QString& name)
{
    // Takes out the old name only. A new name that another list already has would leave two lists
    // under it, hence the need to ask nameProblem() first.
    QList<SavedList> lists = others(list);
    lists.append(list.withName(name.trimmed()));
    write(std::move(lists));
}

void ListStore::remove(const SavedList& list)
{
    // A name no list has changes nothing in memory, yet the file is still written.
    write(others(list));
}

std::optional<QString> ListStore::nameProblem(const QString& name, const std::optional<QString>& except) const
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("Type a name for the list.");
    for (const SavedList& l : lists_) {
        // The list being renamed does not stand in its own way: "Prod" may become "PROD", while
        // "Test" is refused if another list has it.
        if (sameName(l.name(), name) && !(except && sameName(l.name(), *except)))
            return QStringLiteral("There is already a list called ") + name.trimmed() + u'.';
    }
    return std::nullopt;
}

bool ListStore::sameName(const QString& a, const QString& b)
{
    return QStringView(a).trimmed().compare(QStringView(b).trimmed(), Qt::CaseInsensitive) == 0;
}

QList<SqlTarget> ListStore::distinct(const QList<SqlTarget>& targets)
{
    // A list can hold thousands of databases: one key each, not one comparison per pair.
    QList<SqlTarget> taken;
    // Maps each key to the target's index in taken. Nothing is removed from taken, so the indexes
    // stay right.
    std::unordered_map<std::u32string, qsizetype> places;
    for (const SqlTarget& target : targets) {
        // The size is the index the target will get if it is new; for a known key it is ignored
        // and the earlier index comes back. Targets A, B and then A with other values give the
        // later A, then B.
        const auto [place, added] = places.try_emplace(vellamont::VellamontProject::sameKey(target), taken.size());
        if (added)
            taken.append(target);
        else
            taken[place->second] = target;
    }
    return taken;
}

bool ListStore::whole(const SqlTarget& target)
{
    // The user name plays no part: an SQL login without one still counts as whole and is kept.
    return !target.server.trimmed().isEmpty() && !target.database.trimmed().isEmpty();
}

} // namespace quarlend::app
