#include "support/loopback_https_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <QSslConfiguration>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quarlend::testing {

namespace {

template <typename Multimap>
std::string firstValue(const Multimap& values, const std::string& name) {
  const auto found = values.find(name);
  return found == values.end() ? std::string() : found->second;
}

// cpp-httplib files the peer's and its own address among the headers; they were never sent.
bool sentByClient(const std::string& name) {
  return name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT";
}

// Whether path matches pattern, in which '*' stands for a path segment (one or more characters other than '/').
bool matches(std::string_view pattern, std::string_view path) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == path;
  if (path.substr(0, star) != pattern.substr(0, star)) return false;
  for (size_t rest = star + 1; rest <= path.size() && path[rest - 1] != '/'; ++rest) {
    if (matches(pattern.substr(star + 1), path.substr(rest))) return true;
  }
  return false;
}

}  // namespace

bool IgnoreCase::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::string HttpsRequest::header(const std::string& name) const {
  return firstValue(headers, name);
}

std::string HttpsRequest::queryValue(const std::string& name) const {
  return firstValue(query, name);
}

LoopbackHttpsServer::LoopbackHttpsServer(ServerCertificate certificate, bool trustedByQt)
    : certificates_(certificate, TlsVersion::Tls13) {
  server_ = std::make_unique<httplib::SSLServer>(SSL_CTX_get0_certificate(certificates_.context()),
                                                 SSL_CTX_get0_privatekey(certificates_.context()));
  if (!server_->is_valid()) throw std::runtime_error("the loopback HTTPS server's TLS set-up failed");
  const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    this->serve(request, response);
  };
  const std::string anyPath = ".*";
  server_->Get(anyPath, serve).Post(anyPath, serve).Put(anyPath, serve).Patch(anyPath, serve);
  server_->Delete(anyPath, serve).Options(anyPath, serve);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the loopback HTTPS server found no port");

  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  // stop() only stops a server that runs: one stopped before it runs would wait in accept() for ever.
  while (!server_->is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    thread_.join();
    throw std::runtime_error("the loopback HTTPS server did not start");
  }

  if (trustedByQt) {
    trustedCa_ = QSslCertificate(certificates_.caPem(), QSsl::Pem);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(trustedCa_);
    QSslConfiguration::setDefaultConfiguration(configuration);
  }
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  stop();
  if (!trustedCa_.isNull()) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    authorities.removeAll(trustedCa_);
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
  }
}

void LoopbackHttpsServer::on(const std::string& method, const std::string& pathPattern, HttpsHandler handler) {
  const std::lock_guard guard(lock_);
  routes_.push_back({method, pathPattern, std::move(handler)});
}

void LoopbackHttpsServer::release() {
  const std::lock_guard guard(lock_);
  released_ = true;
  wake_.notify_all();
}

void LoopbackHttpsServer::stop() {
  release();
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

QUrl LoopbackHttpsServer::url(const QString& pathAndQuery) const {
  return QUrl(QStringLiteral("https://127.0.0.1:") + QString::number(port_) + pathAndQuery);
}

std::vector<HttpsRequest> LoopbackHttpsServer::requests() const {
  const std::lock_guard guard(lock_);
  return requests_;
}

void LoopbackHttpsServer::serve(const httplib::Request& request, httplib::Response& response) {
  HttpsRequest received{request.method, request.path, {}, {}, request.body};
  const size_t queryStart = request.target.find('?');
  if (queryStart != std::string::npos)
    httplib::detail::parse_query_text(request.target.substr(queryStart + 1), received.query);
  for (const auto& [name, value] : request.headers) {
    if (sentByClient(name)) received.headers.emplace(name, value);
  }
  HttpsHandler handler;
  {
    const std::lock_guard guard(lock_);
    requests_.push_back(received);
    const auto route = std::find_if(routes_.rbegin(), routes_.rend(), [&](const Route& candidate) {
      return candidate.method == received.method && matches(candidate.pathPattern, received.path);
    });
    if (route != routes_.rend()) handler = route->handler;
  }
  if (!handler) {
    response.status = 404;
    return;
  }

  const HttpsReply reply = handler(received);
  wait(reply.delay, reply.held);
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.chunks.empty()) {
    response.set_content(reply.body, reply.contentType);
    return;
  }
  auto next = std::make_shared<size_t>(0);
  auto written = std::make_shared<size_t>(0);  // times the next chunk was written
  response.set_chunked_content_provider(
      reply.contentType, [this, chunks = reply.chunks, next, written](size_t, httplib::DataSink& sink) {
        const HttpsChunk& chunk = chunks[*next];
        if (*written == 0) wait(chunk.pause, chunk.held);
        if (chunk.drop) return false;
        if (!sink.write(chunk.data.data(), chunk.data.size())) return false;
        if (++*written < chunk.times) return true;
        *written = 0;
        if (++*next == chunks.size()) sink.done();
        return true;
      });
}

void LoopbackHttpsServer::wait(std::chrono::milliseconds pause, bool held) {
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  if (held) {
    std::unique_lock guard(lock_);
    wake_.wait(guard, [this] { return released_; });
  }
}

}  // namespace quarlend::testing
