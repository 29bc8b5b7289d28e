#include "vellamont/vellamont_project.h"

#include "platform/errors.h"
#include "platform/json.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using quarlend::platform::CancelSource;
using quarlend::platform::FileNotFoundError;
using quarlend::platform::IoError;
using quarlend::platform::JsonError;
using quarlend::platform::OperationCancelledError;
using quarlend::sql::SqlSignIn;
using quarlend::sql::SqlTarget;
using quarlend::vellamont::DatabaseList;
using quarlend::vellamont::RunOptions;
using quarlend::vellamont::VellamontProject;
using quarlend::vellamont::VellamontProjectException;

namespace quarlend::sql {
void PrintTo(const SqlTarget& target, std::ostream* os)
{
    *os << target.toString().toStdString();
}
} // namespace quarlend::sql

namespace {

SqlTarget target(const QString& server, const QString& database, SqlSignIn signIn = SqlSignIn::Entra,
                 bool trust = false, std::optional<QString> user = std::nullopt)
{
    SqlTarget t;
    t.server = server;
    t.database = database;
    t.signIn = signIn;
    t.trustServerCertificate = trust;
    t.userName = std::move(user);
    return t;
}

class ProjectFileTest : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }

    void put(const QString& name, const QByteArray& content) const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    VellamontProject load(const QString& name) const { return VellamontProject::load(path(name), {}); }

    QString save(const QString& name, const DatabaseList& list, const std::optional<QString>& script = std::nullopt,
                 const RunOptions& options = {}) const
    {
        return VellamontProject::save(path(name), list, script, options, {});
    }

    QTemporaryDir dir_;
};

TEST_F(ProjectFileTest, EveryOptionAndSignInKindSurvivesSaveAndLoad)
{
    put(u"scripts/deploy.sql"_qs, "select 1");
    const DatabaseList list{u"Sales <EU> & 'Zürich' \"q\" \\"_qs,
                            {target(u"srv1.example.net"_qs, u"Sales"_qs),
                             target(u"tcp:srv2,1433"_qs, u"Orders"_qs, SqlSignIn::Windows, true),
                             target(u"srv3"_qs, u"Stock"_qs, SqlSignIn::SqlLogin, false, u"reader"_qs)}};
    RunOptions options;
    options.stopOnFirstError = true;
    options.transactionPerDatabase = true;
    options.timeoutSeconds = 90;
    options.atATime = 32;
    options.maxRows = 1;

    const QString written = save(u"a.vellamont.json"_qs, list, path(u"scripts/deploy.sql"_qs), options);

    EXPECT_EQ(written, path(u"a.vellamont.json"_qs));
    EXPECT_EQ(read(u"a.vellamont.json"_qs), QByteArray(R"({
  "name": "Sales <EU> & 'Zürich' \"q\" \\",
  "databases": [
    {
      "server": "srv1.example.net",
      "database": "Sales",
      "signIn": "entra"
    },
    {
      "server": "tcp:srv2,1433",
      "database": "Orders",
      "signIn": "windows",
      "trustServerCertificate": true
    },
    {
      "server": "srv3",
      "database": "Stock",
      "signIn": "sql",
      "user": "reader"
    }
  ],
  "script": "scripts/deploy.sql",
  "stopOnFirstError": true,
  "transactionPerDatabase": true,
  "timeoutSeconds": 90,
  "atATime": 32,
  "maxRows": 1
}
)"));

    const VellamontProject loaded = load(u"a.vellamont.json"_qs);
    EXPECT_EQ(loaded.path, written);
    EXPECT_EQ(loaded.list.name, list.name);
    EXPECT_EQ(loaded.list.databases, list.databases);
    EXPECT_EQ(loaded.script, path(u"scripts/deploy.sql"_qs));
    EXPECT_EQ(loaded.options, options);
}

TEST_F(ProjectFileTest, DefaultsAreLeftOut)
{
    save(u"d.vellamont.json"_qs, {u"L"_qs, {target(u"s"_qs, u"d"_qs)}}, u"  "_qs);
    EXPECT_EQ(read(u"d.vellamont.json"_qs), QByteArray("{\n  \"name\": \"L\",\n  \"databases\": [\n    {\n"
                                                       "      \"server\": \"s\",\n      \"database\": \"d\",\n"
                                                       "      \"signIn\": \"entra\"\n    }\n  ]\n}\n"));
    const VellamontProject loaded = load(u"d.vellamont.json"_qs);
    EXPECT_EQ(loaded.options, RunOptions{});
    EXPECT_EQ(loaded.script, std::nullopt);
}

