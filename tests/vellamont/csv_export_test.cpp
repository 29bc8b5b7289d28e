#include "vellamont/csv_export.h"

#include "platform/errors.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace quarlend::vellamont {

void PrintTo(const RunCsv::File& file, std::ostream* os)
{
    *os << file.name.toStdString() << ": ";
    ::PrintTo(file.text, os);
}

} // namespace quarlend::vellamont

using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::platform::IoError;
using quarlend::platform::OperationCancelledError;
using quarlend::sql::SqlTarget;
using quarlend::vellamont::DatabaseRun;
using quarlend::vellamont::RunCsv;
using quarlend::vellamont::RunResult;
using quarlend::vellamont::RunResultSet;
using quarlend::vellamont::RunRow;

namespace {

RunResultSet set(const QStringList& columns, const QList<RunRow>& rows = {})
{
    RunResultSet s;
    s.columns = columns;
    s.rows = rows;
    s.totalRows = int(rows.size());
    return s;
}

DatabaseRun database(const QString& server, const QString& name, const QList<RunResultSet>& sets = {})
{
    DatabaseRun run;
    run.target.server = server;
    run.target.database = name;
    run.resultSets = sets;
    return run;
}

RunResult resultOf(const QList<DatabaseRun>& databases)
{
    RunResult result;
    result.databases = databases;
    return result;
}

struct FilesCase {
    const char* name;
    RunResult result;
    QList<RunCsv::File> files;
};

class RunCsvFiles : public testing::TestWithParam<FilesCase> {};

TEST_P(RunCsvFiles, MatchSetsByPositionAndCombineOnlySameColumns)
{
    EXPECT_EQ(RunCsv::files(GetParam().result), GetParam().files);
}

const QStringList idName{u"Id"_qs, u"Name"_qs};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCsvFiles,
    testing::Values(
        FilesCase{"DatabaseWithoutSetIsLeftOut",
                  resultOf({database(u"s1"_qs, u"a"_qs, {set(idName, {{u"1"_qs, u"x"_qs}, {u"2"_qs, u"y"_qs}})}),
                            database(u"s2"_qs, u"b"_qs),
                            database(u" s3 "_qs, u"c"_qs, {set(idName, {{u"3"_qs, u"z"_qs}})})}),
                  {{u"result-1.csv"_qs, u"Server,Database,Id,Name\r\ns1,a,1,x\r\ns1,a,2,y\r\n s3 ,c,3,z\r\n"_qs}}},
        FilesCase{"ColumnsDifferingInCaseCombineWithFirstCase",
                  resultOf({database(u"s"_qs, u"a"_qs, {set({u"ID"_qs}, {{u"1"_qs}})}),
                            database(u"s"_qs, u"b"_qs, {set({u"id"_qs}, {{u"2"_qs}})})}),
                  {{u"result-1.csv"_qs, u"Server,Database,ID\r\ns,a,1\r\ns,b,2\r\n"_qs}}},
        FilesCase{"OtherOrderSplitsOnePositionWhileAnotherCombines",
                  resultOf({database(u"s"_qs, u"a"_qs,
                                     {set(idName, {{u"1"_qs, u"x"_qs}}), set({u"N"_qs}, {{u"5"_qs}})}),
                            database(u"s"_qs, u"b"_qs,
                                     {set({u"Name"_qs, u"Id"_qs}, {{u"y"_qs, u"2"_qs}}),
                                      set({u"N"_qs}, {{u"6"_qs}})})}),
                  {{u"result-1-s-a.csv"_qs, u"Id,Name\r\n1,x\r\n"_qs},
                   {u"result-1-s-b.csv"_qs, u"Name,Id\r\ny,2\r\n"_qs},
                   {u"result-2.csv"_qs, u"Server,Database,N\r\ns,a,5\r\ns,b,6\r\n"_qs}}},
        FilesCase{"OneColumnMoreSplits",
                  resultOf({database(u"s"_qs, u"a"_qs, {set({u"Id"_qs})}),
                            database(u"s"_qs, u"b"_qs, {set(idName)})}),
                  {{u"result-1-s-a.csv"_qs, u"Id\r\n"_qs}, {u"result-1-s-b.csv"_qs, u"Id,Name\r\n"_qs}}},
        FilesCase{"ServerWithColonAndPortKeepsTheComma",
                  resultOf({database(u"tcp:sql1,1433"_qs, u"Sales DB"_qs, {set({u"A"_qs})}),
                            database(u"tcp:sql1,1433"_qs, u"x/y"_qs, {set({u"B"_qs})})}),
                  {{u"result-1-tcp_sql1,1433-Sales DB.csv"_qs, u"A\r\n"_qs},
                   {u"result-1-tcp_sql1,1433-x_y.csv"_qs, u"B\r\n"_qs}}},
        // "a:b" and "a/b" both become "a_b"; the second file must not replace the first, nor take the name
        // that a third database has by itself.
        FilesCase{"SameSafeNamesKeepBothFiles",
                  resultOf({database(u"a:b"_qs, u"d"_qs, {set({u"A"_qs})}),
                            database(u"a/b"_qs, u"D"_qs, {set({u"B"_qs})}),
                            database(u"a_b"_qs, u"d-2"_qs, {set({u"C"_qs})})}),
                  {{u"result-1-a_b-d.csv"_qs, u"A\r\n"_qs},
                   {u"result-1-a_b-D-3.csv"_qs, u"B\r\n"_qs},
                   {u"result-1-a_b-d-2.csv"_qs, u"C\r\n"_qs}}},
        FilesCase{"NoSetsNoFiles", resultOf({database(u"s"_qs, u"a"_qs)}), {}},
        FilesCase{"NoDatabasesNoFiles", resultOf({}), {}}),
    [](const testing::TestParamInfo<FilesCase>& info) { return std::string(info.param.name); });

