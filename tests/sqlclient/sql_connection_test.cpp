#include "sqlclient/sql_connection.h"
#include "sqlclient/tls_session.h"
#include "support/tds_demo_replies.h"
#include "support/tds_test_server.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace quarlend::sqlclient;
namespace sql = quarlend::testing::sql;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::testing::Reply;
using quarlend::testing::RequestKind;
using quarlend::testing::ServerCertificate;
using quarlend::testing::ServerEncryption;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;

namespace {

TdsTestServerOptions serverOptions()
{
    TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"sales"_qs};
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
    return options;
}

class SqlConnectionTest : public testing::Test {
protected:
    SqlConnectionOptions options(bool trust = true) const
    {
        SqlConnectionOptions o;
        o.server = u"127.0.0.1,"_qs + QString::number(server.port());
        o.database = u"sales"_qs;
        o.applicationName = u"Quarlend"_qs;
        o.trustServerCertificate = trust;
        o.connectTimeoutSeconds = 10;
        o.userName = u"ops"_qs;
        o.password = u"s3cret!"_qs;
        return o;
    }

    std::unique_ptr<SqlConnection> openConnection()
    {
        auto connection = std::make_unique<SqlConnection>(options());
        connection->open(CancelToken());
        return connection;
    }

    static SqlCommand command(const QString& text, int timeout = 30)
    {
        SqlCommand c;
        c.text = text;
        c.commandTimeoutSeconds = timeout;
        return c;
    }

    static std::exception_ptr innermost(std::exception_ptr failure)
    {
        for (;;) {
            try {
                std::rethrow_exception(failure);
            } catch (const quarlend::platform::Error& e) {
                if (!e.inner())
                    return failure;
                failure = e.inner();
            } catch (...) {
                return failure;
            }
        }
    }

    TdsTestServer server{serverOptions()};
};

TEST_F(SqlConnectionTest, SignsInOverTlsAndReportsTheServer)
{
    auto connection = openConnection();
    EXPECT_TRUE(connection->isOpen());
    EXPECT_FALSE(connection->serverVersion().isEmpty());
    EXPECT_EQ(connection->database(), u"sales"_qs);
    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].tls);
    EXPECT_TRUE(sessions[0].tlsAfterLogin);
    EXPECT_EQ(sessions[0].user, u"ops"_qs);
    EXPECT_EQ(sessions[0].applicationName, u"Quarlend"_qs);
    EXPECT_EQ(sessions[0].tdsVersion, 0x74000004u);
}

TEST_F(SqlConnectionTest, AWrongPasswordIsLoginFailure18456)
{
    SqlConnectionOptions o = options();
    o.password = u"wrong"_qs;
    SqlConnection connection(o);
    try {
        connection.open(CancelToken());
        FAIL() << "the login was accepted";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), 18456);
        EXPECT_FALSE(connection.isOpen());
    }
}

TEST_F(SqlConnectionTest, ACertificateIsCheckedUnlessTrusted)
{
    QTemporaryDir folder;
    const QString caFile = folder.filePath(u"ca.pem"_qs);
    server.writeCaPem(caFile);

    // Without the test CA among the trusted ones, the certificate is refused as a certificate problem.
    ::setenv("SSL_CERT_FILE", "/nonexistent", 1);
    SqlConnection refused(options(false));
    try {
        refused.open(CancelToken());
        FAIL() << "an unknown certificate was accepted";
    } catch (const SqlException& e) {
        try {
            std::rethrow_exception(innermost(std::current_exception()));
        } catch (const TlsError& tls) {
            EXPECT_TRUE(tls.isCertificateProblem());
        } catch (...) {
            FAIL() << "no TLS failure inside: " << e.what();
        }
    }

    ::setenv("SSL_CERT_FILE", caFile.toLocal8Bit().constData(), 1);
    SqlConnection checked(options(false));
    EXPECT_NO_THROW(checked.open(CancelToken()));
    ::unsetenv("SSL_CERT_FILE");
}

