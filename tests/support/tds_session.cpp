/*
 * Plays the server end of one TDS connection for tests: it negotiates PRELOGIN and TLS, checks the
 * login, then answers SQL batches and transaction requests with scripted replies. run() drives
 * these stages in order, and a refused or broken stage ends the session through a false return or
 * an exception. Incoming bytes gather in raw_, or in plain_ once TLS is active, and packets are
 * cut from there. Reply tokens gather in pending_, become packets in wire_ and then go to the
 * socket, with a look for ATTENTION between large chunks. What the client asked for is written to
 * the server's shared state as it arrives.
 */
#include "support/tds_session.h"

#include "support/tds_encoding.h"

#include <QRegularExpression>

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quarlend::testing {

namespace {

// Thrown when the client, the server or a scripted drop ends the connection.
struct ConnectionEnded {};

// Raised when the client breaks the protocol. run() prints it to stderr, whereas ConnectionEnded,
// which does not derive from std::exception, ends the session silently.
struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum PacketType : std::uint8_t {
  kSqlBatch = 0x01, kRpc = 0x03, kTabularResult = 0x04, kAttention = 0x06, kFedAuthToken = 0x08,
  kTransactionManager = 0x0E, kLogin7 = 0x10, kSspi = 0x11, kPreLogin = 0x12,
};
constexpr std::uint8_t kEndOfMessage = 0x01;
// Both reset bits sit in the packet status byte beside the end-of-message bit. handleBatch()
// treats them alike except that the second one keeps the open transaction.
constexpr std::uint8_t kResetConnection = 0x08;
constexpr std::uint8_t kResetConnectionSkipTran = 0x10;
enum Encrypt : std::uint8_t { kEncryptOff = 0, kEncryptOn = 1, kEncryptNotSup = 2, kEncryptReq = 3 };
constexpr std::uint32_t kTds73 = 0x730A0003;
constexpr std::uint32_t kTds74 = 0x74000004;
// Reply packets collect up to this many bytes before they are sent. It is also the interval at
// which a long reply looks for an ATTENTION, so a larger value makes cancelling slower to take
// effect.
constexpr std::size_t kWireChunk = 64 * 1024;
constexpr std::uint8_t kFeatureUtf8 = 0x0A;
constexpr std::uint8_t kFeatureFedAuth = 0x02;
constexpr std::uint8_t kFedAuthLibraryMsal = 0x02;

// The integer readers below all end up here, so a truncated message gives a ProtocolError rather
// than a read past the buffer. The cast keeps bytes of 0x80 and above from turning negative where
// char is signed.
std::uint8_t byteAt(const std::string& s, std::size_t at) {
  if (at >= s.size()) throw ProtocolError("message too short");
  return static_cast<std::uint8_t>(s[at]);
}
// Big-endian, for packet lengths and the PRELOGIN option table; the other fields use the
// little-endian readers below. The bytes 12 34 read as 0x1234 here and as 0x3412 with le16().
std::uint16_t be16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(byteAt(s, at) << 8 | byteAt(s, at + 1));
}
std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(byteAt(s, at) | byteAt(s, at + 1) << 8);
}
std::uint32_t le32(const std::string& s, std::size_t at) {
  return std::uint32_t{le16(s, at)} | std::uint32_t{le16(s, at + 2)} << 16;
}
std::uint64_t le64(const std::string& s, std::size_t at) {
  return std::uint64_t{le32(s, at)} | std::uint64_t{le32(s, at + 4)} << 32;
}

// `chars` counts UTF-16 code units, not bytes, and `at` is a byte offset. The loop assigns each
// unit, which is why the string may start out uninitialized.
QString utf16At(const std::string& s, std::size_t at, std::size_t chars) {
  if (at + chars * 2 > s.size()) throw ProtocolError("text outside the message");
  QString out(static_cast<qsizetype>(chars), Qt::Uninitialized);
  for (std::size_t i = 0; i < chars; ++i) out[static_cast<qsizetype>(i)] = QChar(le16(s, at + 2 * i));
  return out;
}

// Undoes LOGIN7's password scrambling, which swaps the two halves of each byte and then XORs with
// 0xA5, so here the XOR comes first. For 'a' (0x61) the wire carries 0xB3: 0xB3 ^ 0xA5 = 0x16, and
// swapping the halves gives 0x61.
QString passwordAt(const std::string& s, std::size_t at, std::size_t chars) {
  if (at + chars * 2 > s.size()) throw ProtocolError("password outside the message");
  std::string plain(s, at, chars * 2);
  for (char& c : plain) {
    const auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ 0xA5);
    c = static_cast<char>(static_cast<std::uint8_t>(b << 4 | b >> 4));
  }
  return utf16At(plain, 0, chars);
}

std::string descriptorBytes(std::uint64_t descriptor) {
  std::string out;
  tds::put64(out, descriptor);
  return out;
}

// `descriptor` stays 0 when the client sends no transaction header, which matches a session
// without a transaction. `end` is the offset of the first byte after the headers.
struct AllHeaders {
  std::uint64_t descriptor = 0;
  std::size_t end = 0;
};

// Both the total and each header's length count their own bytes. A total of 22 holds the 4-byte
// total and one 18-byte header at offset 4: its type at 8, the descriptor at 10, and `end` becomes
// 22. Since the total is checked against the payload size, callers can subtract `end` from that
// size without wrapping.
AllHeaders parseAllHeaders(const std::string& p) {
  AllHeaders h;
  const std::uint32_t total = le32(p, 0);
  if (total < 4 || total > p.size()) throw ProtocolError("bad ALL_HEADERS length");
  for (std::size_t at = 4; at + 6 <= total;) {
    const std::uint32_t length = le32(p, at);
    if (length < 6 || at + length > total) throw ProtocolError("bad header length");
    // Type 2 is the transaction descriptor header; other types are skipped by their length.
    if (le16(p, at + 4) == 2 && length >= 6 + 8) h.descriptor = le64(p, at + 6);
    at += length;
  }
  h.end = total;
  return h;
}

// The parameters run number, severity, text, state, but the aggregate is filled as number, state,
// severity. Both are integers, so a swap here would compile unnoticed.
ServerMessage message(int number, int severity, QString text, int state = 1) {
  return ServerMessage{number, state, severity, std::move(text), {}, 1};
}

// standardReply() compares these texts with the trimmed batch character for character. If the
// client's query changes by as much as a space, the batch falls through to the "no reply" error,
// so both sides must change together.
const QString kConnectionTestQuery = QStringLiteral(
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), CAST(SERVERPROPERTY('Edition') AS "
    "nvarchar(128)), SUSER_SNAME(), DB_NAME()");
const QString kDatabaseListQuery = QStringLiteral(
    "SELECT name FROM sys.databases WHERE database_id > 4 AND state = 0 AND name NOT IN (N'master', N'tempdb', "
    "N'model', N'msdb') ORDER BY name");

}  // namespace

// The session takes over `fd` and closes it in closeSocket(). `id` counts from 1, because record()
// uses id - 1 as the index into the shared records.
TdsSession::TdsSession(TdsTestServer::State& state, int fd, int id, int listener)
    : state_(state), fd_(fd), id_(id), listener_(listener) {}