TEST_F(ProjectFileTest, HandWrittenFileWithCommentsCapitalKeysAndTrailingCommasLoads)
{
    put(u"run.sql"_qs, "select 1");
    // Written on another system: byte-order mark and CR LF line ends.
    QByteArray text = R"(// Nightly checks
{
  "NAME": "  Nightly  ", /* trimmed */
  "Databases": [
    null,
    { "SERVER": " s1 ", "Database": " d1 ", "SignIn": " Windows ",
      "User": "dropped", "TrustServerCertificate": true, },
    { "server": "s2", "database": "d2", "signIn": "SQL", "user": " u " },
    { "server": "s3", "database": "d3", "signIn": null, "extra": [1, {}] },
  ],
  "Script": " run.sql ",
  "AtAtime": 1, "MAXROWS": 5, "timeoutSECONDS": null, "stopOnFirstError": false,
  "unknown": { "deep": [true] },
}
)";
    put(u"hand.vellamont.json"_qs, "\xEF\xBB\xBF" + text.replace("\n", "\r\n"));

    const VellamontProject loaded = load(u"hand.vellamont.json"_qs);

    EXPECT_EQ(loaded.list.name, u"Nightly"_qs);
    EXPECT_EQ(loaded.list.databases,
              (QList<SqlTarget>{target(u"s1"_qs, u"d1"_qs, SqlSignIn::Windows, true),
                                target(u"s2"_qs, u"d2"_qs, SqlSignIn::SqlLogin, false, u"u"_qs),
                                target(u"s3"_qs, u"d3"_qs)}
                   ));
    EXPECT_EQ(loaded.script, path(u"run.sql"_qs));
    RunOptions expected;
    expected.atATime = 1;
    expected.maxRows = 5;
    EXPECT_EQ(loaded.options, expected);

    // The user of a Windows entry is not written again.
    save(u"again.vellamont.json"_qs, loaded.list, loaded.script, loaded.options);
    EXPECT_FALSE(read(u"again.vellamont.json"_qs).contains("dropped"));
}

struct ProblemCase {
    const char* name;
    QByteArray json;
    QString problem;
    std::optional<qint64> line;
    std::optional<qint64> column;
};

class ProjectFileProblem : public testing::TestWithParam<ProblemCase> {};

TEST_P(ProjectFileProblem, NamesTheFirstProblemWithItsPlace)
{
    const ProblemCase& c = GetParam();
    const QString file = u"/projects/p.vellamont.json"_qs;
    try {
        VellamontProject::parse(QString::fromUtf8(c.json), file);
        FAIL() << "the text must be refused";
    } catch (const VellamontProjectException& e) {
        EXPECT_EQ(e.problem(), c.problem);
        EXPECT_EQ(e.line(), c.line);
        EXPECT_EQ(e.column(), c.column);
        const QString where = c.line ? u" line %1, column %2"_qs.arg(*c.line).arg(*c.column) : QString();
        EXPECT_EQ(e.message(), file + where + u": "_qs + c.problem);
        // A JSON problem keeps the reader's failure; a problem of the project itself has none.
        bool innerIsJson = false;
        try {
            if (e.inner())
                std::rethrow_exception(e.inner());
        } catch (const JsonError&) {
            innerIsJson = true;
        }
        EXPECT_EQ(innerIsJson, c.problem.startsWith(u"not valid"_qs) || c.problem.startsWith(u"a project file is"_qs));
    }
}

const QString noDatabases =
    u"give the \"databases\" to run the script on, each with its \"server\" and \"database\"."_qs;
const QString emptyFile = u"the file is empty. A project file is JSON that starts with {."_qs;
const QString needsServer = u"each database needs a \"server\" and a \"database\"."_qs;

QByteArray withDatabases(const QByteArray& entries, const QByteArray& rest = {})
{
    return "{\"databases\": [" + entries + "]" + rest + "}";
}