// Connections share the checking TLS set-up, yet each checks the name it was given, on any thread: the
// server's certificate names "localhost" and not 127.0.0.1.
TEST_F(SqlConnectionTest, EachConnectionChecksItsOwnServerNameFromAnyThread)
{
    TdsTestServerOptions localhostOnly = serverOptions();
    localhostOnly.certificate = ServerCertificate::TestCaLocalhostOnly;
    TdsTestServer named(localhostOnly);
    QTemporaryDir folder;
    const QString caFile = folder.filePath(u"ca.pem"_qs);
    named.writeCaPem(caFile);
    ::setenv("SSL_CERT_FILE", caFile.toLocal8Bit().constData(), 1);

    std::atomic<int> opened{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                SqlConnectionOptions o = options(false);
                const QString host = (t + round) % 2 ? u"localhost"_qs : u"127.0.0.1"_qs;
                o.server = host + u',' + QString::number(named.port());
                SqlConnection connection(o);
                try {
                    connection.open(CancelToken());
                    ++opened;
                } catch (const SqlException&) {
                    try {
                        std::rethrow_exception(innermost(std::current_exception()));
                    } catch (const TlsError& tls) {
                        if (tls.isCertificateProblem())
                            ++refused;
                    } catch (...) {
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(opened, 16);
    EXPECT_EQ(refused, 16);
}

TEST(SqlConnectionEncryption, AServerWithoutEncryptionIsRefusedBeforeTheLogin)
{
    TdsTestServerOptions o = serverOptions();
    o.encryption = ServerEncryption::NotSupported;
    TdsTestServer server(o);
    SqlConnectionOptions options;
    options.server = u"tcp:127.0.0.1,"_qs + QString::number(server.port());
    options.database = u"master"_qs;
    options.trustServerCertificate = true;
    options.userName = u"ops"_qs;
    options.password = u"s3cret!"_qs;
    SqlConnection connection(options);
    EXPECT_THROW(connection.open(CancelToken()), SqlException);
    for (const auto& session : server.sessions())
        EXPECT_FALSE(session.loggedIn);
}

TEST_F(SqlConnectionTest, ReadsResultSetsMessagesAndCounts)
{
    server.onBatch(u"select stuff"_qs,
                   Reply()
                       .info(50000, u"starting"_qs)
                       .resultSet({sql::int_(u"id"_qs), sql::nvarchar(u""_qs, 20), sql::decimal(u"amount"_qs, 38, 4)},
                                  {{1, u"één"_qs, u"12345678901234567890123456789012.3456"_qs}, {2, nullptr, u"-0.5"_qs}})
                       .done(3, quarlend::testing::DoneToken::DoneInProc, 0xC3)
                       .resultSet({sql::bit(u"flag"_qs)}, {{true}}));
    auto connection = openConnection();
    QList<SqlError> infos;
    connection->setInfoMessageHandler([&](const QList<SqlError>& e) { infos += e; });
    QList<qint64> counts;
    SqlCommand c = command(u"select stuff"_qs);
    c.statementCompleted = [&](qint64 rows) { counts.append(rows); };

    auto reader = connection->executeReader(c, CancelToken());
    ASSERT_EQ(reader->fieldCount(), 3);
    EXPECT_EQ(reader->name(0), u"id"_qs);
    EXPECT_EQ(reader->name(1), u""_qs);
    ASSERT_TRUE(reader->read());
    EXPECT_EQ(reader->value(0).as<qint64>(), 1);
    EXPECT_EQ(reader->value(1).as<QString>(), u"één"_qs);
    EXPECT_EQ(reader->value(2).as<SqlDecimal>().toString(), u"12345678901234567890123456789012.3456"_qs);
    ASSERT_TRUE(reader->read());
    EXPECT_TRUE(reader->isNull(1));
    EXPECT_EQ(reader->value(2).as<SqlDecimal>().toString(), u"-0.5000"_qs);
    EXPECT_FALSE(reader->read());
    ASSERT_TRUE(reader->nextResult());
    EXPECT_EQ(reader->name(0), u"flag"_qs);
    ASSERT_TRUE(reader->read());
    EXPECT_EQ(reader->value(0).as<bool>(), true);
    EXPECT_FALSE(reader->nextResult());
    reader->close();
    EXPECT_EQ(reader->recordsAffected(), 3);
    EXPECT_EQ(counts, (QList<qint64>{2, 3, 1}));
    ASSERT_EQ(infos.size(), 1);
    EXPECT_EQ(infos[0].number, 50000);
    EXPECT_EQ(infos[0].message, u"starting"_qs);
}

TEST_F(SqlConnectionTest, AnErrorFailsTheReadWithEveryMessageAndTheConnectionGoesOn)
{
    server.onBatch(u"bad"_qs, Reply()
                                  .info(1, u"before"_qs)
                                  .done(std::nullopt)
                                  .error(207, 16, u"Invalid column name 'x'."_qs, 4)
                                  .info(2, u"after"_qs)
                                  .done(std::nullopt)
                                  .resultSet({sql::int_(u"a"_qs)}, {{1}})
                                  .done(1));
    server.onBatch(u"good"_qs, Reply().resultSet({sql::int_(u"a"_qs)}, {{7}}).done(1));
    auto connection = openConnection();
    QList<SqlError> infos;
    connection->setInfoMessageHandler([&](const QList<SqlError>& e) { infos += e; });
    try {
        auto reader = connection->executeReader(command(u"bad"_qs), CancelToken());
        while (reader->nextResult()) {
            while (reader->read()) {
            }
        }
        FAIL() << "the error was not raised";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), 207);
        EXPECT_EQ(e.errorClass(), 16);
        EXPECT_EQ(e.lineNumber(), 4);
        ASSERT_EQ(e.errors().size(), 2);
        EXPECT_EQ(e.errors()[1].message, u"after"_qs);
    }
    ASSERT_EQ(infos.size(), 1);
    EXPECT_EQ(infos[0].message, u"before"_qs);
    auto reader = connection->executeReader(command(u"good"_qs), CancelToken());
    ASSERT_TRUE(reader->read());
    EXPECT_EQ(reader->value(0).as<qint64>(), 7);
}

TEST_F(SqlConnectionTest, ATimeOutStopsTheRequestAndKeepsTheConnection)
{
    server.onBatch(u"slow"_qs, Reply().delay(std::chrono::seconds(20)).resultSet({sql::int_(u"a"_qs)}, {{1}}).done(1));
    server.onBatch(u"fast"_qs, Reply().resultSet({sql::int_(u"a"_qs)}, {{2}}).done(1));
    auto connection = openConnection();
    try {
        connection->executeReader(command(u"slow"_qs, 1), CancelToken());
        FAIL() << "no time-out";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), -2);
    }
    EXPECT_TRUE(connection->isOpen());
    auto reader = connection->executeReader(command(u"fast"_qs), CancelToken());
    ASSERT_TRUE(reader->read());
    EXPECT_EQ(reader->value(0).as<qint64>(), 2);
    bool sawAttention = false;
    const auto sessions = server.sessions();
    for (const auto& request : sessions.at(0).requests)
        sawAttention = sawAttention || request.kind == RequestKind::Attention;
    EXPECT_TRUE(sawAttention);
}

