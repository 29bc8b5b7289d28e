// An HTTPS server on 127.0.0.1 for tests of clients of web services (Entra, Resource Graph, AI providers): a
// certificate from a test CA that Qt's default SSL configuration trusts while the server lives, replies scripted
// per method and path, and every request kept.
#pragma once

#include "support/test_certificates.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace quarlend::testing {

struct IgnoreCase {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct HttpsRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;  // decoded
  std::multimap<std::string, std::string, IgnoreCase> headers;
  std::string body{};

  // The first value, empty when there is none.
  std::string header(const std::string& name) const;
  std::string queryValue(const std::string& name) const;
};

// A piece of a streamed body (server-sent events, for one).
struct HttpsChunk {
  std::string data{};
  std::chrono::milliseconds pause{0};  // before the piece is written
  bool held = false;                   // before the piece is written, wait for release()
  // Written this many times in a row: a body without end, bounded, stands in for one that goes on until the
  // client gives up. A client that gives up closes the connection, and the rest is not written.
  std::size_t times = 1;
  bool drop = false;  // instead of the piece, the connection is closed, as a network that breaks off would
};

struct HttpsReply {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // before the reply is written
  bool held = false;                   // before the reply is written, wait for release()
  // When there are any, the body goes out in these pieces with chunked transfer encoding instead.
  std::vector<HttpsChunk> chunks{};
};

// Runs on one of the server's threads.
using HttpsHandler = std::function<HttpsReply(const HttpsRequest&)>;

class LoopbackHttpsServer {
 public:
  // Listening when the constructor returns. trustedByQt: whether Qt's default SSL configuration trusts the test CA.
  explicit LoopbackHttpsServer(ServerCertificate certificate = ServerCertificate::TestCa, bool trustedByQt = true);
  // Releases what is held and stops; a connection the client keeps open delays the stop until it idles out.
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  // Answers method ("GET", "POST", ...) on the paths that pathPattern matches, where '*' stands for one path
  // segment. A later route wins over an earlier one; a request no route takes gets 404. May be called at any time.
  void on(const std::string& method, const std::string& pathPattern, HttpsHandler handler);
  // Lets every held reply and chunk go on, now and from now on.
  void release();
  void stop();

  int port() const { return port_; }
  // https://127.0.0.1:port followed by pathAndQuery.
  QUrl url(const QString& pathAndQuery = {}) const;
  const QByteArray& caPem() const { return certificates_.caPem(); }
  std::vector<HttpsRequest> requests() const;

 private:
  struct Route {
    std::string method;
    std::string pathPattern;
    HttpsHandler handler;
  };

  void serve(const httplib::Request& request, httplib::Response& response);
  void wait(std::chrono::milliseconds pause, bool held);

  TestCertificates certificates_;
  QSslCertificate trustedCa_;  // null when Qt was not told to trust it
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> listenEnded_ = false;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Route> routes_;
  std::vector<HttpsRequest> requests_;
  bool released_ = false;
};

}  // namespace quarlend::testing