// A file with one database entry and the given members after it.
QByteArray oneDatabase(const QByteArray& rest = {})
{
    return withDatabases("{\"server\": \"s\", \"database\": \"d\"}", rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectFileProblem,
    testing::Values(
        ProblemCase{"Empty", "", emptyFile, 1, 1},
        ProblemCase{"OnlyWhiteSpace", " \r\n\t ", emptyFile, 1, 1},
        ProblemCase{"Hello", "hello\nworld",
                    u"a project file is JSON that starts with {, but this one starts with \"hello\"."_qs, 1, 1},
        ProblemCase{"LongFirstLineIsCut", "Lorem ipsum dolor sit amet, consectetur adipiscing elit",
                    u"a project file is JSON that starts with {, but this one starts with "
                    "\"Lorem ipsum dolor sit amet, consectetur \"."_qs,
                    1, 1},
        ProblemCase{"WordAfterBlankLines", "\n  hello", u"not valid project JSON at $."_qs, 2, 3},
        ProblemCase{"ArrayAtTheTop", "[1]", u"not valid project JSON at $."_qs, 1, 2},
        ProblemCase{"NumberAsString", "{\"databases\": [],\n  \"atATime\": \"4\"}",
                    u"not valid project JSON at $.atATime."_qs, 2, 17},
        ProblemCase{"ColumnCountsBytes", "{\"name\": \"Zürich\", \"StopOnFirstError\": 1}",
                    u"not valid project JSON at $.StopOnFirstError."_qs, 1, 42},
        ProblemCase{"CapitalKeyInPath", "{\"Databases\": 5}", u"not valid project JSON at $.Databases."_qs, 1, 16},
        ProblemCase{"FirstWrongValueInFileOrder",
                    withDatabases("{\"server\": \"s\", \"database\": 5}", ", \"maxRows\": true"),
                    u"not valid project JSON at $.databases[0].database."_qs, 1, 45},
        ProblemCase{"FractionForInteger", "{\"timeoutSeconds\": 1.5}",
                    u"not valid project JSON at $.timeoutSeconds."_qs, 1, 23},
        ProblemCase{"NullLiteral", "null", noDatabases, {}, {}},
        ProblemCase{"NoDatabases", "{\"name\": \"x\"}", noDatabases, {}, {}},
        ProblemCase{"NullDatabases", "{\"databases\": null}", noDatabases, {}, {}},
        ProblemCase{"OnlyNullEntries", withDatabases("null, null"), noDatabases, {}, {}},
        ProblemCase{"MissingDatabase", withDatabases("{\"server\": \"s\"}"), needsServer, {}, {}},
        ProblemCase{"BlankServer", withDatabases("{\"server\": \" \", \"database\": \"d\"}"), needsServer, {}, {}},
        ProblemCase{"UnknownSignIn", withDatabases("{\"server\": \"s\", \"database\": \" d \", \"signIn\": \"azure\"}"),
                    u"signIn for d must be entra, windows or sql."_qs, {}, {}},
        ProblemCase{"BlankSignIn", withDatabases("{\"server\": \"s\", \"database\": \"d\", \"signIn\": \"\"}"),
                    u"signIn for d must be entra, windows or sql."_qs, {}, {}},
        ProblemCase{"SqlWithoutUser",
                    withDatabases("{\"server\": \"s\", \"database\": \"d\", \"signIn\": \"sql\", \"user\": \"  \"}"),
                    u"d signs in with sql, so it needs a \"user\". The password is never kept in a project file."_qs,
                    {}, {}},
        ProblemCase{"SameDatabaseInOtherCaseAndBlanks",
                    withDatabases("{\"server\": \"S1\", \"database\": \"Sales\"},"
                                  "{\"server\": \" s1 \", \"database\": \"sales \", \"signIn\": \"windows\"}"),
                    u"sales on s1 is in the list twice."_qs, {}, {}},
        ProblemCase{"EntriesCheckedInOrder",
                    withDatabases("{\"server\": \"s\", \"database\": \"d\"}, {\"server\": \"s\", \"database\": \"d\"},"
                                  "{\"server\": \"s\"}"),
                    u"d on s is in the list twice."_qs, {}, {}},
        ProblemCase{"NegativeTimeout", oneDatabase(", \"timeoutSeconds\": -1"),
                    u"timeoutSeconds can not be less than 0. Use 0 to wait for each batch."_qs, {}, {}},
        ProblemCase{"AtATimeZero", oneDatabase(", \"atATime\": 0"),
                    u"atATime must be from 1 to 32."_qs, {}, {}},
        ProblemCase{"AtATime33", oneDatabase(", \"atATime\": 33"),
                    u"atATime must be from 1 to 32."_qs, {}, {}},
        ProblemCase{"MaxRowsZero", oneDatabase(", \"maxRows\": 0"),
                    u"maxRows must be 1 or more."_qs, {}, {}},
        ProblemCase{"MissingScript", oneDatabase(", \"script\": \" no/x.sql \""),
                    u"the script no/x.sql is not there."_qs, {}, {}}),
    [](const testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

TEST(ProjectFileOptions, LimitsAreAcceptedAndMissingOnesTakeTheirDefaults)
{
    const auto optionsOf = [](const QByteArray& rest) {
        return VellamontProject::parse(QString::fromUtf8(oneDatabase(rest)), u"/p/x.vellamont.json"_qs).options;
    };
    EXPECT_EQ(optionsOf(", \"atATime\": 1").atATime, 1);
    EXPECT_EQ(optionsOf(", \"atATime\": 32").atATime, 32);
    EXPECT_EQ(optionsOf("").atATime, 4);
    EXPECT_EQ(optionsOf(", \"atATime\": null").atATime, 4);
    EXPECT_EQ(optionsOf(", \"timeoutSeconds\": 0").timeoutSeconds, 0);
    EXPECT_EQ(optionsOf(", \"maxRows\": 1").maxRows, 1);
    EXPECT_EQ(optionsOf("").maxRows, 1000);
}

TEST_F(ProjectFileTest, ScriptIsRelativeInsideTheProjectFolderAndAbsoluteElsewhere)
{
    put(u"proj/sub/deep/a.sql"_qs, "");
    put(u"proj/here.sql"_qs, "");
    put(u"sibling/b.sql"_qs, "");
    put(u"c.sql"_qs, "");
    put(u"proj/..odd.sql"_qs, "");
    put(u"proj/sub/back\\slash.sql"_qs, "");
    const QString project = path(u"proj/p.vellamont.json"_qs);
    const std::pair<QString, QString> cases[] = {
        {path(u"proj/sub/deep/a.sql"_qs), u"sub/deep/a.sql"_qs},
        {u"sub/./deep/../deep/a.sql"_qs, u"sub/deep/a.sql"_qs}, // relative to the project's folder
        {path(u"proj/here.sql"_qs), u"here.sql"_qs},
        {path(u"sibling/b.sql"_qs), path(u"sibling/b.sql"_qs)},
        {path(u"proj/../c.sql"_qs), path(u"c.sql"_qs)},
        {path(u"proj/..odd.sql"_qs), path(u"proj/..odd.sql"_qs)},
        // A backslash belongs to the file name: it is kept, and the script is found again.
        {path(u"proj/sub/back\\slash.sql"_qs), u"sub/back\\slash.sql"_qs},
    };
    const DatabaseList list{u"L"_qs, {target(u"s"_qs, u"d"_qs)}};
    for (const auto& [script, written] : cases) {
        const QString text = VellamontProject::toJson(project, list, script, {});
        const auto document = quarlend::platform::JsonDocument::parse(text);
        EXPECT_EQ(document.root().member("script").string(), written) << script.toStdString();

        VellamontProject::save(project, list, script, {}, {});
        const QString absolute = QDir::cleanPath(QDir(path(u"proj"_qs)).absoluteFilePath(script));
        EXPECT_EQ(VellamontProject::load(project, {}).script, absolute) << script.toStdString();
    }
}

TEST_F(ProjectFileTest, MissingNameFallsBackToTheFileName)
{
    put(u"Sales.vellamont.json"_qs, oneDatabase());
    put(u"list.json"_qs, oneDatabase(", \"name\": \"  \""));
    EXPECT_EQ(load(u"Sales.vellamont.json"_qs).list.name, u"Sales"_qs);
    EXPECT_EQ(load(u"list.json"_qs).list.name, u"list"_qs);
}

TEST(ProjectFileNames, DefaultNameDropsTheProjectSuffixOrTheLastExtension)
{
    const std::pair<QString, QString> cases[] = {
        {u"/p/Sales.vellamont.json"_qs, u"Sales"_qs},   {u"/p/a.b.VELLAMONT.JSON"_qs, u"a.b"_qs},
        {u"/p/list.json"_qs, u"list"_qs},               {u"/p/archive.tar.gz"_qs, u"archive.tar"_qs},
        {u"/p.d/noextension"_qs, u"noextension"_qs},    {u"relative.json"_qs, u"relative"_qs},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(VellamontProject::defaultName(path), name) << path.toStdString();
}

TEST(ProjectFileNames, WithSuffixEndsInTheProjectSuffix)
{
    const std::pair<QString, QString> cases[] = {
        {u"/p/list.JSON"_qs, u"/p/list.vellamont.json"_qs},
        {u"/p/list.sql"_qs, u"/p/list.sql.vellamont.json"_qs},
        {u"/p/list.Vellamont.Json"_qs, u"/p/list.Vellamont.Json"_qs},
        {u"/p/list"_qs, u"/p/list.vellamont.json"_qs},
        {u".json"_qs, u".json.vellamont.json"_qs},
        {u"a.json"_qs, u"a.vellamont.json"_qs},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(VellamontProject::withSuffix(path), expected) << path.toStdString();
}

TEST(ProjectFileSame, ServerAndDatabaseCountTrimmedIgnoringCase)
{
    const SqlTarget a = target(u"Srv"_qs, u"Sales"_qs);
    EXPECT_TRUE(VellamontProject::same(a, target(u" srv "_qs, u"SALES"_qs, SqlSignIn::SqlLogin, true, u"u"_qs)));
    EXPECT_FALSE(VellamontProject::same(a, target(u"Srv2"_qs, u"Sales"_qs)));
    EXPECT_FALSE(VellamontProject::same(a, target(u"Srv"_qs, u"Sales2"_qs)));
}

// Two entries name the same database when server and database are equal once trimmed, ignoring letter case
// as QString::compare does (one character for one, so "ß" is not "ss"); sign-in and the rest do not count.
TEST(ProjectFileSame, DuplicatesDifferingInCaseAndWhiteSpaceAreRefusedOthersKept)
{
    struct Case {
        QString server1, database1, server2, database2;
        bool duplicate;
    };
    const Case cases[] = {
        {u"S1"_qs, u"Sales"_qs, u"s1"_qs, u"SALES"_qs, true},
        {u"S1"_qs, u"Sales"_qs, u" s1 "_qs, u"sales "_qs, true},
        {u"S1"_qs, u"Sales"_qs, u"\ts1\r\n"_qs, u"\u3000Sales"_qs, true},
        {u"Zürich"_qs, u"Ärger"_qs, u"ZÜRICH"_qs, u"äRGER"_qs, true},
        {u"s"_qs, u"\U00010400x"_qs, u"s"_qs, u"\U00010428X"_qs, true}, // a letter outside the BMP
        {u"s"_qs, u"\u212A"_qs, u"s"_qs, u"k"_qs, true},                  // KELVIN SIGN folds to k
        {u"S1"_qs, u"Sales"_qs, u"s 1"_qs, u"Sales"_qs, false},
        {u"S1"_qs, u"Sales"_qs, u"S1"_qs, u"Sales2"_qs, false},
        {u"s"_qs, u"Straße"_qs, u"s"_qs, u"STRASSE"_qs, false},
        {u"s"_qs, u"\u0131"_qs, u"s"_qs, u"I"_qs, false}, // dotless i
        {u"a"_qs, u"b"_qs, u"b"_qs, u"a"_qs, false},
        {u"ab"_qs, u"c"_qs, u"a"_qs, u"bc"_qs, false},
    };
    const auto entry = [](const QString& server, const QString& database) {
        return "{\"server\": " + quarlend::platform::jsonQuote(server) + ", \"database\": "
               + quarlend::platform::jsonQuote(database) + "}";
    };
    for (const Case& c : cases) {
        const QString json =
            QString::fromUtf8(withDatabases(entry(c.server1, c.database1) + ", " + entry(c.server2, c.database2)));
        const std::string name = (c.server2 + u'/' + c.database2).toStdString();
        EXPECT_EQ(VellamontProject::same(target(c.server1, c.database1), target(c.server2, c.database2)), c.duplicate)
            << name;
        try {
            const VellamontProject project = VellamontProject::parse(json, u"/p/x.vellamont.json"_qs);
            EXPECT_FALSE(c.duplicate) << name;
            EXPECT_EQ(project.list.databases.size(), 2) << name;
        } catch (const VellamontProjectException& e) {
            EXPECT_TRUE(c.duplicate) << name;
            EXPECT_EQ(e.problem(), c.database2.trimmed() + u" on "_qs + c.server2.trimmed()
                                       + u" is in the list twice."_qs)
                << name;
        }
    }
}

TEST(ProjectFileSame, LargeListParsesAndItsLateDuplicateIsFound)
{
    constexpr int count = 40000;
    QByteArray entries;
    for (int i = 0; i < count; ++i) {
        entries += "{\"server\": \"server" + QByteArray::number(i % 100) + "\", \"database\": \"db"
                   + QByteArray::number(i) + "\"},\n";
    }
    const VellamontProject project =
        VellamontProject::parse(QString::fromUtf8(withDatabases(entries)), u"/p/x.vellamont.json"_qs);
    ASSERT_EQ(project.list.databases.size(), count);
    EXPECT_EQ(project.list.databases.last().database, u"db39999"_qs);

    entries += "{\"server\": \" SERVER7 \", \"database\": \"DB7\"}";
    try {
        VellamontProject::parse(QString::fromUtf8(withDatabases(entries)), u"/p/x.vellamont.json"_qs);
        FAIL() << "the repeated database must be refused";
    } catch (const VellamontProjectException& e) {
        EXPECT_EQ(e.problem(), u"DB7 on SERVER7 is in the list twice."_qs);
    }
}

TEST_F(ProjectFileTest, LoadOfAMissingFileSaysWhichFile)
{
    QDir().mkpath(path(u"folder.vellamont.json"_qs));
    for (const QString& name : {u"none.vellamont.json"_qs, u"folder.vellamont.json"_qs}) {
        try {
            load(name);
            FAIL() << "a missing file must fail";
        } catch (const FileNotFoundError& e) {
            EXPECT_EQ(e.message(), u"Project file not found: "_qs + path(name));
        }
    }
}

TEST_F(ProjectFileTest, RelativePathsAreTakenFromTheCurrentDirectory)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const QString written = VellamontProject::save(u"sub/../r.vellamont.json"_qs, {u"R"_qs, {target(u"s"_qs, u"d"_qs)}},
                                                   std::nullopt, {}, {});
    const VellamontProject loaded = VellamontProject::load(u"r.vellamont.json"_qs, {});
    QDir::setCurrent(before);
    EXPECT_EQ(written, path(u"r.vellamont.json"_qs));
    EXPECT_EQ(loaded.path, written);
}

TEST_F(ProjectFileTest, RefusedSaveLeavesTheExistingFileUntouched)
{
    put(u"keep.vellamont.json"_qs, "old");
    const QList<std::pair<DatabaseList, std::optional<QString>>> refused = {
        {{u"L"_qs, {target(u"s"_qs, u"d"_qs), target(u"S "_qs, u"D"_qs, SqlSignIn::Windows)}}, std::nullopt},
        {{u"L"_qs, {target(u"s"_qs, u"d"_qs, SqlSignIn::SqlLogin)}}, std::nullopt},
        {{u"L"_qs, {target(u"s"_qs, u"d"_qs)}}, path(u"missing.sql"_qs)},
        {{u"L"_qs, {}}, std::nullopt},
    };
    for (const auto& [list, script] : refused)
        EXPECT_THROW(save(u"keep.vellamont.json"_qs, list, script), VellamontProjectException);
    RunOptions outOfRange;
    outOfRange.atATime = 0;
    EXPECT_THROW(save(u"keep.vellamont.json"_qs, {u"L"_qs, {target(u"s"_qs, u"d"_qs)}}, std::nullopt, outOfRange),
                 VellamontProjectException);
    EXPECT_EQ(read(u"keep.vellamont.json"_qs), QByteArray("old"));

    EXPECT_THROW(save(u"no/such/folder.vellamont.json"_qs, {u"L"_qs, {target(u"s"_qs, u"d"_qs)}}), IoError);
}

TEST_F(ProjectFileTest, AsyncFormsReturnTheProjectAndPassFailuresThrough)
{
    const DatabaseList list{u"A"_qs, {target(u"s"_qs, u"d"_qs)}};
    QFuture<QString> saved = VellamontProject::saveAsync(path(u"a.vellamont.json"_qs), list, std::nullopt, {}, {});
    EXPECT_EQ(saved.result(), path(u"a.vellamont.json"_qs));
    QFuture<VellamontProject> loaded = VellamontProject::loadAsync(path(u"a.vellamont.json"_qs), {});
    EXPECT_EQ(loaded.result().list.name, u"A"_qs);

    QFuture<VellamontProject> missing = VellamontProject::loadAsync(path(u"b.vellamont.json"_qs), {});
    EXPECT_THROW(missing.waitForFinished(), FileNotFoundError);

    CancelSource source;
    source.cancel();
    QFuture<QString> cancelled = VellamontProject::saveAsync(path(u"c.vellamont.json"_qs), list, std::nullopt, {},
                                                             source.token());
    EXPECT_THROW(cancelled.waitForFinished(), OperationCancelledError);
    EXPECT_FALSE(QFileInfo::exists(path(u"c.vellamont.json"_qs)));
}

} // namespace