TEST_F(SqlConnectionTest, ACancelMidReadStopsTheRequest)
{
    server.onBatch(u"slow"_qs, Reply()
                                   .resultSet({sql::int_(u"a"_qs)}, {{1}})
                                   .delay(std::chrono::seconds(20))
                                   .resultSet({sql::int_(u"b"_qs)}, {{2}})
                                   .done(1));
    server.onBatch(u"fast"_qs, Reply().resultSet({sql::int_(u"a"_qs)}, {{3}}).done(1));
    auto connection = openConnection();
    CancelSource cancel;
    auto reader = connection->executeReader(command(u"slow"_qs, 0), cancel.token());
    ASSERT_TRUE(reader->read());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.cancel();
    });
    EXPECT_THROW(
        {
            while (reader->read() || reader->nextResult()) {
            }
        },
        quarlend::platform::OperationCancelledError);
    stopper.join();
    reader.reset();
    auto next = connection->executeReader(command(u"fast"_qs), CancelToken());
    ASSERT_TRUE(next->read());
    EXPECT_EQ(next->value(0).as<qint64>(), 3);
}

TEST_F(SqlConnectionTest, ADroppedConnectionFailsTheReadAndClosesTheConnection)
{
    server.onBatch(u"drop"_qs, Reply().columns({sql::int_(u"a"_qs)}).row({1}).dropConnection());
    auto connection = openConnection();
    try {
        auto reader = connection->executeReader(command(u"drop"_qs), CancelToken());
        while (reader->read()) {
        }
        reader->close();
        FAIL() << "the broken connection went unnoticed";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), -1);
    }
    EXPECT_FALSE(connection->isOpen());
    EXPECT_THROW(connection->executeReader(command(u"x"_qs), CancelToken()), quarlend::platform::InvalidOperationError);
}

