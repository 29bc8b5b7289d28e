/*
 * Checks ListStore against real files in a temporary folder: which lists it reads, the exact bytes
 * it writes, and what it keeps when a read or a write fails. Expected and actual lists are mostly
 * compared as single lines of text made by describe, so a mismatch prints readably. The
 * parameterized suites vary the file's content or the way it is made unusable, and the other tests
 * save, rename or remove and then look at the store in memory and at the file. Where a change has
 * to survive a restart, a second store is built on the same path, because it knows nothing but
 * what the file holds.
 */
#include "app/services/list_store.h"
#include "platform/errors.h"

#include "../common/qt_print.h"
#include "../common/store_print.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlend::app {

// GoogleTest finds this overload by argument-dependent lookup, which does not search the unnamed
// namespace below, so it has to stay outside it.
void PrintTo(const SavedList& list, std::ostream* os)
{
    *os << list.toString().toStdString();
}

namespace {

using sql::SqlSignIn;
using sql::SqlTarget;

// Each instance owns a directory of its own, which goes away with its content when the instance
// does, so tests cannot see each other's files.
class ListsFolder {
public:
    // Builds the path and creates nothing; a test that needs the file there calls put first.
    QString path(const QString& name = u"vellamont-desktop.json"_qs) const { return dir_.filePath(name); }

    // A file that cannot be opened gives a marker text instead of empty bytes, so a comparison
    // tells an absent file from an empty one.
    static QByteArray read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Returns void because the ASSERT macros leave the function with a plain return. A failure
    // here ends put but not the test that called it, which runs on with the failure recorded.
    static void put(const QString& file, const QByteArray& content)
    {
        // The destructor closes the file and flushes its buffer on return, so a store opened
        // afterwards sees the full content.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        ASSERT_EQ(f.write(content), content.size());
    }