TEST(RunCsvField, QuotesOnlyWhenNeededAndDoublesInnerQuotes)
{
    const std::pair<std::optional<QString>, QString> cases[] = {
        {u"plain"_qs, u"plain"_qs},
        {u"  leading blanks"_qs, u"  leading blanks"_qs},
        {u"a,b"_qs, u"\"a,b\""_qs},
        {u"say \"hi\""_qs, u"\"say \"\"hi\"\"\""_qs},
        {u"line\nbreak"_qs, u"\"line\nbreak\""_qs},
        {u"cr\rhere"_qs, u"\"cr\rhere\""_qs},
        {u""_qs, u""_qs},
        {std::nullopt, u""_qs},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(RunCsv::field(text), expected) << text.value_or(u"<null>"_qs).toStdString();
}

TEST(RunCsvSafeName, ReplacesOnlyCharactersFilesCannotHold)
{
    const QString unsafe = u"a\\b/c:d*e?f\"g<h>i|j"_qs + QChar(0) + u"k"_qs;
    EXPECT_EQ(RunCsv::safeName(unsafe), u"a_b_c_d_e_f_g_h_i_j_k"_qs);
    EXPECT_EQ(RunCsv::safeName(u" Ünïcode, (x) . "_qs), u" Ünïcode, (x) . "_qs);
}

TEST(RunCsvEncode, ByteOrderMarkThenUtf8WithLoneSurrogatesReplaced)
{
    QString text = u"é😀"_qs;
    text.append(QChar(0xD800)).append(u'x').append(QChar(0xDC00));
    EXPECT_EQ(RunCsv::encode(text), QByteArray("\xEF\xBB\xBF" "\xC3\xA9" "\xF0\x9F\x98\x80"
                                               "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD"));
}

class RunCsvWrite : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }

    static QByteArray read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QStringList filesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Two positions that combine and one database with a third set.
    static RunResult threeFiles()
    {
        return resultOf({database(u"s"_qs, u"a"_qs, {set({u"X"_qs}, {{u"1"_qs}}), set({u"Y"_qs}), set({u"Z"_qs})}),
                         database(u"s"_qs, u"b"_qs, {set({u"X"_qs}, {{u"2"_qs}}), set({u"Y"_qs})})});
    }

    QTemporaryDir dir_;
};

TEST_F(RunCsvWrite, CreatesFolderReplacesExistingFilesAndReturnsPathsInOrder)
{
    const QString folder = path(u"out/nested"_qs);
    QDir().mkpath(folder);
    QFile stale(folder + u"/result-1.csv"_qs);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(1000, 'z'));
    stale.close();

    const QStringList written = RunCsv::write(folder, threeFiles(), {});

    EXPECT_EQ(written, (QStringList{folder + u"/result-1.csv"_qs, folder + u"/result-2.csv"_qs,
                                    folder + u"/result-3.csv"_qs}));
    EXPECT_EQ(read(written[0]), QByteArray("\xEF\xBB\xBFServer,Database,X\r\ns,a,1\r\ns,b,2\r\n"));
    EXPECT_EQ(read(written[2]), QByteArray("\xEF\xBB\xBFServer,Database,Z\r\n"));
    EXPECT_EQ(filesIn(folder), (QStringList{u"result-1.csv"_qs, u"result-2.csv"_qs, u"result-3.csv"_qs}));
}

TEST_F(RunCsvWrite, RelativeFolderIsTakenFromTheCurrentDirectory)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const QStringList written = RunCsv::write(u"rel/../csv"_qs, threeFiles(), {});
    QDir::setCurrent(before);
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[0], path(u"csv/result-1.csv"_qs));
}

TEST_F(RunCsvWrite, RunWithoutSetsCreatesFolderOnly)
{
    EXPECT_TRUE(RunCsv::write(path(u"empty"_qs), resultOf({database(u"s"_qs, u"a"_qs)}), {}).isEmpty());
    EXPECT_TRUE(QFileInfo(path(u"empty"_qs)).isDir());
    EXPECT_TRUE(filesIn(path(u"empty"_qs)).isEmpty());
}

