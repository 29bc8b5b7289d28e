// FreeTDS's tsql, a client written by others, against the TDS test server: the server speaks TDS 7.4 with TLS
// as real clients expect.
#include "support/tds_demo_replies.h"
#include "support/tds_test_server.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quarlend::testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const QString kUser = QStringLiteral("quarlend");
const QString kPassword = QStringLiteral("Secret-1");

struct TsqlRun {
  QString output;
  int exitCode = -1;
  QString dump;  // FreeTDS's protocol log
};

class TsqlCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    tsql_ = QStandardPaths::findExecutable(QStringLiteral("tsql"));
    ASSERT_FALSE(tsql_.isEmpty()) << "tsql is missing: install freetds-bin";
  }

  void TearDown() override {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    ASSERT_TRUE(server_.waitForFinished(20000));
    // A clean stop: no leak or sanitizer report makes the exit code non-zero.
    EXPECT_EQ(server_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server_.exitCode(), 0) << server_.readAllStandardError().toStdString();
  }

  // Starts tds-test-server and returns its port.
  std::uint16_t startProgram(const QStringList& extra = {}) {
    server_.setProgram(QStringLiteral(TDS_TEST_SERVER_PROGRAM));
    server_.setArguments(QStringList{"--ca-file", caFile(), "--login", kUser + ":" + kPassword, "--database",
                                     "master", "--database", "sales"} +
                         extra);
    server_.start();
    if (!server_.waitForStarted(10000)) return 0;
    while (!server_.canReadLine() && server_.waitForReadyRead(10000)) {
    }
    const QString line = QString::fromUtf8(server_.readLine()).trimmed();
    return line.startsWith(QStringLiteral("port ")) ? static_cast<std::uint16_t>(line.mid(5).toUInt()) : 0;
  }

  QString caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }

  TsqlRun tsql(std::uint16_t port, const QString& input, const QString& extraConf = {},
               const QString& password = kPassword) {
    QFile conf(dir_.filePath(QStringLiteral("freetds.conf")));
    EXPECT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write(QStringLiteral("[global]\n\ttds version = 7.4\n\tclient charset = UTF-8\n"
                              "[quarlend]\n\thost = 127.0.0.1\n\tport = %1\n\ttds version = 7.4\n"
                              "\tencryption = require\n%2\n")
                   .arg(port)
                   .arg(extraConf)
                   .toUtf8());
    conf.close();
    const QString dump = dir_.filePath(QStringLiteral("dump.txt"));
    QFile::remove(dump);
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FREETDSCONF"), conf.fileName());
    env.insert(QStringLiteral("TDSDUMP"), dump);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tsql_, {"-S", "quarlend", "-U", kUser, "-P", password, "-D", "sales"});
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(input.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) process.kill();
    QFile log(dump);
    TsqlRun run;
    run.output = QString::fromUtf8(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (log.open(QIODevice::ReadOnly)) run.dump = QString::fromUtf8(log.readAll());
    return run;
  }

  QTemporaryDir dir_;
  QString tsql_;
  QProcess server_;
};

TEST_F(TsqlCrossCheck, ProgramAnswersAQueryAndAnErrorOverRequiredTls) {
  const auto port = startProgram();
  ASSERT_NE(port, 0);

  const auto run = tsql(port, "SELECT id, name FROM people\ngo\nSELECT 1/0\ngo\nexit\n");

  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  const auto out = run.output.toStdString();
  EXPECT_THAT(out, HasSubstr("id\tname\n1\tAnn\n2\tBob\n3\tNULL\n(3 rows affected)"));
  EXPECT_THAT(out, HasSubstr("Msg 8134 (severity 16, state 1) from QUARLEND-TEST Line 1:\n"
                             "\t\"Divide by zero error encountered.\""));
  EXPECT_THAT(run.dump.toStdString(), HasSubstr("handshake succeeded"));
}

TEST_F(TsqlCrossCheck, ReadsAValueOfEveryType) {
  const auto port = startProgram();
  ASSERT_NE(port, 0);

  const auto run = tsql(port, "SELECT * FROM every_type\ngo\nexit\n");

  // tsql writes dates in its own coarse form and leaves the two CLR types (geography, hierarchyid) out of the
  // row; the columns after them reading right shows their bytes were consumed correctly.
  const QStringList values = {
      "200", "-1234", "123456789", "9007199254740993", "7", "1", "1.5", "2.25", "-12345678.90",
      "1234567890123456789012345678.0123456789", "922337203685477.5807", "-214748.3648", "Feb 29 2024 12:00AM",
      "Jan  1 1900 01:45PM", "Feb 29 2024 01:45PM", "Feb 29 2024 01:46PM", "Feb 29 2024 01:45PM",
      "Feb 29 2024 01:45PM", "ab   ", "Привет", "日本語", "Grüße €", "ñ   ", "Zoë 😀", "chunked text value",
      "ünïcode max", "deadbeef", "<a>1</a>", "01020000", "cafe", "6F9619FF-8B86-D011-B42D-00C04FC964FF", "42",
      "variant text", "12.50", "café", "0102", "Feb 29 2024 12:00AM", "old text", "old ntext", "89504e47"};
  QStringList nulls(42, QStringLiteral("NULL"));  // NULLs of the CLR types are printed
  nulls[4] = QStringLiteral("0");
  const auto out = run.output.toStdString();
  EXPECT_THAT(out, HasSubstr(("\n" + values.join('\t') + "\n").toStdString()));
  EXPECT_THAT(out, HasSubstr(("\n" + nulls.join('\t') + "\n(2 rows affected)").toStdString()));
}