TEST_F(SqlConnectionTest, TransactionsCommitRollBackAndNoticeTheServerEndingThem)
{
    server.onBatch(u"work"_qs, Reply().done(1, quarlend::testing::DoneToken::Done, 0xC3));
    server.onBatch(u"doomed"_qs, Reply()
                                     .error(1205, 13, u"Transaction was deadlocked."_qs)
                                     .rollbackTransaction()
                                     .done(std::nullopt));
    auto connection = openConnection();

    auto committed = connection->beginTransaction(CancelToken());
    EXPECT_EQ(committed->connection(), connection.get());
    connection->executeReader(command(u"work"_qs), CancelToken())->close();
    committed->commit(CancelToken());

    {
        auto dropped = connection->beginTransaction(CancelToken());
    } // rolled back when dropped

    auto zombie = connection->beginTransaction(CancelToken());
    EXPECT_THROW(connection->executeReader(command(u"doomed"_qs), CancelToken())->close(), SqlException);
    EXPECT_TRUE(zombie->isZombied());
    EXPECT_EQ(zombie->connection(), nullptr);

    std::vector<RequestKind> kinds;
    std::vector<std::uint64_t> descriptors;
    const auto sessions = server.sessions();
    for (const auto& request : sessions.at(0).requests) {
        kinds.push_back(request.kind);
        descriptors.push_back(request.transactionDescriptor);
    }
    EXPECT_EQ(kinds, (std::vector<RequestKind>{RequestKind::BeginTransaction, RequestKind::Batch,
                                               RequestKind::CommitTransaction, RequestKind::BeginTransaction,
                                               RequestKind::RollbackTransaction, RequestKind::BeginTransaction,
                                               RequestKind::Batch}));
    EXPECT_NE(descriptors[1], 0u);
    EXPECT_EQ(sessions.at(0).descriptorMismatches, 0);
}

// A connection the server reset between requests fails the next COMMIT or ROLLBACK at its send; that is the
// connection's failure like any other broken connection, and the connection is closed.
class EndTransactionOnAResetConnectionTest : public SqlConnectionTest, public testing::WithParamInterface<bool> {};

TEST_P(EndTransactionOnAResetConnectionTest, IsABrokenConnection)
{
    const bool commit = GetParam();
    server.onBatch(u"work"_qs, Reply().rowsAffected(1).endSession(true));
    auto connection = openConnection();
    auto transaction = connection->beginTransaction(CancelToken());
    connection->executeReader(command(u"work"_qs), CancelToken())->close();
    ASSERT_TRUE(server.waitForOpenSessions(0, std::chrono::seconds(10)));
    try {
        commit ? transaction->commit(CancelToken()) : transaction->rollback();
        FAIL() << "the broken connection went unnoticed";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), -1);
    }
    EXPECT_FALSE(connection->isOpen());
}

INSTANTIATE_TEST_SUITE_P(CommitOrRollback, EndTransactionOnAResetConnectionTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Commit" : "Rollback";
                         });