TEST_F(RunCsvWrite, CancelledBeforeTheFirstFileWritesNothing)
{
    CancelSource source;
    source.cancel();
    EXPECT_THROW(RunCsv::write(path(u"c"_qs), threeFiles(), source.token()), OperationCancelledError);
    EXPECT_TRUE(filesIn(path(u"c"_qs)).isEmpty());
}

TEST_F(RunCsvWrite, FailureKeepsEarlierFilesAndPassesThrough)
{
    // A folder where the second file goes makes its write fail.
    ASSERT_TRUE(QDir().mkpath(path(u"f/result-2.csv"_qs)));
    EXPECT_THROW(RunCsv::write(path(u"f"_qs), threeFiles(), {}), IoError);
    EXPECT_EQ(filesIn(path(u"f"_qs)), (QStringList{u"result-1.csv"_qs, u"result-2.csv"_qs}));
    EXPECT_TRUE(QFileInfo(path(u"f/result-1.csv"_qs)).isFile());

    QFile(path(u"plain"_qs)).open(QIODevice::WriteOnly);
    EXPECT_THROW(RunCsv::write(path(u"plain/sub"_qs), threeFiles(), {}), IoError);
}

TEST_F(RunCsvWrite, AsyncFormGivesTheSamePathsAndPassesFailuresThrough)
{
    QFuture<QStringList> done = RunCsv::writeAsync(path(u"a"_qs), threeFiles(), {});
    EXPECT_EQ(done.result().size(), 3);

    QFile(path(u"plain"_qs)).open(QIODevice::WriteOnly);
    QFuture<QStringList> failed = RunCsv::writeAsync(path(u"plain/sub"_qs), threeFiles(), {});
    EXPECT_THROW(failed.waitForFinished(), IoError);
}

// Reads the file with Python's csv module, as a spreadsheet program reads it.
QJsonObject readWithPython(const QString& file)
{
    // The build copies the reader beside the test program (source paths are not kept in the objects).
    const QString script = QCoreApplication::applicationDirPath() + u"/read_csv.py"_qs;
    QProcess python;
    python.start(u"python3"_qs, {script, file});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {{u"error"_qs, QString::fromUtf8(python.readAllStandardError())}};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QStringList cells(const QJsonArray& row)
{
    QStringList list;
    for (const QJsonValue& cell : row)
        list.append(cell.toString());
    return list;
}

TEST_F(RunCsvWrite, SpreadsheetReaderGetsEveryCellBack)
{
    QString lone = u"lone "_qs;
    lone.append(QChar(0xDC00));
    const QList<RunRow> rows = {
        {u"1"_qs, u"say \"hi\", then go"_qs, u"Zürich 東京 😀"_qs},
        {u"2"_qs, u"two\r\nlines\nand\rmore"_qs, std::nullopt},
        {u"3"_qs, u"  padded  "_qs, u""_qs},
        {u"4"_qs, u"\""_qs, lone},
        {u"5"_qs, u","_qs, u"=1+1"_qs},
    };
    const RunResult result = resultOf({database(u"tcp:srv,1433"_qs, u"Sales, \"EU\""_qs,
                                                {set({u"Id"_qs, u"Text, \"quoted\""_qs, u"Ünïcode"_qs}, rows)})});
    const QStringList written = RunCsv::write(path(u"py"_qs), result, {});
    ASSERT_EQ(written.size(), 1);

    const QJsonObject parsed = readWithPython(written[0]);
    ASSERT_FALSE(parsed.contains(u"error"_qs)) << parsed[u"error"_qs].toString().toStdString();
    EXPECT_TRUE(parsed[u"bom"_qs].toBool());
    const QJsonArray lines = parsed[u"rows"_qs].toArray();
    const QString server = u"tcp:srv,1433"_qs;
    const QString db = u"Sales, \"EU\""_qs;
    const QList<QStringList> expected = {
        {u"Server"_qs, u"Database"_qs, u"Id"_qs, u"Text, \"quoted\""_qs, u"Ünïcode"_qs},
        {server, db, u"1"_qs, u"say \"hi\", then go"_qs, u"Zürich 東京 😀"_qs},
        {server, db, u"2"_qs, u"two\r\nlines\nand\rmore"_qs, u""_qs},
        {server, db, u"3"_qs, u"  padded  "_qs, u""_qs},
        {server, db, u"4"_qs, u"\""_qs, u"lone \uFFFD"_qs},
        {server, db, u"5"_qs, u","_qs, u"=1+1"_qs},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(cells(lines[i].toArray()), expected[i]) << "line " << i;
    // Every record ends in CR LF, the last one included.
    EXPECT_TRUE(read(written[0]).endsWith("=1+1\r\n"));
}

} // namespace
