// Inside the TDS test server: its shared state and one client session.
#pragma once

#include "support/tds_test_server.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace quarlend::testing {

class TdsSession;

struct TdsTestServer::State {
  TdsTestServerOptions options;
  std::unique_ptr<TestCertificates> certificates;
  int wakeFd = -1;  // readable once the server stops

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  struct Registration {
    BatchPredicate predicate;  // with reply, or else the handler answers
    std::shared_ptr<const Reply> reply;
    BatchHandler handler;
  };
  std::vector<std::shared_ptr<const Registration>> registrations;
  std::map<RequestKind, Reply> transactionReplies;
  LoginHook loginHook;
  std::vector<SessionRecord> records;  // by session id - 1
  QStringList batchLog;
  int open = 0;
  int peak = 0;
  std::uint64_t nextTransaction = 0x1000;

  struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    std::thread thread;
  };
  std::list<Listener> listeners;
  struct Running {
    std::shared_ptr<TdsSession> session;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Running> running;

  template <class F>
  void update(int sessionId, F&& change) {
    std::lock_guard lock(mutex);
    change(records[static_cast<std::size_t>(sessionId - 1)]);
  }
};

class TdsSession {
 public:
  TdsSession(TdsTestServer::State& state, int fd, int id, int listener);
  ~TdsSession();
  TdsSession(const TdsSession&) = delete;
  TdsSession& operator=(const TdsSession&) = delete;

  void run() noexcept;
  void interrupt();  // from another thread: ends the session's I/O

 private:
  struct Packet {
    std::uint8_t type = 0;
    std::uint8_t status = 0;
    std::string payload;
  };
  enum class Read : std::uint8_t { Data, Timeout };

  // transport
  Read readSocket(int timeoutMs);
  bool takePacket(Packet& packet);
  Packet readPacket();
  Packet readMessage();
  void sendWire(const std::string& bytes);
  void flushTls();
  void sendMessage(std::uint8_t type, const std::string& payload, int packetSize);
  bool pollAttention();

  // phases
  bool preLogin();
  bool handshake();
  bool login();
  QString authenticate(const LoginRequest& login);
  QString acceptKerberos(const QByteArray& first, std::string& preamble);
  QString exchangeFedAuth();
  void sendLoginAck(const std::vector<int>& features, bool extension, std::uint32_t packetSize,
                    const std::string& preamble, bool fedAuth);
  void serve();
  void handleBatch(const Packet& message);
  void handleTransaction(const Packet& message);
  void handleAttentionWhileIdle();

  // replies
  std::shared_ptr<const Reply> findReply(const BatchContext& context);
  std::optional<Reply> standardReply(const BatchContext& context);
  void sendReply(const Reply& reply, const std::string& prefix = {});
  bool writeStep(const Reply::Step& step, bool more, bool& errorSinceDone);  // true: it wrote the final DONE
  bool writeGenerated(const Reply::Step& step, bool more);
  void decryptAvailable();
  void sendAll(const char* data, std::size_t size);
  void packPending(bool all, bool endOfMessage);
  void afterWrite();
  void closeSocket();
  void waitFor(std::chrono::milliseconds duration);
  [[noreturn]] void endSession(bool reset, bool error);
  void waitForClient();
  void putPending(const char* data, std::size_t size);
  void flushPending(bool endOfMessage);
  void writeTransactionChange(std::uint8_t type);
  void loginFailed(const std::vector<ServerMessage>& messages);
  std::string envCollation() const;
  void record(RequestRecord request);

  TdsTestServer::State& state_;
  std::mutex fdMutex_;  // guards closing fd_ against interrupt()
  int fd_;
  int id_;
  int listener_;
  std::string raw_;    // bytes from the socket, before TLS
  std::string plain_;  // bytes after TLS
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  bool tlsActive_ = false;
  bool loginOnlyTls_ = false;
  int packetSize_ = 4096;
  std::uint8_t packetId_ = 1;
  std::string pending_;  // reply tokens not yet in a packet
  std::string wire_;     // packets not yet sent
  bool attention_ = false;
  std::uint32_t tdsVersion_ = 0;
  QString user_;
  QString loginDatabase_;
  QString database_;
  std::uint64_t transaction_ = 0;
};

}  // namespace quarlend::testing
