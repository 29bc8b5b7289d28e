#include "support/tds_test_server.h"

#include "support/tds_session.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarlend::testing {

namespace {

using State = TdsTestServer::State;

void reapFinished(State& state) {
  for (auto it = state.running.begin(); it != state.running.end();) {
    if (*it->finished) {
      it->thread.join();
      it = state.running.erase(it);
    } else {
      ++it;
    }
  }
}

void startSession(State& state, int fd, int listener) {
  std::lock_guard lock(state.mutex);
  reapFinished(state);
  const int id = static_cast<int>(state.records.size()) + 1;
  SessionRecord record;
  record.id = id;
  record.listener = listener;
  state.records.push_back(record);
  state.peak = std::max(state.peak, ++state.open);
  auto session = std::make_shared<TdsSession>(state, fd, id, listener);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([&state, session, finished, id] {
    session->run();
    {
      std::lock_guard lock(state.mutex);
      state.records[static_cast<std::size_t>(id - 1)].open = false;
      --state.open;
    }
    state.changed.notify_all();
    *finished = true;
  });
  state.running.push_back({std::move(session), std::move(thread), std::move(finished)});
  state.changed.notify_all();
}

void acceptLoop(State& state, int listenFd, int listener) {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {state.wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    startSession(state, fd, listener);
  }
}

}  // namespace

TdsTestServer::TdsTestServer(TdsTestServerOptions options) : state_(std::make_shared<State>()) {
  state_->certificates = std::make_unique<TestCertificates>(options.certificate, options.maxTls);
  state_->options = std::move(options);
  state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->wakeFd < 0) throw std::runtime_error("tds test server: no eventfd");
  try {
    addListener(state_->options.port);
  } catch (...) {
    ::close(state_->wakeFd);
    throw;
  }
}

TdsTestServer::~TdsTestServer() {
  State& state = *state_;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(state.wakeFd, &one, sizeof one);
  for (auto& listener : state.listeners) {
    listener.thread.join();
    ::close(listener.fd);
  }
  std::list<State::Running> running;
  {
    std::lock_guard lock(state.mutex);
    running.swap(state.running);
  }
  for (auto& r : running) r.session->interrupt();
  for (auto& r : running) r.thread.join();
  ::close(state.wakeFd);
}

std::uint16_t TdsTestServer::addListener(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("tds test server: no socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("tds test server: cannot listen on port " + std::to_string(port));
  }
  std::lock_guard lock(state_->mutex);
  auto& listener = state_->listeners.emplace_back();
  listener.fd = fd;
  listener.port = ntohs(address.sin_port);
  const int index = static_cast<int>(state_->listeners.size()) - 1;
  listener.thread = std::thread([state = state_.get(), fd, index] { acceptLoop(*state, fd, index); });
  return listener.port;
}

std::uint16_t TdsTestServer::port() const {
  std::lock_guard lock(state_->mutex);
  return state_->listeners.front().port;
}

QByteArray TdsTestServer::caPem() const {
  return state_->certificates->caPem();
}

void TdsTestServer::writeCaPem(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(caPem()) != caPem().size())
    throw std::runtime_error("tds test server: cannot write " + path.toStdString());
}

void TdsTestServer::addLogin(SqlLogin login) {
  std::lock_guard lock(state_->mutex);
  state_->options.logins.push_back(std::move(login));
}

void TdsTestServer::addDatabase(QString name) {
  std::lock_guard lock(state_->mutex);
  state_->options.databases.push_back(std::move(name));
}

void TdsTestServer::onBatch(QString text, Reply reply) {
  onBatch([text = text.trimmed()](const BatchContext& c) { return c.text.trimmed() == text; }, std::move(reply));
}

void TdsTestServer::onBatch(BatchPredicate predicate, Reply reply) {
  auto r = std::make_shared<State::Registration>();
  r->predicate = std::move(predicate);
  r->reply = std::make_shared<const Reply>(std::move(reply));
  std::lock_guard lock(state_->mutex);
  state_->registrations.push_back(std::move(r));
}

void TdsTestServer::onBatch(BatchHandler handler) {
  auto r = std::make_shared<State::Registration>();
  r->handler = std::move(handler);
  std::lock_guard lock(state_->mutex);
  state_->registrations.push_back(std::move(r));
}

void TdsTestServer::onTransaction(RequestKind kind, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->transactionReplies[kind] = std::move(reply);
}

void TdsTestServer::setLoginHook(LoginHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->loginHook = std::move(hook);
}

int TdsTestServer::openSessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

int TdsTestServer::peakSessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak;
}

int TdsTestServer::totalSessions() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->records.size());
}

bool TdsTestServer::waitForOpenSessions(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->open == count; });
}

std::vector<SessionRecord> TdsTestServer::sessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

QStringList TdsTestServer::batches() const {
  std::lock_guard lock(state_->mutex);
  return state_->batchLog;
}

void TdsTestServer::closeAllSessions() {
  std::lock_guard lock(state_->mutex);
  for (auto& r : state_->running)
    if (!*r.finished) r.session->interrupt();
}

}  // namespace quarlend::testing
