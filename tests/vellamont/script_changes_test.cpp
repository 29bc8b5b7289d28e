#include "vellamont/script_changes.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

using quarlend::vellamont::ScriptChanges;

namespace {

struct FindCase {
    const char16_t* script;
    QStringList names;
};

void PrintTo(const FindCase& c, std::ostream* os)
{
    *os << QString::fromUtf16(c.script).toStdString();
}

class FindTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindTest, NamesTheChangingStatementsOnceInOrder)
{
    EXPECT_EQ(ScriptChanges::find(QString::fromUtf16(GetParam().script)), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindTest,
    testing::Values(
        FindCase{u"", {}},
        FindCase{u"declare @a int\nset @a = 1\nprint @a\nselect * from t where x = @a", {}},
        FindCase{u"insert into t values (1)", {u"INSERT"_qs}},
        FindCase{u"MERGE INTO t USING s ON 1=1 WHEN MATCHED THEN DELETE;", {u"MERGE"_qs, u"DELETE"_qs}},
        FindCase{u"select a into #t from s", {u"SELECT INTO"_qs}},
        FindCase{u"delete from t output deleted.* into @log where 1=1\nselect 1 into #x",
                 {u"DELETE"_qs}},
        FindCase{u"delete from t output deleted.* into @log\nGO\nselect 1 into #x",
                 {u"DELETE"_qs, u"SELECT INTO"_qs}},
        FindCase{u"fetch next from c into @v", {u"SELECT INTO"_qs}},
        FindCase{u"EXECUTE p\nGO\nexec q", {u"EXEC"_qs}},
        FindCase{u"dbo.usp_refresh 1", {u"EXEC"_qs}},
        FindCase{u"@v = 1\nGO\n#t\nGO\n_x y", {}},
        FindCase{u"bulk insert t from 'f'", {u"BULK INSERT"_qs, u"INSERT"_qs}},
        FindCase{u"update statistics t", {u"UPDATE"_qs}},
        FindCase{u"create table t (a int); alter table t add b int; drop table t",
                 {u"CREATE"_qs, u"ALTER"_qs, u"DROP"_qs}},
        FindCase{u"dbcc checkdb\nGO\nkill 52\nGO\nshutdown\nGO\nreconfigure\nGO\nbackup database d to disk='x'\nGO\nrestore database d",
                 {u"DBCC"_qs, u"KILL"_qs, u"SHUTDOWN"_qs, u"RECONFIGURE"_qs, u"BACKUP"_qs, u"RESTORE"_qs}},
        FindCase{u"truncate table t; grant select on t to u; revoke select on t from u; deny select on t to u",
                 {u"TRUNCATE"_qs, u"GRANT"_qs, u"REVOKE"_qs, u"DENY"_qs}},
        FindCase{u"select 1 -- delete\n/* drop */ select 'update', [insert], \"merge\"", {}},
        FindCase{u"select [Delete] from t\nGO\nselect Delete from t", {u"DELETE"_qs}},
        FindCase{u"insert t values(1)\nGO\ninsert t values(2)\nGO\nINSERT t values(3)", {u"INSERT"_qs}},
        FindCase{u"N'text'", {u"EXEC"_qs}},
        FindCase{u"select Backup, Create from t", {u"BACKUP"_qs, u"CREATE"_qs}},
        FindCase{u"p_refresh\nupdate t set a = 1", {u"EXEC"_qs, u"UPDATE"_qs}},
        FindCase{u"select @@ROWCOUNT, #temp$x from t", {}},
        FindCase{u"select \u00e9t\u00e9 from t where x.insert$1 = 1", {}},
        FindCase{u"into t", {u"EXEC"_qs, u"SELECT INTO"_qs}},
        FindCase{u"select 1 from a.insert", {u"INSERT"_qs}}));

TEST(ScriptChanges, IntoBelongsToInsertMergeOrAnEarlierOutput)
{
    const auto check = [](const QString& text, qsizetype index) {
        const std::vector<QStringView> words = ScriptChanges::words(text);
        return ScriptChanges::intoBelongsTo(words, index);
    };
    EXPECT_FALSE(check(QStringLiteral("into t"), 0));
    EXPECT_TRUE(check(QStringLiteral("insert into t"), 1));
    EXPECT_TRUE(check(QStringLiteral("Merge INTO t"), 1));
    EXPECT_TRUE(check(QStringLiteral("update t set a=1 output inserted.a into @x"), 7));
    EXPECT_FALSE(check(QStringLiteral("select a into t"), 2));
}

TEST(ScriptChanges, WordsFollowTheTsqlWordShape)
{
    const QString text = QStringLiteral("a.b @@x #t$1 9z _u \u0660x x\u0660 $y");
    const std::vector<QStringView> words = ScriptChanges::words(text);
    QStringList got;
    for (QStringView w : words)
        got.append(w.toString());
    EXPECT_EQ(got, (QStringList{u"a"_qs, u"b"_qs, u"@@x"_qs, u"#t$1"_qs, u"z"_qs, u"_u"_qs, u"x"_qs,
                                u"x\u0660"_qs, u"y"_qs}));
}

} // namespace