    // Hidden names included: a stray temporary file shows here.
    QStringList entries() const
    {
        // Sorted by name, so a snapshot taken before a call equals one taken after it when no
        // entry came or went. It compares names, not contents.
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }

private:
    QTemporaryDir dir_;
};

// The defaults are what a file entry with just a server and a database reads as, so such an entry
// and target(s, d) both describe as "s/d Entra".
SqlTarget target(const QString& server, const QString& database, SqlSignIn signIn = SqlSignIn::Entra,
                 bool trust = false, std::optional<QString> user = std::nullopt)
{
    return SqlTarget{server, database, signIn, trust, std::move(user)};
}

// A list in one line: name | server/database sign-in [trust] [user] ; ... | options | script.
QString describe(const SavedList& list)
{
    // Texts go in untrimmed, so blanks that the store keeps stay visible: server " SRV " with
    // database "sales " and a SQL login reads " SRV /sales  SqlLogin".
    QStringList targets;
    for (const SqlTarget& t : list.databases()) {
        QString text = t.server + u'/' + t.database + u' ' + sql::signInName(t.signIn);
        if (t.trustServerCertificate)
            text += u" trust"_qs;
        // An absent user adds nothing, while a present but empty one would still add " user=", so
        // the two can be told apart.
        if (t.userName)
            text += u" user="_qs + *t.userName;
        targets += text;
    }
    const vellamont::RunOptions& o = list.options();
    // The flags print as 0 or 1, so stopping on the first error, a transaction per database, 30
    // seconds, 8 at a time and 50 rows read "1 1 30 8 50".
    const QString options = QStringLiteral("%1 %2 %3 %4 %5")
                                .arg(o.stopOnFirstError)
                                .arg(o.transactionPerDatabase)
                                .arg(o.timeoutSeconds)
                                .arg(o.atATime)
                                .arg(o.maxRows);
    // Without databases the middle part is empty, which leaves two blanks between the bars, and a
    // missing script is a dash: "L |  | 0 0 0 4 1000 | -".
    return list.name() + u" | "_qs + targets.join(u" ; "_qs) + u" | "_qs + options + u" | "_qs
        + list.script().value_or(u"-"_qs);
}

// Keeps the order of the lists, so comparing the result also checks how the store sorted them.
QStringList describe(const QList<SavedList>& lists)
{
    QStringList out;
    for (const SavedList& list : lists)
        out += describe(list);
    return out;
}

// Fresh options as the description writes them.
const QString fresh = u"0 0 0 4 1000"_qs;

// An empty expected list and no expected value are different claims: the first is a valid file
// that holds no lists, the second a damaged file that must be copied aside.
struct ReadCase {
    const char* name;
    QByteArray file;
    std::optional<QStringList> expected; // none: the file is no valid lists file
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListFileReadTest : public ::testing::TestWithParam<ReadCase> {};

// A valid file gives its settled lists and leaves no copy; any other gives no lists and a byte-for-byte copy
// at .damaged, replacing an older copy, while the file itself stays until the next change.
TEST_P(ListFileReadTest, ReadsValidFilesAndSetsOthersAside)
{
    const ReadCase& c = GetParam();
    ListsFolder folder;
    ListsFolder::put(folder.path(), c.file);
    // Planted in both kinds of case: a valid file must leave this text alone, and a damaged one
    // must overwrite it.
    ListsFolder::put(folder.path() + u".damaged"_qs, "an older copy");

    // Reading, settling and setting aside all happen in the constructor; no other call on the
    // store is needed before the checks.
    const ListStore store(folder.path());
    EXPECT_EQ(describe(store.lists()), c.expected.value_or(QStringList{}));
    EXPECT_EQ(ListsFolder::read(folder.path()), c.file);
    EXPECT_EQ(ListsFolder::read(folder.path() + u".damaged"_qs), c.expected ? QByteArray("an older copy") : c.file);
}

// Twins are settled in opposite ways. " prod " is the same name as "Prod", and the first list
// wins, so /x.sql is lost and the script prints as a dash. " SRV " with "sales " is the same
// database as srv with Sales; it takes over the first place but brings its own values, blanks
// included. A single wrong value makes the whole file damaged: 2147483648 is one more than a
// 32-bit int holds, and 4.0 is refused although it is a whole number.
INSTANTIATE_TEST_SUITE_P(
    Files, ListFileReadTest,
    ::testing::Values(
        ReadCase{"NullDocument", " null ", QStringList{}},
        ReadCase{"NoListsKey", "{}", QStringList{}},
        ReadCase{"NullLists", R"({"lists":null})", QStringList{}},
        ReadCase{"EmptyLists", R"({"lists":[]})", QStringList{}},
        ReadCase{"FullList",
                 R"({"lists":[{"name":"Prod","databases":[{"server":"s1","database":"Sales","signIn":"Windows",)"
                 R"("trustServerCertificate":true},)"
                 R"({"server":"s2","database":"Hr","signIn":"SqlLogin","userName":"anna"}],)"
                 R"("options":{"stopOnFirstError":true,"transactionPerDatabase":true,"timeoutSeconds":30,"atATime":8,)"
                 R"("maxRows":50},"script":"/home/anna/fix.sql"}]})",
                 QStringList{u"Prod | s1/Sales Windows trust ; s2/Hr SqlLogin user=anna | 1 1 30 8 50 | "_qs
                             u"/home/anna/fix.sql"_qs}},
        ReadCase{"FirstOfTwoNamesWins", R"({"lists":[{"name":"Prod"},{"name":" prod ","script":"/x.sql"}]})",
                 QStringList{u"Prod |  | "_qs + fresh + u" | -"_qs}},
        ReadCase{"NamesTrimmedAndBlankOnesDropped",
                 R"({"lists":[null,{"name":"  "},{"databases":[]},{"Name":"Capital"},{"name":null},)"
                 R"({"name":" Test "}]})",
                 QStringList{u"Test |  | "_qs + fresh + u" | -"_qs}},
        ReadCase{"SortedIgnoringCase", R"({"lists":[{"name":"b"},{"name":"C"},{"name":"a"}]})",
                 QStringList{u"a |  | "_qs + fresh + u" | -"_qs, u"b |  | "_qs + fresh + u" | -"_qs,
                             u"C |  | "_qs + fresh + u" | -"_qs}},
        // Letters compare in upper case, so an underscore (0x5F) comes after every letter.
        ReadCase{"SortedInUpperCase", R"({"lists":[{"name":"prod_eu"},{"name":"Prodb"},{"name":"PROD"}]})",
                 QStringList{u"PROD |  | "_qs + fresh + u" | -"_qs, u"Prodb |  | "_qs + fresh + u" | -"_qs,
                             u"prod_eu |  | "_qs + fresh + u" | -"_qs}},
        ReadCase{"TargetsNotWholeDropped",
                 R"({"lists":[{"name":"L","databases":[null,{"server":" ","database":"d"},{"server":"s"},)"
                 R"({"database":"d"},{"server":"s","database":"d"}]}]})",
                 QStringList{u"L | s/d Entra | "_qs + fresh + u" | -"_qs}},
        ReadCase{"SameDatabaseTwiceKeepsFirstPlaceAndLastValues",
                 R"({"lists":[{"name":"L","databases":[{"server":"srv","database":"Sales"},)"
                 R"({"server":"x","database":"y"},)"
                 R"({"server":" SRV ","database":"sales ","signIn":"SqlLogin","userName":"anna"}]}]})",
                 QStringList{u"L |  SRV /sales  SqlLogin user=anna ; x/y Entra | "_qs + fresh + u" | -"_qs}},
        ReadCase{"SignInInAnyForm",
                 R"({"lists":[{"name":"L","databases":[{"server":"a","database":"d","signIn":"sqllogin"},)"
                 R"({"server":"b","database":"d","signIn":2},{"server":"c","database":"d","signIn":"1"},)"
                 R"({"server":"e","database":"d","signIn":"ENTRA"}]}]})",
                 QStringList{u"L | a/d SqlLogin ; b/d SqlLogin ; c/d Windows ; e/d Entra | "_qs + fresh + u" | -"_qs}},
        ReadCase{"ScriptKeptAsWritten", R"({"lists":[{"name":"L","script":" /a b.sql "}]})",
                 QStringList{u"L |  | "_qs + fresh + u" |  /a b.sql "_qs}},
        ReadCase{"UnknownAndMiscasedKeysSkipped",
                 R"({"Lists":5,"lists":[{"name":"L","extra":{"a":[1]},"Options":7,)"
                 R"("databases":[{"server":"s","database":"d","Server":3,"UserName":"x"}]}],"more":null})",
                 QStringList{u"L | s/d Entra | "_qs + fresh + u" | -"_qs}},
        ReadCase{"ByteOrderMarkAndEscapes", "\xEF\xBB\xBF{\"lists\":[{\"name\":\"\\u00e9t\\u00E9\"}]}",
                 QStringList{u"\u00e9t\u00e9 |  | "_qs + fresh + u" | -"_qs}},
        ReadCase{"EmptyFile", "", std::nullopt},
        ReadCase{"SyntaxError", R"({"lists":[{"name":"L"})", std::nullopt},
        ReadCase{"Comment", "{\"lists\":[] // none\n}", std::nullopt},
        ReadCase{"TrailingComma", R"({"lists":[{"name":"L"},]})", std::nullopt},
        ReadCase{"TimeoutAsString", R"({"lists":[{"name":"L","options":{"timeoutSeconds":"30"}}]})", std::nullopt},
        ReadCase{"FractionalNumber", R"({"lists":[{"name":"L","options":{"atATime":4.0}}]})", std::nullopt},
        ReadCase{"NumberOutOfRange", R"({"lists":[{"name":"L","options":{"maxRows":2147483648}}]})", std::nullopt},
        ReadCase{"NullBoolean",
                 R"({"lists":[{"name":"L","databases":[{"server":"s","database":"d",)"
                 R"("trustServerCertificate":null}]}]})",
                 std::nullopt},
        ReadCase{"NullSignIn", R"({"lists":[{"name":"L","databases":[{"server":"s","database":"d","signIn":null}]}]})",
                 std::nullopt},
        ReadCase{"SignInNoMember", R"({"lists":[{"name":"L","databases":[{"server":"s","database":"d","signIn":7}]}]})",
                 std::nullopt},
        ReadCase{"SignInUnknownName",
                 R"({"lists":[{"name":"L","databases":[{"server":"s","database":"d","signIn":"Kerberos"}]}]})",
                 std::nullopt},
        ReadCase{"NumberForName", R"({"lists":[{"name":5}]})", std::nullopt},
        ReadCase{"ObjectForDatabases", R"({"lists":[{"name":"L","databases":{}}]})", std::nullopt},
        ReadCase{"ArrayRoot", "[]", std::nullopt}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and opens
// its own stores on it.
class ListStoreTest : public ::testing::Test {
protected:
    QString path() const { return folder.path(); }

    ListsFolder folder;
};

TEST_F(ListStoreTest, NoFileGivesNoListsAndCreatesNothing)
{
    const ListStore store(path());
    EXPECT_TRUE(store.lists().isEmpty());
    // An absent file is a normal start and no damage, so neither the lists file nor a .damaged
    // copy may appear just from opening the store.
    EXPECT_EQ(folder.entries(), QStringList{});
}

// The exact text: keys in order, two blanks per level, line feeds, no line end after the last brace, nulls left
// out, and every character outside printable ASCII or sensitive in HTML as a \u escape.
TEST_F(ListStoreTest, SavedListsAreWrittenExactlyAndReadBack)
{
    ListStore store(path());
    store.save(SavedList(u"Prod <EU> & 'live' \u00e9"_qs)
                   .withDatabases({target(u"sql1"_qs, u"Sales"_qs, SqlSignIn::SqlLogin, true, u"anna"_qs),
                                   target(u"sql2"_qs, u"Hr"_qs, SqlSignIn::SqlLogin)})
                   .withOptions({true, false, 30, 8, 50})
                   .withScript(u"/home/anna/fix \"1\".sql"_qs));
    // Saved second but written first: names sort in upper case, and E comes before P.
    store.save(SavedList(u"empty"_qs));

    // Only absent values are left out, here the user name of sql2 and the script of "empty".
    // False, 0 and an empty databases array are still written.
    const QByteArray expected = "{\n"
                                "  \"lists\": [\n"
                                "    {\n"
                                "      \"name\": \"empty\",\n"
                                "      \"databases\": [],\n"
                                "      \"options\": {\n"
                                "        \"stopOnFirstError\": false,\n"
                                "        \"transactionPerDatabase\": false,\n"
                                "        \"timeoutSeconds\": 0,\n"
                                "        \"atATime\": 4,\n"
                                "        \"maxRows\": 1000\n"
                                "      }\n"
                                "    },\n"
                                "    {\n"
                                "      \"name\": \"Prod \\u003CEU\\u003E \\u0026 \\u0027live\\u0027 \\u00E9\",\n"
                                "      \"databases\": [\n"
                                "        {\n"
                                "          \"server\": \"sql1\",\n"
                                "          \"database\": \"Sales\",\n"
                                "          \"signIn\": \"SqlLogin\",\n"
                                "          \"trustServerCertificate\": true,\n"
                                "          \"userName\": \"anna\"\n"
                                "        },\n"
                                "        {\n"
                                "          \"server\": \"sql2\",\n"
                                "          \"database\": \"Hr\",\n"
                                "          \"signIn\": \"SqlLogin\",\n"
                                "          \"trustServerCertificate\": false\n"
                                "        }\n"
                                "      ],\n"
                                "      \"options\": {\n"
                                "        \"stopOnFirstError\": true,\n"
                                "        \"transactionPerDatabase\": false,\n"
                                "        \"timeoutSeconds\": 30,\n"
                                "        \"atATime\": 8,\n"
                                "        \"maxRows\": 50\n"
                                "      },\n"
                                "      \"script\": \"/home/anna/fix \\u00221\\u0022.sql\"\n"
                                "    }\n"
                                "  ]\n"
                                "}";
    EXPECT_EQ(ListsFolder::read(path()), expected);
    // The lists file stands alone, so two saves left no temporary file behind.
    EXPECT_EQ(folder.entries(), QStringList{u"vellamont-desktop.json"_qs});

    const ListStore reread(path());
    EXPECT_EQ(describe(reread.lists()), describe(store.lists()));
    // Read and written again, the file stays the same to the byte.
    ListStore again(path());
    // Saving a list unchanged replaces it with itself and writes the whole file again, the other
    // list included.
    again.save(again.lists().constFirst());
    EXPECT_EQ(ListsFolder::read(path()), expected);
}

TEST_F(ListStoreTest, NoListsAreWrittenAsAnEmptyArray)
{
    ListStore store(path());
    store.save(SavedList(u"L"_qs));
    // The list handed in carries nothing but a name, and " l " finds "L" because names are
    // compared trimmed and without case.
    store.remove(SavedList(u" l "_qs));
    EXPECT_TRUE(store.lists().isEmpty());
    // Removing the last list keeps the file and writes an empty array into it; the file is not
    // deleted.
    EXPECT_EQ(ListsFolder::read(path()), QByteArray("{\n  \"lists\": []\n}"));
}

// A number in the file is written back as the member's name.
TEST_F(ListStoreTest, SignInNumberIsWrittenBackAsName)
{
    ListsFolder::put(path(), R"({"lists":[{"name":"L","databases":[{"server":"s","database":"d","signIn":2}]}]})");
    ListStore store(path());
    // Reading alone does not rewrite the file, so the unchanged list is saved to force it.
    store.save(store.lists().constFirst());
    // The comma belongs to the expected text because trustServerCertificate is written after
    // signIn even when it is false.
    EXPECT_TRUE(ListsFolder::read(path()).contains("\"signIn\": \"SqlLogin\",")) << ListsFolder::read(path()).data();
}

TEST_F(ListStoreTest, SaveReplacesTheListOfTheSameNameAndKeepsTheDatabasesDistinct)
{
    ListStore store(path());
    store.save(SavedList(u"Prod"_qs).withScript(u"/old.sql"_qs));
    store.save(SavedList(u"Test"_qs));
    // The third target is the first one again, apart from blanks and case. It should land in first
    // place with its own spelling and Windows sign-in, giving " S/A  Windows" ahead of t/b.
    const SavedList handedIn = SavedList(u"PROD"_qs).withDatabases(
        {target(u"s"_qs, u"a"_qs), target(u"t"_qs, u"b"_qs), target(u" S"_qs, u"A "_qs, SqlSignIn::Windows)});
    store.save(handedIn);

    // The saved list replaces the old one whole, with no merging: the name takes the new spelling
    // PROD, and /old.sql is gone because the new list has no script.
    EXPECT_EQ(describe(store.lists()),
              (QStringList{u"PROD |  S/A  Windows ; t/b Entra | "_qs + fresh + u" | -"_qs,
                           u"Test |  | "_qs + fresh + u" | -"_qs}));
    // The stored copy holds a list of its own, so it is not the list handed in.
    EXPECT_NE(store.lists().constFirst(), handedIn);
    // Equality goes by the databases list object, so two snapshots taken with no change in between
    // are equal because they share the one the store holds.
    EXPECT_EQ(store.lists().constFirst(), store.lists().constFirst());
}

TEST_F(ListStoreTest, RenameTrimsTheNameAndKeepsTheRest)
{
    ListStore store(path());
    store.save(SavedList(u"b"_qs).withDatabases({target(u"s"_qs, u"d"_qs)}).withScript(u"/x.sql"_qs));
    store.save(SavedList(u"c"_qs));
    // Taken before the rename, so the test can show that a change in the store does not reach
    // lists already handed out.
    const QList<SavedList> before = store.lists();
    // The blanks around the new name are dropped, and the renamed list moves behind "c" because
    // the lists are sorted again.
    store.rename(before.constFirst(), u"  d  "_qs);

    EXPECT_EQ(describe(store.lists()), (QStringList{u"c |  | "_qs + fresh + u" | -"_qs,
                                                    u"d | s/d Entra | "_qs + fresh + u" | /x.sql"_qs}));
    // The old snapshot stays as it was.
    EXPECT_EQ(before.constFirst().name(), u"b"_qs);
    // A store built anew reads the file, so this shows that the rename was written and not just
    // made in memory.
    EXPECT_EQ(describe(ListStore(path()).lists()), describe(store.lists()));
}

TEST_F(ListStoreTest, RemoveDropsOnlyThatList)
{
    ListStore store(path());
    for (const QString& name : {u"a"_qs, u"b"_qs, u"c"_qs})
        store.save(SavedList(name));
    // "B " names the list "b"; its neighbours on both sides have to stay.
    store.remove(SavedList(u"B "_qs));
    EXPECT_EQ(describe(ListStore(path()).lists()),
              (QStringList{u"a |  | "_qs + fresh + u" | -"_qs, u"c |  | "_qs + fresh + u" | -"_qs}));
}

struct NameCase {
    QString name;
    // The name of a list that may keep its name, such as the one being renamed; a match with it is
    // no clash.
    std::optional<QString> except;
    // No value means that the name can be used.
    std::optional<QString> problem;
};

TEST_F(ListStoreTest, NameProblems)
{
    ListStore store(path());
    store.save(SavedList(u"Prod"_qs));
    store.save(SavedList(u"Test"_qs));
    // A blank name is refused before the exception counts, so "  " fails even with Prod excepted.
    // The message repeats the name as typed but trimmed: " prod " is reported as prod, not as the
    // stored Prod. An exception covers one list, so "test" still clashes with Test while Prod is
    // excepted.
    const std::vector<NameCase> cases{
        {QString(), std::nullopt, u"Type a name for the list."_qs},
        {u"  "_qs, std::nullopt, u"Type a name for the list."_qs},
        {u"  "_qs, u"Prod"_qs, u"Type a name for the list."_qs},
        {u" prod "_qs, std::nullopt, u"There is already a list called prod."_qs},
        {u"PROD"_qs, u"Prod"_qs, std::nullopt},
        {u" Prod "_qs, u"prod"_qs, std::nullopt},
        {u"test"_qs, u"Prod"_qs, u"There is already a list called test."_qs},
        {u"Staging"_qs, std::nullopt, std::nullopt},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(store.nameProblem(c.name, c.except), c.problem) << c.name.toStdString();
}

struct WriteFailure {
    const char* name;
    bool fileIsAFolder; // else the folder is a file
};

void PrintTo(const WriteFailure& failure, std::ostream* os)
{
    *os << failure.name;
}

class ListStoreWriteFailureTest : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(ListStoreWriteFailureTest, FailedWriteLeavesFileAndListsAsTheyWere)
{
    ListsFolder folder;
    QString path;
    if (GetParam().fileIsAFolder) {
        // A folder with something in it stands where the file should go, so no finished file can
        // be moved into its place.
        path = folder.path();
        ASSERT_TRUE(QDir().mkpath(path + u"/inside"_qs));
    } else {
        // "data" is an ordinary file, so nothing can be created beneath it, neither a folder nor a
        // temporary file.
        ListsFolder::put(folder.path(u"data"_qs), "a file");
        path = folder.path(u"data/vellamont-desktop.json"_qs);
    }
    const QStringList before = folder.entries();
    // In both cases opening the store has to succeed with no lists; the trouble may show only when
    // something is saved.
    ListStore store(path);
    EXPECT_THROW(store.save(SavedList(u"L"_qs)), platform::IoError);
    // The new list must not stay in memory after its write failed, or the store would show a list
    // that the file does not hold.
    EXPECT_TRUE(store.lists().isEmpty());
    EXPECT_EQ(folder.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, ListStoreWriteFailureTest,
                         ::testing::Values(WriteFailure{"FileIsAFolder", true}, WriteFailure{"FolderIsAFile", false}),
                         [](const ::testing::TestParamInfo<WriteFailure>& info) {
                             // GoogleTest accepts only ASCII letters, digits and underscores in
                             // these names and needs them distinct, so the cases are named in one
                             // word.
                             return std::string(info.param.name);
                         });

// A write that fails at the rename keeps the old file and the old lists.
TEST_F(ListStoreTest, FailedWriteKeepsThePreviousFileAndLists)
{
    // Root passes over permission bits, so the write below would succeed and the case could not be
    // made.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    ListStore store(path());
    store.save(SavedList(u"Kept"_qs));
    const QByteArray file = ListsFolder::read(path());
    const QString dir = QFileInfo(path()).path();
    // Write permission is taken from the folder, not from the file: on POSIX systems, creating,
    // renaming or replacing an entry is decided by the folder's rights.
    ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // EXPECT and not ASSERT, so the test goes on to restore the permission even if the save does
    // not throw.
    EXPECT_THROW(store.save(SavedList(u"New"_qs)), platform::AccessDeniedError);
    // The folder must be writable again before the fixture ends, because deleting the temporary
    // directory removes the entries in it.
    ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(describe(store.lists()), QStringList{u"Kept |  | "_qs + fresh + u" | -"_qs});
    EXPECT_EQ(ListsFolder::read(path()), file);
}

// The same for anyone, root included: a cap on the size of files a process may write fails the temporary file.
TEST_F(ListStoreTest, WriteThatCannotFinishKeepsThePreviousFileAndLists)
{
    ListStore store(path());
    store.save(SavedList(u"Kept"_qs));
    const QByteArray file = ListsFolder::read(path());

    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the store can report, so this has to come before the cap
    // is set.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Copies both limits and lowers just the soft one. The hard limit stays, so a process without
    // privileges may raise the soft one again afterwards.
    rlimit capped = before;
    // The new file would hold the kept list and a second one whose name alone has 200 characters,
    // so it runs past a cap of the present size plus 16 bytes.
    capped.rlim_cur = rlim_t(file.size() + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    // EXPECT and not ASSERT, because the limit and the signal handler are process-wide and have to
    // be restored below whatever happens here.
    EXPECT_THROW(store.save(SavedList(QString(200, u'n'))), platform::IoError);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Put back after the limit, so that no write can run into the cap while the signal would end
    // the process again.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(describe(store.lists()), QStringList{u"Kept |  | "_qs + fresh + u" | -"_qs});
    EXPECT_EQ(ListsFolder::read(path()), file);
    // The half-written temporary file has to be gone as well.
    EXPECT_EQ(folder.entries(), QStringList{u"vellamont-desktop.json"_qs});
}

// The damaged file stays where it is until the first change writes a fresh one over it.
TEST_F(ListStoreTest, FirstChangeAfterADamagedFileWritesAFreshOne)
{
    // Breaks off inside the array, so it is a syntax error. The constructor on the next line
    // copies it aside, and the save then writes over the original.
    ListsFolder::put(path(), "{\"lists\": [");
    ListStore store(path());
    store.save(SavedList(u"L"_qs));
    EXPECT_EQ(describe(ListStore(path()).lists()), QStringList{u"L |  | "_qs + fresh + u" | -"_qs});
    // The save leaves the copy alone, so the damaged text can still be had after the file itself
    // is new.
    EXPECT_EQ(ListsFolder::read(path() + u".damaged"_qs), QByteArray("{\"lists\": ["));
}

// The JSON text of an options object, and the five values it must give in the order that describe
// writes them.
struct OptionsCase {
    const char* options;
    const char* expected;
};

// An options object without some of its keys: the missing ones keep the defaults of a new list, so an old
// file without maxRows still keeps 1000 rows instead of none.
TEST_F(ListStoreTest, MissingOptionKeysKeepTheirDefaults)
{
    // A default fills in for a missing key, not for a zero: maxRows 0 stays 0 in the last case,
    // while the second case has no such key and gets 1000.
    const std::vector<OptionsCase> cases{
        {R"({})", "0 0 0 4 1000"},
        {R"({"stopOnFirstError":true,"transactionPerDatabase":true,"timeoutSeconds":30,"atATime":8})", "1 1 30 8 1000"},
        {R"({"maxRows":5})", "0 0 0 4 5"},
        {R"({"atATime":2,"maxRows":0})", "0 0 0 2 0"},
    };
    for (const OptionsCase& c : cases) {
        // The pieces join into a whole file around the case's object, and put truncates, so one
        // path serves each case in turn.
        ListsFolder::put(path(), QByteArray(R"({"lists":[{"name":"L","options":)") + c.options + "}]}");
        const ListStore store(path());
        // ASSERT, because constFirst on the next line needs a list to be there.
        ASSERT_EQ(store.lists().size(), 1) << c.options;
        EXPECT_EQ(describe(store.lists().constFirst()), u"L |  | "_qs + QString::fromLatin1(c.expected) + u" | -"_qs)
            << c.options;
    }
}

// One way of making a file that exists but cannot be read, with the start of the message the store
// should give for it.
struct UnreadableCase {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so a case works with the path
    // it is given and nothing else.
    bool (*make)(const QString& path); // false: the case cannot be made here
    const char* messageStart;
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListStoreUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

// A file that cannot be read fails the constructor; start-up opens the store instead, which starts with no
// lists, says why, and leaves the file as it is.
TEST_P(ListStoreUnreadableTest, OpenStartsWithNoListsAndSaysWhy)
{
    const UnreadableCase& c = GetParam();
    ListsFolder folder;
    if (!c.make(folder.path()))
        GTEST_SKIP() << "this user reads every file";
    const QStringList before = folder.entries();

    EXPECT_ANY_THROW(ListStore{folder.path()});
    // Declared outside the macro because a variable declared inside its statement would be gone
    // before the checks that follow.
    std::unique_ptr<ListStore> store;
    ASSERT_NO_THROW(store = ListStore::open(folder.path()));
    EXPECT_TRUE(store->lists().isEmpty());
    const std::optional<platform::StoreProblem> problem = store->problem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, platform::StoreProblem::Kind::Unreadable);
    // The text after the colon is not compared; the path and its closing quote are, so the message
    // must name this file.
    EXPECT_TRUE(problem->detail.startsWith(QString::fromUtf8(c.messageStart) + folder.path() + u"': "_qs))
        << problem->detail.toStdString();
    // Unlike a damaged file, an unreadable one gets no .damaged copy, so the folder's entries are
    // the same as before.
    EXPECT_EQ(folder.entries(), before);
}

// The file itself, not what it points to: a write replaces it with a new one.
ino_t fileNumber(const QString& path)
{
    struct stat st {};
    // A failed lstat gives 0. The path goes through encodeName because the system call takes bytes
    // in the file system's encoding.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The store holds none of the lists the file may hold: every change is refused with a reason, and the file is
// never written over.
TEST_P(ListStoreUnreadableTest, EveryChangeIsRefusedAndTheFileStays)
{
    const UnreadableCase& c = GetParam();
    ListsFolder folder;
    if (!c.make(folder.path()))
        GTEST_SKIP() << "this user reads every file";
    const QStringList before = folder.entries();
    // Taken once the case is set up and before the store opens, so a replacement by any later step
    // would show as another number.
    const ino_t file = fileNumber(folder.path());
    const std::unique_ptr<ListStore> store = ListStore::open(folder.path());

    const SavedList list(u"New"_qs);
    // Rename and remove get a list the store does not hold, and they too must throw instead of
    // passing as a change with no effect.
    const std::vector<std::function<void()>> changes{[&] { store->save(list); },
                                                     [&] { store->rename(list, u"Other"_qs); },
                                                     [&] { store->remove(list); }};
    for (const std::function<void()>& change : changes) {
        // Caught by hand because the message is checked as well as the type. An exception of
        // another type leaves the loop and fails the test.
        try {
            change();
            ADD_FAILURE() << "a change was saved";
        } catch (const platform::IoError& e) {
            EXPECT_EQ(e.message(), u"The saved lists could not be read. No change is saved until the file can be "
                                   u"read and Quarlend is started again."_qs);
        }
    }
    EXPECT_TRUE(store->lists().isEmpty());
    EXPECT_EQ(folder.entries(), before);
    // The names in the folder would look the same after a replacement under the same name; the
    // inode number would not.
    EXPECT_EQ(fileNumber(folder.path()), file);
}

// The two cases fail at different steps: the link opens and then fails while reading, and the file
// without read permission already fails at opening.
INSTANTIATE_TEST_SUITE_P(
    Files, ListStoreUnreadableTest,
    ::testing::Values(
        // EIO, whoever runs the test: the process's memory at address 0 is never mapped.
        UnreadableCase{"InputOutputError",
                       [](const QString& path) { return QFile::link(u"/proc/self/mem"_qs, path); },
                       "Could not read the file '"},
        UnreadableCase{"NoReadPermission",
                       [](const QString& path) {
                           // The content is a valid lists file, so the missing permission is the
                           // one thing that can stop it being read. For root the && ends early,
                           // false comes back and the test is skipped.
                           ListsFolder::put(path, R"({"lists":[]})");
                           return ::geteuid() != 0 && QFile::setPermissions(path, QFileDevice::WriteOwner);
                       },
                       "Could not read the file '"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// A file that is no lists file is not dropped without a word: the store tells where its copy went, and a
// file that was read says nothing.
TEST_F(ListStoreTest, DamagedFileIsReportedWithItsCopy)
{
    ListsFolder::put(path(), "{\"lists\": [");
    const auto damaged = ListStore::open(path());
    // For this kind the detail is the path of the copy, whereas for an unreadable file it is a
    // message.
    EXPECT_EQ(damaged->problem(),
              (platform::StoreProblem{platform::StoreProblem::Kind::DamagedSetAside, path() + u".damaged"_qs}));
    EXPECT_EQ(ListsFolder::read(path() + u".damaged"_qs), QByteArray("{\"lists\": ["));

    ListsFolder::put(path(), R"({"lists":[]})");
    const auto read = ListStore::open(path());
    // The .damaged copy from the first half still lies in the folder, but a problem is reported
    // for what this opening met, not for old copies.
    EXPECT_EQ(read->problem(), std::nullopt);
}

TEST(SavedListTest, EqualityComparesTheDatabasesByTheirListObject)
{
    const SavedList list = SavedList(u"L"_qs).withDatabases({target(u"s"_qs, u"d"_qs)});
    // Changing the script gives a new list that shares the databases object, so going back to no
    // script makes the two equal again.
    EXPECT_EQ(list.withScript(u"/a.sql"_qs).withScript(std::nullopt), list);
    // Handing in the very same databases still makes a new list object, and that alone makes the
    // lists unequal.
    EXPECT_NE(list.withDatabases(list.databases()), list);
    // Equality takes the name exactly, unlike the store's own look-up, which ignores case and
    // outer blanks.
    EXPECT_NE(list.withName(u"l"_qs), list);
    EXPECT_NE(SavedList(u"L"_qs), SavedList(u"L"_qs));
    // The databases show as a type name without their content, and a missing script as nothing,
    // which leaves two blanks before the brace. That is why describe is used for comparing lists.
    EXPECT_EQ(list.toString(),
              u"SavedList { Name = L, Databases = System.Collections.Generic.List`1[Quarlend.Sql.SqlTarget], Options = "
              u"RunOptions { StopOnFirstError = False, TransactionPerDatabase = False, TimeoutSeconds = 0, "
              u"AtATime = 4, MaxRows = 1000 }, Script =  }"_qs);
}

TEST(ListStoreHelpersTest, DistinctKeepsFirstPlacesAndLastValues)
{
    // The third target is a/x again and so replaces the first in its place. The fourth shares its
    // server with one and its database with another, which makes it a database of its own, so four
    // targets become three.
    const QList<SqlTarget> targets{target(u"a"_qs, u"x"_qs), target(u"b"_qs, u"y"_qs),
                                   target(u" A"_qs, u"X "_qs, SqlSignIn::SqlLogin, true, u"u"_qs),
                                   target(u"a"_qs, u"y"_qs)};
    EXPECT_EQ(ListStore::distinct(targets),
              (QList<SqlTarget>{target(u" A"_qs, u"X "_qs, SqlSignIn::SqlLogin, true, u"u"_qs),
                                target(u"b"_qs, u"y"_qs), target(u"a"_qs, u"y"_qs)}));
    EXPECT_TRUE(ListStore::sameName(u" Prod"_qs, u"pROD  "_qs));
    EXPECT_FALSE(ListStore::sameName(u"Prod"_qs, u"Prod2"_qs));
    EXPECT_TRUE(ListStore::whole(target(u"s"_qs, u"d"_qs)));
    // A database of nothing but blanks and tabs counts as missing, the same as the null server on
    // the next line.
    EXPECT_FALSE(ListStore::whole(target(u"s"_qs, u" \t"_qs)));
    EXPECT_FALSE(ListStore::whole(target(QString(), u"d"_qs)));
}

} // namespace
} // namespace quarlend::app