// SQL Server ends the session after an error of severity 20 or more, so the connection counts as broken.
TEST_F(SqlConnectionTest, AnErrorOfSeverity20OrMoreClosesTheConnection)
{
    const struct {
        int severity;
        bool open;
    } cases[] = {{16, true}, {19, true}, {20, false}, {25, false}};
    server.onBatch(u"good"_qs, Reply().resultSet({sql::int_(u"a"_qs)}, {{7}}));
    for (const auto& c : cases) {
        const QString text = u"fail "_qs + QString::number(c.severity);
        Reply reply = Reply().error(50000, c.severity, u"failed"_qs);
        server.onBatch(text, c.open ? reply : reply.endSession());
        auto connection = openConnection();
        try {
            connection->executeReader(command(text), CancelToken())->close();
            FAIL() << "the error was not raised";
        } catch (const SqlException& e) {
            EXPECT_EQ(e.number(), 50000) << c.severity;
            EXPECT_EQ(e.errorClass(), c.severity);
        }
        EXPECT_EQ(connection->isOpen(), c.open) << c.severity;
        if (c.open) {
            EXPECT_TRUE(connection->executeReader(command(u"good"_qs), CancelToken())->read()) << c.severity;
        }
    }
}

// After an error the client reads the rest of the reply; a time-out met there sends an attention, and the server
// may finish the reply before it sees it; the acknowledgement then comes as a message of its own, which is not the next request's reply.
TEST_F(SqlConnectionTest, ATimeOutWhileReadingPastAnErrorLeavesNothingForTheNextRequest)
{
    server.onBatch(u"bad"_qs, Reply().error(207, 16, u"Invalid column name 'x'."_qs).done().lateAttention().done());
    server.onBatch(u"good"_qs, Reply().resultSet({sql::int_(u"a"_qs)}, {{7}}));
    auto connection = openConnection();
    try {
        connection->executeReader(command(u"bad"_qs, 1), CancelToken())->close();
        FAIL() << "the error was not raised";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), 207);
    }
    ASSERT_TRUE(connection->isOpen());
    auto reader = connection->executeReader(command(u"good"_qs), CancelToken());
    ASSERT_TRUE(reader->read());
    EXPECT_EQ(reader->value(0).as<qint64>(), 7);
    EXPECT_FALSE(reader->read());
    EXPECT_FALSE(reader->nextResult());
}

TEST_F(SqlConnectionTest, RowsThatAreNotReadAreSkipped)
{
    server.onBatch(u"many"_qs, Reply().generated({sql::int_(u"n"_qs), sql::nvarchar(u"t"_qs, 40)}, 200000,
                                                 [](std::int64_t row, auto& out) {
                                                     out.integer(row).text(u"some text for the row"_qs);
                                                 }));
    auto connection = openConnection();
    auto reader = connection->executeReader(command(u"many"_qs), CancelToken());
    qint64 rows = 0;
    qint64 sum = 0;
    while (reader->read()) {
        if (++rows <= 10)
            sum += reader->value(0).as<qint64>();
    }
    EXPECT_EQ(rows, 200000);
    EXPECT_EQ(sum, 45);
}

QString timeText(const SqlTime& t)
{
    return QString::asprintf("%02d:%02d:%02d.%07lld", t.hour(), t.minute(), t.second(),
                             static_cast<long long>(t.fractionTicks()));
}

