// A TDS 7.4 server on 127.0.0.1 for tests: TLS inside PRELOGIN, SQL logins, several databases, and replies
// scripted by batch text. Every session runs on its own thread; the destructor stops them all.
#pragma once

#include "support/tds_reply.h"
#include "support/test_certificates.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarlend::testing {

// What the server answers to the ENCRYPTION option of the client's PRELOGIN.
enum class ServerEncryption : std::uint8_t {
  Supported,     // ON when the client asks for it, the login alone when the client says OFF
  Required,      // REQ: a client that cannot encrypt is turned away
  NotSupported,  // NOT_SUP: a server without TLS, to test that a client refuses it
};

struct SqlLogin {
  QString user;
  QString password;
  QString defaultDatabase;  // empty: the server's first database
};

// Entra access-token logins: LOGIN7 with the FEDAUTH feature of the MSAL library. The server echoes
// FEDAUTHREQUIRED in PRELOGIN, answers the login with FEDAUTHINFO (stsUrl, spn), then takes the token from the
// client's FEDAUTH token message and acknowledges the feature with the login.
struct FedAuthOptions {
  bool enabled = false;
  QString stsUrl = QStringLiteral("https://login.microsoftonline.com/00000000-0000-0000-0000-00000000feed");
  QString spn = QStringLiteral("https://database.windows.net/");
  QStringList acceptedTokens;  // any other token is refused with 18456
  QByteArray nonce;            // 32 bytes: sent in PRELOGIN; the client must return it with the token
};

struct TdsTestServerOptions {
  QString serverName = QStringLiteral("QUARLEND-TEST");  // the server name in messages
  QStringList databases = {QStringLiteral("master")};
  std::vector<SqlLogin> logins;
  ServerEncryption encryption = ServerEncryption::Supported;
  ServerCertificate certificate = ServerCertificate::TestCa;
  TlsVersion maxTls = TlsVersion::Tls12;
  Collation collation = Collation::latin1GeneralCiAs();
  std::uint16_t port = 0;  // 0: any free port
  // A batch or transaction request whose ALL_HEADERS transaction descriptor is not the session's current
  // transaction gets error 3989, as a server does.
  bool checkTransactionDescriptors = true;
  // Answers to SET and USE statements, the connection test query and the database list, after the
  // registered replies.
  bool standardReplies = true;
  // Integrated-security logins are checked by a GSSAPI (Kerberos, SPNEGO) acceptor with the keys of this
  // keytab; the client's principal becomes the session's user. Empty: they are refused as from an untrusted
  // domain (18452).
  QString keytab;
  FedAuthOptions fedAuth;
};

enum class RequestKind : std::uint8_t {
  Batch, BeginTransaction, CommitTransaction, RollbackTransaction, OtherTransaction, Rpc, Attention,
};

struct RequestRecord {
  RequestKind kind = RequestKind::Batch;
  QString text;  // the batch text, or the transaction name of a transaction request
  std::uint64_t transactionDescriptor = 0;  // from ALL_HEADERS
  bool resetConnection = false;
  int isolationLevel = 0;     // TM_BEGIN_XACT
  bool beginsAnother = false;  // commit or rollback that starts a new transaction at once
};

struct SessionRecord {
  int id = 0;
  int listener = 0;          // index of the listener the client reached
  std::uint8_t clientEncryption = 0xFF;  // ENCRYPTION option of the client's PRELOGIN; 0xFF when absent
  bool tls = false;           // the login went over TLS
  bool tlsAfterLogin = false;  // and so did everything after it
  std::uint32_t tdsVersion = 0;  // as the client asked in LOGIN7
  QString user, database, applicationName, hostName, serverName, language;
  int packetSize = 4096;
  std::vector<int> features;  // ids of the LOGIN7 feature extensions
  bool integratedSecurity = false;
  int sspiRounds = 0;  // SSPI messages the client sent after LOGIN7
  bool fedAuthRequiredAsked = false;  // the client's PRELOGIN had FEDAUTHREQUIRED
  QByteArray fedAuthFeature;          // data of the LOGIN7 FEDAUTH feature: options byte, then the workflow
  QString accessToken;                // from the client's FEDAUTH token message
  QByteArray accessTokenNonce;        // the nonce that came with it
  bool loggedIn = false;
  bool open = true;
  int descriptorMismatches = 0;
  std::vector<RequestRecord> requests;
};

struct BatchContext {
  int sessionId = 0;
  QString user;
  QString database;
  QString text;
  std::uint64_t transaction = 0;  // the session's current transaction, 0 when none
};

// Handlers and predicates run on the sessions' threads, possibly at the same time.
using BatchHandler = std::function<std::optional<Reply>(const BatchContext&)>;
using BatchPredicate = std::function<bool(const BatchContext&)>;

struct LoginRequest {
  int sessionId = 0;
  int listener = 0;
  QString user;
  QString password;
  QString database;
  QString applicationName;
  bool integratedSecurity = false;
  QByteArray sspi;
  std::vector<int> features;
  QString principal;    // the client's Kerberos principal, once the GSSAPI acceptor accepted it
  QString accessToken;  // the client's Entra token, once it sent one
};

// Answers a login instead of the built-in checks when it returns a reply; the connection ends after it. It runs
// after the Windows (GSSAPI) and Entra (FEDAUTH) exchanges, so it sees their outcome, and before any check.
// A gateway answers with Reply().routing(host, port).
using LoginHook = std::function<std::optional<Reply>(const LoginRequest&)>;

class TdsTestServer {
 public:
  explicit TdsTestServer(TdsTestServerOptions options = {});
  ~TdsTestServer();
  TdsTestServer(const TdsTestServer&) = delete;
  TdsTestServer& operator=(const TdsTestServer&) = delete;

  static QString host() { return QStringLiteral("127.0.0.1"); }
  std::uint16_t port() const;                         // of the first listener
  std::uint16_t addListener(std::uint16_t port = 0);  // another port that the same server serves

  QByteArray caPem() const;
  void writeCaPem(const QString& path) const;  // for SSL_CERT_FILE; throws std::runtime_error when it cannot

  void addLogin(SqlLogin login);
  void addDatabase(QString name);

  // Replies: the newest registration that matches a batch answers it. Text matches exactly, apart from
  // white space at both ends.
  void onBatch(QString text, Reply reply);
  void onBatch(BatchPredicate predicate, Reply reply);
  void onBatch(BatchHandler handler);
  // Replaces the default answer to a transaction manager request of this kind.
  void onTransaction(RequestKind kind, Reply reply);
  void setLoginHook(LoginHook hook);

  int openSessions() const;
  int peakSessions() const;
  int totalSessions() const;
  bool waitForOpenSessions(int count, std::chrono::milliseconds timeout) const;
  std::vector<SessionRecord> sessions() const;
  QStringList batches() const;  // every batch text received, in arrival order
  void closeAllSessions();       // drops every open connection, as a restarted server would

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quarlend::testing