TEST_F(TsqlCrossCheck, RefusesAWrongPasswordWithError18456) {
  const auto port = startProgram();
  ASSERT_NE(port, 0);

  const auto run = tsql(port, "exit\n", {}, QStringLiteral("wrong"));

  EXPECT_NE(run.exitCode, 0);
  EXPECT_THAT(run.output.toStdString(), HasSubstr("Msg 18456 (severity 14, state 1) from QUARLEND-TEST Line 1:\n"
                                                  "\t\"Login failed for user 'quarlend'.\""));
}

TEST_F(TsqlCrossCheck, ClientThatRequiresEncryptionLeavesAServerWithoutIt) {
  const auto port = startProgram({"--encryption", "not-supported"});
  ASSERT_NE(port, 0);

  const auto run = tsql(port, "SELECT id, name FROM people\ngo\nexit\n");

  EXPECT_NE(run.exitCode, 0);
  EXPECT_THAT(run.output.toStdString(), Not(HasSubstr("Ann")));
}

struct CertificateCase {
  const char* certificate;
  bool accepted;
};

class TsqlCertificateCheck : public TsqlCrossCheck, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(TsqlCertificateCheck, ValidatesTheServerCertificateAgainstTheTestCa) {
  const auto port = startProgram({"--certificate", GetParam().certificate});
  ASSERT_NE(port, 0);

  const auto run = tsql(port, "SELECT id, name FROM people\ngo\nexit\n",
                        "\tca file = " + caFile() + "\n\tcheck certificate hostname = yes");

  EXPECT_EQ(run.exitCode == 0, GetParam().accepted) << run.output.toStdString();
  EXPECT_EQ(run.output.contains("2\tBob"), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Certificates, TsqlCertificateCheck,
                         ::testing::Values(CertificateCase{"test-ca", true},
                                           CertificateCase{"test-ca-wrong-host", false},
                                           CertificateCase{"self-signed-wrong-host", false}));

// The library in this process, so the test sees what the server recorded of the session.
TEST_F(TsqlCrossCheck, SessionRecordShowsTds74OverTlsAndThePacketSizeAsked) {
  TdsTestServerOptions options;
  options.databases = {"master", "sales"};
  options.logins = {{kUser, kPassword, {}}};
  TdsTestServer server(options);
  addDemoReplies(server);

  const auto run = tsql(server.port(), "SELECT TOP (2000) * FROM generated\ngo\nexit\n",
                        QStringLiteral("\tinitial block size = 8192"));

  EXPECT_THAT(run.output.toStdString(), HasSubstr("\n2000\tgenerated row\t499.75\n(2000 rows affected)"));
  ASSERT_TRUE(server.waitForOpenSessions(0, std::chrono::seconds(10)));
  const auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const auto& s = sessions.front();
  EXPECT_EQ(s.tdsVersion, 0x74000004u);
  EXPECT_TRUE(s.tls);
  EXPECT_TRUE(s.tlsAfterLogin);
  EXPECT_TRUE(s.loggedIn);
  EXPECT_EQ(s.user, kUser);
  EXPECT_EQ(s.database, "sales");
  EXPECT_EQ(s.packetSize, 8192);
  EXPECT_EQ(server.batches(), QStringList{"SELECT TOP (2000) * FROM generated\n"});
  EXPECT_EQ(server.peakSessions(), 1);
}

}  // namespace

namespace {

struct EncryptionCase {
  const char* freetds;          // the encryption setting of freetds.conf
  std::uint8_t clientAnswer;    // what FreeTDS then says in PRELOGIN
  bool tls, tlsAfterLogin;
};

class TsqlEncryption : public TsqlCrossCheck, public ::testing::WithParamInterface<EncryptionCase> {};

TEST_P(TsqlEncryption, EncryptsWhatTheClientAndServerAgreeOn) {
  TdsTestServerOptions options;
  options.databases = {"master", "sales"};
  options.logins = {{kUser, kPassword, {}}};
  TdsTestServer server(options);
  addDemoReplies(server);

  const auto run = tsql(server.port(), "SELECT id, name FROM people\ngo\nexit\n",
                        QStringLiteral("\tencryption = %1").arg(GetParam().freetds));

  EXPECT_THAT(run.output.toStdString(), HasSubstr("(3 rows affected)"));
  ASSERT_TRUE(server.waitForOpenSessions(0, std::chrono::seconds(10)));
  const auto s = server.sessions().at(0);
  EXPECT_EQ(s.clientEncryption, GetParam().clientAnswer);
  EXPECT_EQ(s.tls, GetParam().tls);
  EXPECT_EQ(s.tlsAfterLogin, GetParam().tlsAfterLogin);
}

INSTANTIATE_TEST_SUITE_P(Modes, TsqlEncryption,
                         ::testing::Values(EncryptionCase{"require", 1, true, true},
                                           EncryptionCase{"request", 0, true, false},
                                           EncryptionCase{"off", 2, false, false}));

}  // namespace