QString dateText(const SqlDate& d)
{
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

// A plain rendering of a decoded value, to compare whole rows at once.
QString describe(const SqlValue& v)
{
    switch (v.kind()) {
    case SqlValue::Kind::Null: return u"NULL"_qs;
    case SqlValue::Kind::Bit: return v.as<bool>() ? u"true"_qs : u"false"_qs;
    case SqlValue::Kind::Integer: return QString::number(v.as<qint64>());
    case SqlValue::Kind::Real: return QString::number(double(v.as<float>()));
    case SqlValue::Kind::Float: return QString::number(v.as<double>());
    case SqlValue::Kind::Decimal: return v.as<SqlDecimal>().toString();
    case SqlValue::Kind::Money: return v.as<SqlMoney>().toString();
    case SqlValue::Kind::Date: return dateText(v.as<SqlDate>());
    case SqlValue::Kind::Time: return timeText(v.as<SqlTime>());
    case SqlValue::Kind::DateTime:
        return dateText(v.as<SqlDateTime>().date) + u' ' + timeText(v.as<SqlDateTime>().time);
    case SqlValue::Kind::DateTimeOffset: {
        const auto& o = v.as<SqlDateTimeOffset>();
        return dateText(o.local.date) + u' ' + timeText(o.local.time) + u' ' + QString::number(o.offsetMinutes);
    }
    case SqlValue::Kind::String: return v.as<QString>();
    case SqlValue::Kind::Bytes: return QString::fromLatin1(v.as<QByteArray>().toHex());
    case SqlValue::Kind::Guid: return v.as<SqlGuid>().toString();
    }
    return {};
}

TEST_F(SqlConnectionTest, DecodesAValueOfEveryTypeOverTls)
{
    server.onBatch(u"every type"_qs, quarlend::testing::everyTypeReply());
    auto connection = openConnection();
    auto reader = connection->executeReader(command(u"every type"_qs), CancelToken());
    ASSERT_TRUE(reader->read());
    QStringList got;
    for (const SqlValue& v : reader->values())
        got.append(describe(v));
    const QStringList expected = {
        u"200"_qs, u"-1234"_qs, u"123456789"_qs, u"9007199254740993"_qs, u"7"_qs, u"true"_qs, u"1.5"_qs,
        u"2.25"_qs, u"-12345678.90"_qs, u"1234567890123456789012345678.0123456789"_qs,
        u"922337203685477.5807"_qs, u"-214748.3648"_qs, u"2024-02-29"_qs, u"13:45:30.1234567"_qs,
        u"2024-02-29 13:45:30.5000000"_qs, u"2024-02-29 13:46:00.0000000"_qs,
        u"2024-02-29 13:45:30.1234567"_qs, u"2024-02-29 13:45:30.1230000 120"_qs, u"ab   "_qs,
        u"Привет"_qs, u"日本語"_qs, u"Grüße €"_qs, u"ñ   "_qs, u"Zoë 😀"_qs, u"chunked text value"_qs,
        u"ünïcode max"_qs, u"deadbeef"_qs, u"<a>1</a>"_qs, u"01020000"_qs, u"cafe"_qs,
        u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs, u"42"_qs, u"variant text"_qs, u"12.50"_qs, u"café"_qs,
        u"0102"_qs, u"2024-02-29"_qs, u"e6100000010c0000000000004a400000000000003ec0"_qs, u"58"_qs,
        u"old text"_qs, u"old ntext"_qs, u"89504e47"_qs};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(reader->column(37).typeName(), u"geography"_qs);
    ASSERT_TRUE(reader->read());
    for (int i = 0; i < reader->fieldCount(); ++i)
        EXPECT_EQ(reader->isNull(i), i != 4) << i;
    EXPECT_FALSE(reader->read());
}

TEST(ServerAddress, ParsesHostPortForms)
{
    EXPECT_EQ(ServerAddress::parse(u" db1 "_qs).host, u"db1"_qs);
    EXPECT_EQ(ServerAddress::parse(u"db1"_qs).port, 1433);
    EXPECT_EQ(ServerAddress::parse(u"db1,1533"_qs).port, 1533);
    EXPECT_EQ(ServerAddress::parse(u"tcp:db1.example.net, 14330"_qs).host, u"db1.example.net"_qs);
    EXPECT_THROW(ServerAddress::parse(u"db1,x"_qs), quarlend::platform::ArgumentError);
    EXPECT_THROW(ServerAddress::parse(u"db1,70000"_qs), quarlend::platform::ArgumentError);
    EXPECT_THROW(ServerAddress::parse(u"db1\\inst"_qs), quarlend::platform::ArgumentError);
    EXPECT_THROW(ServerAddress::parse(u" "_qs), quarlend::platform::ArgumentError);
}

} // namespace