TdsSession::~TdsSession() {
  closeSocket();
}

void TdsSession::closeSocket() {
  // Clearing both members makes a second call harmless: run() closes at its end and the destructor
  // closes again. The lock keeps interrupt() from shutting down a descriptor number that has just
  // been closed and may already belong to something else.
  std::lock_guard lock(fdMutex_);
  if (ssl_) SSL_free(ssl_);  // frees both BIOs
  ssl_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TdsSession::interrupt() {
  std::lock_guard lock(fdMutex_);
  // A shutdown rather than a close: a poll or recv blocked on the socket wakes up, while the
  // descriptor stays valid until closeSocket() releases it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Being noexcept, it must let nothing out: ConnectionEnded is the normal end, and a
// std::exception, including one thrown by a reply generator, is printed and ends just this
// session.
void TdsSession::run() noexcept {
  try {
    if (preLogin() && login()) serve();
  } catch (const ConnectionEnded&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tds test server: session %d ended: %s\n", id_, e.what());
  }
  // OpenSSL keeps its error queue per thread, so entries left behind would outlast this session
  // and could mislead a later SSL_get_error on the same thread.
  ERR_clear_error();
  closeSocket();
}

// ---- transport ----

TdsSession::Read TdsSession::readSocket(int timeoutMs) {
  // The second descriptor wakes the session from outside. Any event on it ends the session even
  // when client data is waiting, so a blocked read can be stopped without a timeout.
  pollfd fds[2] = {{fd_, POLLIN, 0}, {state_.wakeFd, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  // An interrupted poll is reported as a timeout, since the callers loop and ask again anyway.
  if (ready < 0 && errno == EINTR) return Read::Timeout;
  if (ready < 0 || fds[1].revents != 0) throw ConnectionEnded{};
  if (ready == 0) return Read::Timeout;
  char buffer[16384];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) throw ConnectionEnded{};
  // During the handshake tlsActive_ is still false, so the PRELOGIN packets that carry TLS records
  // land in raw_ like other clear traffic.
  if (!tlsActive_) {
    raw_.append(buffer, static_cast<std::size_t>(n));
    return Read::Data;
  }
  // The received bytes are ciphertext here. They go into the memory BIO that OpenSSL reads from,
  // and decryptAvailable() moves the resulting plaintext to plain_. It may add nothing when a
  // record is still incomplete, so Read::Data does not promise a packet.
  BIO_write(rbio_, buffer, static_cast<int>(n));
  decryptAvailable();
  return Read::Data;
}

void TdsSession::decryptAvailable() {
  char buffer[16384];
  for (;;) {
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n > 0) {
      plain_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // WANT_READ means the memory BIO holds no further complete record, which is the normal way out
    // of the loop.
    if (SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) break;
    throw ConnectionEnded{};  // close_notify or a broken record
  }
  // Reading can make OpenSSL produce output of its own, for instance an answer to a key update,
  // and with memory BIOs nothing leaves until it is copied to the socket.
  flushTls();
}

bool TdsSession::takePacket(Packet& packet) {
  // A packet has an 8-byte header whose length field includes the header: a length of 26 means 18
  // payload bytes. With too few bytes the buffer is left untouched and false is returned, so the
  // caller can read more and try again.
  std::string& in = tlsActive_ ? plain_ : raw_;
  if (in.size() < 8) return false;
  const std::uint16_t length = be16(in, 2);
  if (length < 8) throw ProtocolError("packet length below 8");
  if (in.size() < length) return false;
  packet.type = static_cast<std::uint8_t>(in[0]);
  packet.status = static_cast<std::uint8_t>(in[1]);
  packet.payload.assign(in, 8, length - 8);
  in.erase(0, length);
  return true;
}

TdsSession::Packet TdsSession::readPacket() {
  Packet packet;
  while (!takePacket(packet)) readSocket(-1);
  return packet;
}

TdsSession::Packet TdsSession::readMessage() {
  Packet message = readPacket();
  while ((message.status & kEndOfMessage) == 0) message.payload += readPacket().payload;
  return message;
}

void TdsSession::sendAll(const char* data, std::size_t size) {
  while (size > 0) {
    // send() may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE, which would by default kill the whole
    // test process.
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ConnectionEnded{};
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TdsSession::flushTls() {
  char buffer[16384];
  int n;
  while ((n = BIO_read(wbio_, buffer, sizeof buffer)) > 0) sendAll(buffer, static_cast<std::size_t>(n));
}

void TdsSession::sendWire(const std::string& bytes) {
  if (bytes.empty()) return;
  if (!tlsActive_) {
    sendAll(bytes.data(), bytes.size());
    return;
  }
  // SSL_write puts the records into the memory BIO wbio_; flushTls() is what actually sends them.
  if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) throw ConnectionEnded{};
  flushTls();
}

// Splits a complete payload into packets for the login phase and short answers; sendReply() uses
// the incremental path through pending_ instead. With a packet size of 4096 a packet carries 4088
// payload bytes, so 5000 bytes become packets of 4088 and 912, the second one marked as the end of
// the message.
void TdsSession::sendMessage(std::uint8_t type, const std::string& payload, int packetSize) {
  std::string wire;
  const std::size_t capacity = static_cast<std::size_t>(packetSize) - 8;
  std::size_t at = 0;
  // The body runs at least once, so an empty payload still yields one packet with the
  // end-of-message bit.
  do {
    const std::size_t n = std::min(capacity, payload.size() - at);
    const bool last = at + n == payload.size();
    wire.push_back(static_cast<char>(type));
    wire.push_back(static_cast<char>(last ? kEndOfMessage : 0));
    wire.push_back(static_cast<char>((n + 8) >> 8));
    wire.push_back(static_cast<char>((n + 8) & 0xFF));
    wire.push_back(static_cast<char>(id_ >> 8));
    wire.push_back(static_cast<char>(id_ & 0xFF));
    wire.push_back(static_cast<char>(packetId_++));
    wire.push_back(0);
    wire.append(payload, at, n);
    at += n;
  } while (at < payload.size());
  sendWire(wire);
}

// Reads what the client has sent meanwhile; an ATTENTION among it stops the current reply.
bool TdsSession::pollAttention() {
  // A zero timeout takes in whatever has arrived without blocking, until the socket is empty.
  while (!attention_ && readSocket(0) == Read::Data) {
  }
  std::string& in = tlsActive_ ? plain_ : raw_;
  // The packet at the front of the buffer is the one examined. Another type stays in place for
  // serve(), and an ATTENTION that has not fully arrived is left for the next poll.
  if (!attention_ && in.size() >= 8 && static_cast<std::uint8_t>(in[0]) == kAttention) {
    Packet packet;
    if (takePacket(packet)) attention_ = true;
  }
  return attention_;
}

// ---- PRELOGIN and TLS ----

bool TdsSession::preLogin() {
  const Packet request = readMessage();
  if (request.type != kPreLogin) throw ProtocolError("the first message is not PRELOGIN");
  // 0xFF marks a client that sent no ENCRYPTION option. The record keeps that value, while the
  // negotiation below treats it as "not supported".
  std::uint8_t client = 0xFF;
  bool fedAuthAsked = false;
  // Each table entry is five bytes: token, 16-bit offset and 16-bit length, with offsets counted
  // from the start of the payload. 0xFF ends the table, and a table without it runs into
  // byteAt()'s range check.
  for (std::size_t at = 0; byteAt(request.payload, at) != 0xFF; at += 5) {
    if (byteAt(request.payload, at) == 0x01 && be16(request.payload, at + 3) >= 1)
      client = byteAt(request.payload, be16(request.payload, at + 1));
    fedAuthAsked = fedAuthAsked || byteAt(request.payload, at) == 0x06;
  }
  const std::uint8_t asked = client == 0xFF ? std::uint8_t{kEncryptNotSup} : static_cast<std::uint8_t>(client & 0x03);
  std::uint8_t answer = kEncryptNotSup;
  bool tls = false, refuse = false;
  switch (state_.options.encryption) {
    case ServerEncryption::NotSupported:
      break;
    case ServerEncryption::Supported:
      // A client that asks for "off" gets "off" back and still does a TLS handshake, because "off"
      // means that the login alone is encrypted. Just "not supported" leads to a connection
      // without TLS.
      answer = asked == kEncryptReq ? std::uint8_t{kEncryptOn} : asked;
      tls = asked != kEncryptNotSup;
      break;
    case ServerEncryption::Required:
      // A client that offered "off" is answered "required" and encrypts the whole session. One
      // that cannot encrypt gets the same answer, so that it learns the reason, and is refused
      // after the response has gone out.
      answer = asked == kEncryptOn || asked == kEncryptReq ? kEncryptOn : kEncryptReq;
      tls = asked != kEncryptNotSup;
      refuse = !tls;
      break;
  }
  // Has to be settled before the login is read, since login() uses it to decide whether to drop
  // TLS afterwards.
  loginOnlyTls_ = tls && answer == kEncryptOff;
  state_.update(id_, [&](SessionRecord& r) {
    r.clientEncryption = client;
    r.tls = tls;
    r.tlsAfterLogin = tls && !loginOnlyTls_;
    r.fedAuthRequiredAsked = fedAuthAsked;
  });

  // Options VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, and FEDAUTHREQUIRED and NONCE when the client asked
  // for Entra sign-in, then their data.
  std::vector<std::pair<std::uint8_t, std::string>> options = {
      {0, {16, 0, 0x03, static_cast<char>(0xE8), 0, 0}}, {1, {static_cast<char>(answer)}}, {2, {0}}, {3, {}}, {4, {0}}};
  const FedAuthOptions& fedAuth = state_.options.fedAuth;
  if (fedAuthAsked) {
    options.push_back({6, {static_cast<char>(fedAuth.enabled ? 1 : 0)}});
    if (fedAuth.enabled && fedAuth.nonce.size() == 32) options.push_back({7, fedAuth.nonce.toStdString()});
  }
  std::string payload, data;
  // The data starts behind the table and its terminator. The five basic options give 5 * 5 + 1 =
  // 26: VERSION's six bytes are at 26, ENCRYPTION at 32, INSTOPT at 33, and MARS at 34 as well,
  // because THREADID is empty. The size is computed up front since each further option moves all
  // the offsets.
  const std::size_t tableSize = options.size() * 5 + 1;
  for (const auto& [token, bytes] : options) {
    const auto offset = static_cast<std::uint16_t>(tableSize + data.size());
    payload += static_cast<char>(token);
    payload += static_cast<char>(offset >> 8);
    payload += static_cast<char>(offset & 0xFF);
    payload += static_cast<char>(bytes.size() >> 8);
    payload += static_cast<char>(bytes.size() & 0xFF);
    data += bytes;
  }
  payload += static_cast<char>(0xFF);
  payload += data;
  sendMessage(kTabularResult, payload, 4096);
  if (refuse) return false;
  return !tls || handshake();
}

// The handshake records travel inside PRELOGIN packets; once it is done, TLS records go on the socket as they are.
bool TdsSession::handshake() {
  // Memory BIOs keep OpenSSL away from the socket, which is needed because each handshake record
  // must be wrapped in a PRELOGIN packet first.
  ssl_ = SSL_new(state_.certificates->context());
  rbio_ = BIO_new(BIO_s_mem());
  wbio_ = BIO_new(BIO_s_mem());
  // SSL_set_bio hands both BIOs to ssl_. rbio_ and wbio_ are plain borrowed pointers from here on
  // and must not be freed or used once ssl_ is gone.
  SSL_set_bio(ssl_, rbio_, wbio_);
  SSL_set_accept_state(ssl_);
  for (;;) {
    const Packet packet = readPacket();
    if (packet.type != kPreLogin) throw ProtocolError("TLS handshake expected inside PRELOGIN");
    BIO_write(rbio_, packet.payload.data(), static_cast<int>(packet.payload.size()));
    const int done = SSL_do_handshake(ssl_);
    std::string out;
    char buffer[16384];
    int n;
    while ((n = BIO_read(wbio_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    // Sent before the result is examined: the last handshake step can produce bytes the client
    // still needs, and a failed one can produce an alert.
    if (!out.empty()) sendMessage(kPreLogin, out, 4096);
    if (done == 1) break;
    if (SSL_get_error(ssl_, done) != SSL_ERROR_WANT_READ) {
      // The record was filled in from the negotiation, so a failed handshake has to take that
      // back.
      state_.update(id_, [](SessionRecord& r) { r.tls = r.tlsAfterLogin = false; });
      return false;
    }
  }
  tlsActive_ = true;
  // The client may send its first bare TLS records together with its last handshake packet. Those
  // bytes were read into raw_, which is no longer looked at once tlsActive_ is set, so they are
  // passed to OpenSSL here.
  if (!raw_.empty()) {
    BIO_write(rbio_, raw_.data(), static_cast<int>(raw_.size()));
    raw_.clear();
    decryptAvailable();
  }
  return true;
}

// ---- LOGIN7 ----

namespace {

// The parsed login. `request` is what the login hook and authenticate() see; the other fields
// serve the session record and the negotiation.
struct Login7 {
  LoginRequest request;
  QString hostName, serverName, language;
  std::uint32_t tdsVersion = 0;
  std::uint32_t packetSize = 4096;
  bool extension = false;
  std::optional<std::string> fedAuth;  // the FEDAUTH feature's data
};

// The fixed part takes 94 bytes. A text field there is a pair of 16-bit values, a byte offset from
// the start of the message and a length in characters: with 94 at position 40 and 2 at position
// 42, the user name is the four bytes 94 to 97.
Login7 parseLogin7(const std::string& p) {
  if (p.size() < 94) throw ProtocolError("LOGIN7 too short");
  auto text = [&](std::size_t field) { return utf16At(p, le16(p, field), le16(p, field + 2)); };
  Login7 l;
  l.tdsVersion = le32(p, 4);
  const std::uint32_t asked = le32(p, 8);
  // 0 asks for the default. Other sizes are pulled into range, so 100 becomes 512 and 40000
  // becomes 32767, which keeps a packet's length within its 16-bit header field.
  l.packetSize = asked == 0 ? 4096 : std::clamp<std::uint32_t>(asked, 512, 32767);
  l.hostName = text(36);
  l.request.user = text(40);
  l.request.password = passwordAt(p, le16(p, 44), le16(p, 46));
  l.request.applicationName = text(48);
  l.serverName = text(52);
  l.language = text(64);
  l.request.database = text(68);
  l.request.integratedSecurity = (byteAt(p, 25) & 0x80) != 0;
  std::size_t sspiLength = le16(p, 80);
  // The SSPI length is in bytes, unlike the text lengths. 0xFFFF in the 16-bit field says that the
  // real length is in the 32-bit field at 90.
  if (sspiLength == 0xFFFF) sspiLength = le32(p, 90);
  if (le16(p, 78) + sspiLength > p.size()) throw ProtocolError("SSPI data outside the message");
  l.request.sspi = QByteArray(p.data() + le16(p, 78), static_cast<qsizetype>(sspiLength));
  l.extension = (byteAt(p, 27) & 0x10) != 0;
  if (l.extension && le16(p, 58) >= 4) {
    // Two steps lead to the features: the field at 56 gives the position of a 32-bit offset, and
    // that offset gives the position of the list. An entry is an id, a 32-bit length and the data,
    // so one at 200 with a single data byte is followed by the next at 206. 0xFF ends the list.
    for (std::size_t at = le32(p, le16(p, 56)); byteAt(p, at) != 0xFF; at += 5 + le32(p, at + 1)) {
      l.request.features.push_back(byteAt(p, at));
      if (byteAt(p, at) != kFeatureFedAuth) continue;
      if (at + 5 + le32(p, at + 1) > p.size()) throw ProtocolError("FEDAUTH feature outside the message");
      l.fedAuth = p.substr(at + 5, le32(p, at + 1));
    }
  }
  return l;
}

}  // namespace

bool TdsSession::login() {
  const Packet request = readMessage();
  if (request.type != kLogin7) throw ProtocolError("LOGIN7 expected");
  if (loginOnlyTls_) {
    // Only the login was to be encrypted: the rest of the connection is plain.
    raw_ = std::move(plain_);
    plain_.clear();
    tlsActive_ = false;
    // ssl_ is released and cleared under the lock that closeSocket() takes, so it cannot be freed
    // twice. The BIO pointers are cleared because they went with it.
    std::lock_guard lock(fdMutex_);
    SSL_free(ssl_);
    ssl_ = nullptr;
    rbio_ = wbio_ = nullptr;
  }
  Login7 login = parseLogin7(request.payload);
  login.request.sessionId = id_;
  login.request.listener = listener_;
  tdsVersion_ = login.tdsVersion;
  // Written before any check, so that a test can inspect what a refused client sent. A successful
  // login overwrites user and database further down.
  state_.update(id_, [&](SessionRecord& r) {
    r.tdsVersion = login.tdsVersion;
    r.user = login.request.user;
    r.database = login.request.database;
    r.applicationName = login.request.applicationName;
    r.hostName = login.hostName;
    r.serverName = login.serverName;
    r.language = login.language;
    r.features = login.request.features;
    r.integratedSecurity = login.request.integratedSecurity;
    r.fedAuthFeature = login.fedAuth ? QByteArray::fromStdString(*login.fedAuth) : QByteArray();
  });
  // loginFailed() throws, so nothing below runs for an older client.
  if (tdsVersion_ < kTds73)
    loginFailed({message(50000, 16, QStringLiteral("The test server speaks TDS 7.3 and 7.4 only."))});
  std::string preamble;  // goes in front of the acknowledgement: the last token of a Windows sign-in
  // The first data byte holds the library number above its lowest bit, so 0x04 and 0x05 both give
  // 2. A client with another library, or a server with the option off, goes on to the other kinds
  // of login.
  const bool fedAuth = state_.options.fedAuth.enabled && login.fedAuth && !login.fedAuth->empty() &&
                       (static_cast<std::uint8_t>((*login.fedAuth)[0]) >> 1) == kFedAuthLibraryMsal;
  if (fedAuth) {
    login.request.accessToken = exchangeFedAuth();
  } else if (login.request.integratedSecurity && !state_.options.keytab.isEmpty()) {
    login.request.principal = acceptKerberos(login.request.sspi, preamble);
  }
  // The hook is copied and then called without the mutex, so it may take its time or use the
  // server itself. A reply from it takes the place of the whole credential check, and the session
  // closes after it is sent.
  LoginHook hook;
  {
    std::lock_guard lock(state_.mutex);
    hook = state_.loginHook;
  }
  if (hook) {
    if (auto reply = hook(login.request)) {
      sendReply(*reply);
      return false;
    }
  }
  // loginDatabase_ is kept apart from database_ because a connection reset returns to it after any
  // USE.
  database_ = loginDatabase_ = authenticate(login.request);
  // Recorded before the client can see the acknowledgement, so a test that has opened finds it.
  state_.update(id_, [&](SessionRecord& r) {
    r.loggedIn = true;
    r.user = user_;
    r.database = database_;
    r.packetSize = static_cast<int>(login.packetSize);
  });
  sendLoginAck(login.request.features, login.extension, login.packetSize, preamble, fedAuth);
  // Switched after the acknowledgement, which still goes out in packets of the earlier size; the
  // client learns the new size from that very message.
  packetSize_ = static_cast<int>(login.packetSize);
  return true;
}

// The check of a SQL login, a Kerberos principal or an Entra token; returns the database the session starts
// in, or refuses the login.
QString TdsSession::authenticate(const LoginRequest& login) {
  // An integrated login needs a principal from acceptKerberos(). Without a configured keytab that
  // step is skipped, and the login ends here.
  if (login.integratedSecurity && login.principal.isEmpty()) {
    loginFailed({message(18452, 14,
                         QStringLiteral("Login failed. The login is from an untrusted domain and cannot be used with "
                                        "Integrated authentication."))});
  }
  std::optional<SqlLogin> known;
  QString wanted, database;
  {
    std::lock_guard lock(state_.mutex);
    if (!login.principal.isEmpty()) {
      known = SqlLogin{login.principal, {}, {}};
    } else if (!login.accessToken.isEmpty()) {
      if (state_.options.fedAuth.acceptedTokens.contains(login.accessToken))
        known = SqlLogin{QStringLiteral("entra-user"), {}, {}};
    } else {
      // User names ignore case, passwords do not. There is no early exit, so if two entries match,
      // the later one counts.
      for (const auto& l : state_.options.logins)
        if (l.user.compare(login.user, Qt::CaseInsensitive) == 0 && l.password == login.password) known = l;
    }
    // The database named by the client wins, then the login's default, then the first configured
    // one. An empty list leaves `wanted` empty, which matches nothing and is refused with 4060.
    wanted = !login.database.isEmpty()                      ? login.database
             : known && !known->defaultDatabase.isEmpty() ? known->defaultDatabase
                                                          : state_.options.databases.value(0);
    // Takes the configured spelling: a client asking for "SALES" on a server with "Sales" is told
    // "Sales".
    for (const auto& d : state_.options.databases)
      if (d.compare(wanted, Qt::CaseInsensitive) == 0) database = d;
  }
  const QString refused = QStringLiteral("Login failed for user '%1'.")
                              .arg(login.accessToken.isEmpty() ? login.user : QStringLiteral("<token-identified principal>"));
  // Credentials are judged before the database, so a wrong password gives 18456 alone, while a
  // good login to an unknown database gives 4060 followed by 18456. Both go out after the mutex is
  // released, since loginFailed() writes to the socket.
  if (!known) loginFailed({message(18456, 14, refused)});
  if (database.isEmpty()) {
    loginFailed({message(4060, 11,
                         QStringLiteral("Cannot open database \"%1\" requested by the login. The login failed.")
                             .arg(wanted)),
                 message(18456, 14, refused)});
  }
  user_ = known->user;
  return database;
}

namespace {

// What a GSSAPI acceptor holds, released on every way out (a refused login ends the session by a throw).
struct Acceptor {
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_name_t client = GSS_C_NO_NAME;
  ~Acceptor() {
    OM_uint32 minor = 0;
    if (client != GSS_C_NO_NAME) gss_release_name(&minor, &client);
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (credential != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credential);
  }
};

// Copies the bytes and gives the buffer back to GSSAPI, which allocated it, so callers hold a
// plain string.
std::string takeBuffer(gss_buffer_desc& buffer) {
  std::string out(static_cast<const char*>(buffer.value), buffer.length);
  OM_uint32 minor = 0;
  gss_release_buffer(&minor, &buffer);
  return out;
}

}  // namespace

// The server side of SPNEGO with the keytab's keys: while the exchange goes on, each token goes back in an SSPI
// token and the client's next one comes in an SSPI message; the last token goes into `preamble`, in front of
// the acknowledgement. Returns the client's principal, or refuses the login.
QString TdsSession::acceptKerberos(const QByteArray& first, std::string& preamble) {
  // `element` points into this array, so it has to live as long as the credential store is in use.
  const QByteArray keytab = state_.options.keytab.toLocal8Bit();
  gss_key_value_element_desc element{"keytab", keytab.constData()};
  gss_key_value_set_desc store{1, &element};
  Acceptor a;
  OM_uint32 minor = 0;
  // loginFailed() throws, so a call to this does not return and the code after it can rely on
  // success.
  const auto refuse = [this] {
    loginFailed({message(18452, 14,
                         QStringLiteral("Login failed. The login is from an untrusted domain and cannot be used with "
                                        "Integrated authentication."))});
  };
  if (GSS_ERROR(gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT,
                                      &store, &a.credential, nullptr, nullptr)))
    refuse();
  std::string token = first.toStdString();
  for (;;) {
    gss_buffer_desc input{token.size(), token.data()};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    // Each round may set the client name again, so the name from the previous one is released
    // first; otherwise its handle would be lost.
    if (a.client != GSS_C_NO_NAME) gss_release_name(&minor, &a.client);
    const OM_uint32 major = gss_accept_sec_context(&minor, &a.context, a.credential, &input,
                                                   GSS_C_NO_CHANNEL_BINDINGS, &a.client, nullptr, &output, nullptr,
                                                   nullptr, nullptr);
    // Taken before the error check, so the output buffer is released on the refusal path too.
    const std::string answer = takeBuffer(output);
    if (GSS_ERROR(major)) refuse();
    if (major == GSS_S_COMPLETE) {
      // The final token travels in the same message as the login acknowledgement, so it is handed
      // back to login() rather than sent.
      if (!answer.empty()) tds::putSspi(preamble, answer);
      break;
    }
    std::string reply;
    tds::putSspi(reply, answer);
    sendMessage(kTabularResult, reply, packetSize_);
    const Packet next = readMessage();
    if (next.type != kSspi) throw ProtocolError("an SSPI message was expected");
    // Counts the SSPI messages after the login itself; an exchange that completes on the login's
    // own token leaves this unchanged.
    state_.update(id_, [](SessionRecord& r) { ++r.sspiRounds; });
    token = next.payload;
  }
  gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
  if (GSS_ERROR(gss_display_name(&minor, a.client, &name, nullptr))) refuse();
  return QString::fromStdString(takeBuffer(name));
}

// Tells the client where to get a token, then takes the token from its FEDAUTH token message.
QString TdsSession::exchangeFedAuth() {
  std::string info;
  tds::putFedAuthInfo(info, state_.options.fedAuth.stsUrl, state_.options.fedAuth.spn);
  sendMessage(kTabularResult, info, packetSize_);
  const Packet message = readMessage();
  if (message.type != kFedAuthToken) throw ProtocolError("a FEDAUTH token message was expected");
  const std::string& p = message.payload;
  const std::uint32_t dataLength = le32(p, 0);
  const std::uint32_t tokenLength = le32(p, 4);
  // The data length leaves out its own four bytes. A token of 10 characters with a 32-byte nonce
  // gives a token length of 20, a data length of 4 + 20 + 32 = 56 and a message of 60 bytes. The
  // lengths are widened before adding, so values near the 32-bit limit cannot wrap past the check.
  if (std::size_t{dataLength} + 4 != p.size() || std::size_t{tokenLength} + 8 > p.size() || tokenLength % 2 != 0)
    throw ProtocolError("a FEDAUTH token message with wrong lengths");
  const QString token = utf16At(p, 8, tokenLength / 2);
  // What follows the token is the nonce. Without one the position equals the message size, and
  // substr() then returns an empty string.
  const QByteArray nonce = QByteArray::fromStdString(p.substr(8 + tokenLength));
  state_.update(id_, [&](SessionRecord& r) {
    r.accessToken = token;
    r.accessTokenNonce = nonce;
  });
  return token;
}

// Builds the whole successful answer as one message. The `preamble` must come first, because it
// finishes the client's Windows sign-in.
void TdsSession::sendLoginAck(const std::vector<int>& features, bool extension, std::uint32_t packetSize,
                              const std::string& preamble, bool fedAuth) {
  const QString& server = state_.options.serverName;
  std::string out = preamble;
  tds::putEnvChange(out, tds::kEnvDatabase, database_, u"master");
  tds::putMessage(out, message(5701, 0, QStringLiteral("Changed database context to '%1'.").arg(database_), 2),
                  server);
  tds::putEnvChange(out, tds::kEnvCollation, envCollation(), std::string_view());
  tds::putEnvChange(out, tds::kEnvLanguage, u"us_english", u"");
  tds::putMessage(out, message(5703, 0, QStringLiteral("Changed language setting to us_english.")), server);
  // A client that speaks something newer than 7.4 is answered with 7.4; an older accepted version
  // is echoed.
  tds::putLoginAck(out, std::min(tdsVersion_, kTds74));
  if (extension) {
    // Features are acknowledged just for a client that set the extension flag. An entry is an id,
    // a 32-bit length and the data, and 0xFF closes the list even when it is empty.
    tds::put8(out, tds::kFeatureExtAck);
    if (std::find(features.begin(), features.end(), kFeatureUtf8) != features.end()) {
      tds::put8(out, kFeatureUtf8);
      tds::put32(out, 1);
      tds::put8(out, 1);
    }
    if (fedAuth) {  // the MSAL library's acknowledgement carries no data
      tds::put8(out, kFeatureFedAuth);
      tds::put32(out, 0);
    }
    tds::put8(out, 0xFF);
  }
  tds::putEnvChange(out, tds::kEnvPacketSize, QString::number(packetSize), u"4096");
  tds::putDone(out, DoneToken::Done, tds::kDoneFinal, 0, 0);
  sendMessage(kTabularResult, out, packetSize_);
}

std::string TdsSession::envCollation() const {
  const auto& b = state_.options.collation.bytes;
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Sends the messages in the given order, closes them with an error DONE and then throws. Callers
// depend on it not returning: authenticate(), for one, dereferences `known` after this call.
void TdsSession::loginFailed(const std::vector<ServerMessage>& messages) {
  std::string out;
  for (const auto& m : messages) tds::putMessage(out, m, state_.options.serverName);
  tds::putDone(out, DoneToken::Done, tds::kDoneError, 0, 0);
  sendMessage(kTabularResult, out, packetSize_);
  throw ConnectionEnded{};  // the server closes the connection after a failed login
}

// ---- requests ----

void TdsSession::serve() {
  // The loop has no normal exit; the session leaves it through ConnectionEnded or another
  // exception, and run() then closes the socket.
  for (;;) {
    const Packet request = readMessage();
    switch (request.type) {
      case kSqlBatch:
        handleBatch(request);
        break;
      case kTransactionManager:
        handleTransaction(request);
        break;
      case kAttention:
        handleAttentionWhileIdle();
        break;
      case kRpc:
        record({RequestKind::Rpc, {}, 0, false, 0, false});
        sendReply(Reply().error(50000, 16, QStringLiteral("The test server does not run remote procedure calls.")));
        break;
      default:
        throw ProtocolError("unexpected packet type " + std::to_string(request.type));
    }
  }
}

void TdsSession::record(RequestRecord request) {
  std::lock_guard lock(state_.mutex);
  // The log entry must be made first, because the next statement moves the request, text included,
  // into the session's record.
  if (request.kind == RequestKind::Batch) state_.batchLog.push_back(request.text);
  state_.records[static_cast<std::size_t>(id_ - 1)].requests.push_back(std::move(request));
}

void TdsSession::handleAttentionWhileIdle() {
  // The reply had ended before the ATTENTION came; it is still acknowledged.
  record({RequestKind::Attention, {}, 0, false, 0, false});
  std::string out;
  tds::putDone(out, DoneToken::Done, tds::kDoneAttention, 0, 0);
  sendMessage(kTabularResult, out, packetSize_);
}

void TdsSession::handleBatch(const Packet& request) {
  const AllHeaders headers = parseAllHeaders(request.payload);
  // The rest of the payload is UTF-16 text; the division by two leaves out an odd last byte.
  const QString text =
      utf16At(request.payload, headers.end, (request.payload.size() - headers.end) / 2);
  std::string prefix;
  const bool reset = (request.status & (kResetConnection | kResetConnectionSkipTran)) != 0;
  // The reset takes effect before the request is recorded and checked, so the batch already runs
  // in the login database. A full reset also forgets the transaction, and the client is then
  // expected to send descriptor 0. The notice goes in `prefix`, ahead of the batch's own reply.
  if (reset) {
    tds::putEnvChange(prefix, tds::kEnvResetConnection, std::string_view(), std::string_view());
    database_ = loginDatabase_;
    if ((request.status & kResetConnection) != 0) transaction_ = 0;
    state_.update(id_, [&](SessionRecord& r) { r.database = database_; });
  }
  record({RequestKind::Batch, text, headers.descriptor, reset, 0, false});
  // The request is already recorded at this point, so a test sees the refused batch as well as the
  // mismatch count.
  if (state_.options.checkTransactionDescriptors && headers.descriptor != transaction_) {
    state_.update(id_, [](SessionRecord& r) { ++r.descriptorMismatches; });
    sendReply(Reply().error(3989, 16,
                            QStringLiteral("New request is not allowed to start because it should come with valid "
                                           "transaction descriptor.")),
              prefix);
    return;
  }
  // The returned shared pointer lives until sendReply() is done, which keeps the reply alive even
  // if the registrations change meanwhile.
  sendReply(*findReply(BatchContext{id_, user_, database_, text, transaction_}), prefix);
}

void TdsSession::handleTransaction(const Packet& request) {
  const std::string& p = request.payload;
  const AllHeaders headers = parseAllHeaders(p);
  std::size_t at = headers.end;
  const std::uint16_t type = le16(p, at);
  at += 2;
  RequestRecord r{RequestKind::OtherTransaction, {}, headers.descriptor, false, 0, false};
  // Reads a name with a one-byte character count and moves `at` past it: three characters take 1 +
  // 3 * 2 = 7 bytes. The calls must therefore follow the order of the fields on the wire.
  auto name = [&] {
    const std::size_t chars = byteAt(p, at);
    QString n = utf16At(p, at + 1, chars);
    at += 1 + chars * 2;
    return n;
  };
  // 5 begins, 7 commits and 8 rolls back. Any other type is recorded as OtherTransaction and gets
  // an error unless a reply is scripted for that kind.
  if (type == 5) {
    r.kind = RequestKind::BeginTransaction;
    r.isolationLevel = byteAt(p, at++);
    r.text = name();
  } else if (type == 7 || type == 8) {
    r.kind = type == 7 ? RequestKind::CommitTransaction : RequestKind::RollbackTransaction;
    r.text = name();
    // The flag byte after the name may be absent. Its lowest bit asks for a new transaction as
    // soon as this one has ended.
    r.beginsAnother = at < p.size() && (byteAt(p, at) & 0x01) != 0;
  }
  record(r);
  if (state_.options.checkTransactionDescriptors && headers.descriptor != transaction_) {
    state_.update(id_, [](SessionRecord& s) { ++s.descriptorMismatches; });
    sendReply(Reply().error(3989, 16,
                            QStringLiteral("New request is not allowed to start because it should come with valid "
                                           "transaction descriptor.")));
    return;
  }
  std::optional<Reply> scripted;
  {
    std::lock_guard lock(state_.mutex);
    const auto found = state_.transactionReplies.find(r.kind);
    if (found != state_.transactionReplies.end()) scripted = found->second;
  }
  // A scripted reply replaces the default behaviour entirely. transaction_ then changes just as
  // far as the script contains begin, commit or rollback steps, since writeStep() is what updates
  // it.
  if (scripted) {
    sendReply(*scripted);
    return;
  }
  Reply reply;
  switch (r.kind) {
    case RequestKind::BeginTransaction:
      if (transaction_ != 0)
        reply.error(50000, 16, QStringLiteral("The test server's session has a transaction already."));
      else
        reply.beginTransaction();
      break;
    case RequestKind::CommitTransaction:
    case RequestKind::RollbackTransaction: {
      const bool commit = r.kind == RequestKind::CommitTransaction;
      if (transaction_ == 0) {
        reply.error(commit ? 3902 : 3903, 16,
                    QStringLiteral("The %1 TRANSACTION request has no corresponding BEGIN TRANSACTION.")
                        .arg(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK")));
        break;
      }
      commit ? reply.commitTransaction() : reply.rollbackTransaction();
      // Two steps in one reply: the old descriptor is closed first, then a fresh one is issued.
      if (r.beginsAnother) reply.beginTransaction();
      break;
    }
    default:
      reply.error(50000, 16, QStringLiteral("The test server does not support this transaction request."));
  }
  sendReply(reply);
}

// Predicates and handlers run on a copy of the list without the mutex held, so they may call back
// into the server. The shared pointers keep each registration valid even if it is removed
// meanwhile.
std::shared_ptr<const Reply> TdsSession::findReply(const BatchContext& context) {
  std::vector<std::shared_ptr<const TdsTestServer::State::Registration>> registrations;
  {
    std::lock_guard lock(state_.mutex);
    registrations = state_.registrations;
  }
  // The newest registration is asked first, so a test can override an earlier one. A handler that
  // returns nothing passes the batch on to the next.
  for (auto it = registrations.rbegin(); it != registrations.rend(); ++it) {
    const auto& r = **it;
    try {
      if (r.predicate && r.predicate(context)) return r.reply;
      if (r.handler) {
        if (auto reply = r.handler(context)) return std::make_shared<const Reply>(std::move(*reply));
      }
    } catch (const std::exception& e) {
      // A throwing handler becomes an error reply that names the cause, so the client under test
      // gets an answer and the session goes on.
      return std::make_shared<const Reply>(
          Reply().error(50000, 16, QStringLiteral("The reply handler failed: %1").arg(e.what())));
    }
  }
  if (state_.options.standardReplies) {
    if (auto reply = standardReply(context)) return std::make_shared<const Reply>(std::move(*reply));
  }
  return std::make_shared<const Reply>(Reply().error(
      50000, 16, QStringLiteral("The test server has no reply for this batch: %1").arg(context.text.left(200))));
}

std::optional<Reply> TdsSession::standardReply(const BatchContext& context) {
  static const QRegularExpression set(QStringLiteral("^SET\\s"), QRegularExpression::CaseInsensitiveOption);
  // Brackets and a trailing semicolon are optional: "use [Sales];" captures "Sales". The name ends
  // at a bracket, a blank or a semicolon, so a bracketed name with a space in it does not match.
  static const QRegularExpression use(QStringLiteral("^USE\\s+\\[?([^\\]\\s;]+)\\]?\\s*;?$"),
                                      QRegularExpression::CaseInsensitiveOption);
  const QString text = context.text.trimmed();
  // An empty reply is enough, as sendReply() adds the closing DONE. Any batch that begins with SET
  // is answered this way, whatever follows in it.
  if (set.match(text).hasMatch()) return Reply();
  QStringList databases;
  {
    std::lock_guard lock(state_.mutex);
    databases = state_.options.databases;
  }
  if (const auto m = use.match(text); m.hasMatch()) {
    for (const auto& d : databases)
      if (d.compare(m.captured(1), Qt::CaseInsensitive) == 0) return Reply().useDatabase(d);
    return Reply().error(911, 16,
                         QStringLiteral("Database '%1' does not exist. Make sure that the name is entered correctly.")
                             .arg(m.captured(1)));
  }
  if (text == kConnectionTestQuery) {
    return Reply().resultSet(
        {sql::nvarchar({}, 128), sql::nvarchar({}, 128), sql::nvarchar({}, 128), sql::nvarchar({}, 128)},
        {{"16.0.1000.6", "Developer Edition (64-bit)", context.user, context.database}});
  }
  if (text == kDatabaseListQuery) {
    QStringList names;
    for (const auto& d : databases) {
      if (!QStringList{"master", "tempdb", "model", "msdb"}.contains(d, Qt::CaseInsensitive)) names.push_back(d);
    }
    // Sorted here to honour the query's ORDER BY, since the configured list may be in any order.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    std::vector<Row> rows;
    for (const auto& n : names) rows.push_back({n});
    return Reply().resultSet({sql::nvarchar(QStringLiteral("name"), 128)}, rows);
  }
  return std::nullopt;
}

// ---- writing replies ----

void TdsSession::putPending(const char* data, std::size_t size) {
  pending_.append(data, size);
  afterWrite();
}

// Moves the pending tokens into packets: the full ones, or all of them when `all`.
void TdsSession::packPending(bool all, bool endOfMessage) {
  const std::size_t capacity = static_cast<std::size_t>(packetSize_) - 8;
  std::size_t at = 0;
  // `at` is captured by reference and advances with each packet, so the consumed front of pending_
  // is erased once at the end rather than per packet.
  auto pack = [&](std::size_t n, bool last) {
    wire_.push_back(static_cast<char>(kTabularResult));
    wire_.push_back(static_cast<char>(last ? kEndOfMessage : 0));
    wire_.push_back(static_cast<char>((n + 8) >> 8));
    wire_.push_back(static_cast<char>((n + 8) & 0xFF));
    wire_.push_back(static_cast<char>(id_ >> 8));
    wire_.push_back(static_cast<char>(id_ & 0xFF));
    wire_.push_back(static_cast<char>(packetId_++));
    wire_.push_back(0);
    wire_.append(pending_, at, n);
    at += n;
  };
  while (pending_.size() - at > capacity) pack(capacity, false);  // keeps the last bytes for the final packet
  // The loop above stops at a full packet's worth or less. With 4088 bytes per packet, 8176
  // pending bytes give one packet and keep 4088 back, so the final packet can carry the
  // end-of-message bit. When the message ends, a packet goes out even if it is empty; on a mere
  // flush an empty remainder sends nothing.
  if (all && (endOfMessage || at < pending_.size())) pack(pending_.size() - at, endOfMessage);
  pending_.erase(0, at);
}

void TdsSession::afterWrite() {
  // Cheap in the common case: nothing happens until more than one packet's worth has gathered.
  // Packets then pile up in wire_ until the chunk is full, which saves system calls on large
  // results, and the poll after each chunk is what lets an ATTENTION interrupt them.
  if (pending_.size() <= static_cast<std::size_t>(packetSize_) - 8) return;
  packPending(false, false);
  if (wire_.size() < kWireChunk) return;
  sendWire(wire_);
  wire_.clear();
  pollAttention();
}

// With `endOfMessage` false the client gets the tokens so far in a packet that leaves the message
// open, possibly shorter than the negotiated size.
void TdsSession::flushPending(bool endOfMessage) {
  packPending(true, endOfMessage);
  sendWire(wire_);
  wire_.clear();
}

// Writes the steps into one message and guarantees a closing DONE, so an empty reply is valid and
// yields just that token. `errorSinceDone` carries an error message over to the next DONE.
void TdsSession::sendReply(const Reply& reply, const std::string& prefix) {
  pending_ = prefix;
  wire_.clear();
  attention_ = false;
  bool errorSinceDone = false;
  bool finalDone = false;
  const auto& steps = reply.steps();
  // The loop stops at the first step after an ATTENTION was seen; the remaining steps are dropped.
  for (std::size_t i = 0; i < steps.size() && !attention_; ++i)
    finalDone = writeStep(steps[i], i + 1 < steps.size(), errorSinceDone);
  if (attention_ && finalDone) {
    flushPending(true);  // the reply was complete: the acknowledgement is a message of its own
    pending_.clear();
    finalDone = false;
  }
  // For a reply cut short, the acknowledging DONE goes into the same message, behind the tokens
  // already written. Otherwise a closing DONE is added when the last step was not a final one, for
  // instance a trailing message or delay.
  if (attention_) {
    record({RequestKind::Attention, {}, 0, false, 0, false});
    tds::putDone(pending_, DoneToken::Done, tds::kDoneAttention, 0, 0);
  } else if (!finalDone) {
    tds::putDone(pending_, DoneToken::Done, errorSinceDone ? tds::kDoneError : tds::kDoneFinal, 0, 0);
  }
  flushPending(true);
  attention_ = false;
}

// Returns true when the step wrote the DONE that ends the reply. `more` says whether further steps
// follow, whatever their kind.
bool TdsSession::writeStep(const Reply::Step& step, bool more, bool& errorSinceDone) {
  using Kind = Reply::Step::Kind;
  std::string out;
  switch (step.kind) {
    case Kind::Tokens:
      putPending(step.bytes.data(), step.bytes.size());
      return false;
    case Kind::Message:
      tds::putMessage(out, step.message, state_.options.serverName);
      // Severities up to 10 are informational and leave the next DONE clean.
      errorSinceDone = errorSinceDone || step.message.severity > 10;
      break;
    case Kind::Done: {
      // The flags combine: a row count, an error since the previous DONE and further steps each
      // set their own bit. A missing row count is written as 0 with the count bit clear, so the
      // client can tell it from zero rows.
      const auto status = static_cast<std::uint16_t>((step.rowCount ? tds::kDoneCount : 0) |
                                                     (errorSinceDone ? tds::kDoneError : 0) |
                                                     (more ? tds::kDoneMore : 0));
      tds::putDone(out, step.doneToken, status, step.command,
                   static_cast<std::uint64_t>(step.rowCount.value_or(0)));
      errorSinceDone = false;
      putPending(out.data(), out.size());
      return !more;
    }
    case Kind::Delay:
      waitFor(step.duration);
      return false;
    case Kind::Drop:
      // The client first gets everything up to the drop, without an end of message, and then finds
      // the connection closed in mid-reply.
      flushPending(false);
      interrupt();
      throw ConnectionEnded{};
    case Kind::EndSession:
      // This call leaves by an exception on both of its paths, so the next case is not entered.
      endSession(step.reset, errorSinceDone);
    case Kind::LateAttention:
      // Waits without reading, so an ATTENTION stays in the socket and attention_ remains false. A
      // short reply then ends normally, and serve() acknowledges the ATTENTION afterwards through
      // handleAttentionWhileIdle().
      flushPending(false);
      waitForClient();
      return false;
    case Kind::Generated:
      return writeGenerated(step, more);
    case Kind::Begin:
      // The counter is shared by the server's sessions, so two of them do not get the same
      // descriptor. The lambda limits the lock to the increment.
      transaction_ = [&] {
        std::lock_guard lock(state_.mutex);
        return state_.nextTransaction++;
      }();
      tds::putEnvChange(out, tds::kEnvBeginTransaction, descriptorBytes(transaction_), std::string_view());
      break;
    case Kind::Commit:
    case Kind::Rollback:
      // The ended descriptor goes in the old-value field, or an empty value if there was no
      // transaction, so it has to be written before transaction_ is cleared.
      tds::putEnvChange(out, step.kind == Kind::Commit ? tds::kEnvCommitTransaction : tds::kEnvRollbackTransaction,
                        std::string_view(), transaction_ != 0 ? descriptorBytes(transaction_) : std::string());
      transaction_ = 0;
      break;
    case Kind::UseDatabase:
      // The notice carries both the new and the previous name, so database_ must not change until
      // it has been written.
      tds::putEnvChange(out, tds::kEnvDatabase, step.database, database_);
      tds::putMessage(out, message(5701, 0, QStringLiteral("Changed database context to '%1'.").arg(step.database)),
                      state_.options.serverName);
      database_ = step.database;
      state_.update(id_, [&](SessionRecord& r) { r.database = database_; });
      break;
  }
  putPending(out.data(), out.size());
  return false;
}

bool TdsSession::writeGenerated(const Reply::Step& step, bool more) {
  putPending(step.bytes.data(), step.bytes.size());
  for (std::int64_t row = 0; row < step.rows; ++row) {
    // Leaves without a DONE, and sendReply() writes the acknowledgement in its place. If the
    // ATTENTION shows up with the last row, the loop ends by itself, the DONE is written and the
    // reply counts as complete.
    if (attention_) return false;
    if (!step.generator) {
      // Encoded rows repeat in turn: with three patterns, row 7 uses pattern 1. Without a
      // generator the pattern list must hold at least one entry if there are rows to write.
      const std::string& encoded = step.pattern[static_cast<std::size_t>(row) % step.pattern.size()];
      pending_.append(encoded);
      afterWrite();
      continue;
    }
    tds::put8(pending_, tds::kRow);
    RowWriter writer(step.columns, pending_);
    step.generator(row, writer);
    // A row with too few values would shift everything after it for the client. The exception
    // passes through sendReply() and ends the session, with the message printed by run().
    if (writer.column_ != step.columns.size()) throw std::invalid_argument("a generated row misses values");
    afterWrite();
  }
  std::string out;
  tds::putDone(out, DoneToken::Done, static_cast<std::uint16_t>(tds::kDoneCount | (more ? tds::kDoneMore : 0)),
               Reply::kSelect, static_cast<std::uint64_t>(step.rows));
  putPending(out.data(), out.size());
  return !more;
}

// The final DONE, then the connection closes; a reset makes the client's next send fail rather than its next read.
void TdsSession::endSession(bool reset, bool error) {
  tds::putDone(pending_, DoneToken::Done, error ? tds::kDoneError : tds::kDoneFinal, 0, 0);
  flushPending(true);
  if (reset) {
    // A linger time of zero makes the later close() send a reset instead of an orderly end. The
    // close itself happens in closeSocket(), once the exception below has reached run().
    const linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  } else {
    interrupt();
  }
  throw ConnectionEnded{};
}

// Until the client's bytes arrive, leaving them unread.
void TdsSession::waitForClient() {
  // Polls directly because readSocket() would take the bytes out of the socket.
  pollfd fds[2] = {{fd_, POLLIN, 0}, {state_.wakeFd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) throw ConnectionEnded{};
  }
  if (fds[1].revents != 0) throw ConnectionEnded{};
}

// Sends what is ready, then waits; an ATTENTION ends the wait early.
void TdsSession::waitFor(std::chrono::milliseconds duration) {
  // The client must be able to see the tokens written before the delay while it lasts.
  flushPending(false);
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (!pollAttention()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // The remaining time was rounded down to whole milliseconds, so one is added to avoid waking
    // just short of the deadline: 500 left polls for up to 501. Longer waits go in slices of at
    // most a second, and arriving data ends a slice early so that pollAttention() can examine it.
    readSocket(static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1000)));
  }
}

}  // namespace quarlend::testing
