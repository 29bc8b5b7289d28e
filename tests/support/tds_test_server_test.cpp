// The TDS test server seen through a bare client written here from the protocol: plain TCP, no TLS (the client
// says it cannot encrypt), so the tests see every byte. tsql_cross_check_test.cpp covers TLS.
#include "support/tds_test_server.h"

#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quarlend::testing;
using ::testing::ElementsAre;

namespace {

const QString kUser = QStringLiteral("ann");
const QString kPassword = QStringLiteral("Pa55-word");

struct Message {
  int number = 0;
  int severity = 0;
  std::string text;
  int line = 0;
};

struct EnvChange {
  int type = 0;
  std::string newValue;
  std::string oldValue;
};

struct Done {
  int token = 0;
  int status = 0;
  std::uint64_t count = 0;
};

// What one reply message held, token by token.
struct Answer {
  std::vector<Message> messages;
  std::vector<EnvChange> envChanges;
  std::vector<Done> dones;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> packetLengths;
  bool loginAck = false;
  bool closed = false;  // the server closed the connection before the message ended

  std::vector<int> errorNumbers() const {
    std::vector<int> out;
    for (const auto& m : messages)
      if (m.severity > 10) out.push_back(m.number);
    return out;
  }
};

std::string utf8(const std::string& utf16) {
  QString s;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
    s.append(QChar(static_cast<char16_t>(static_cast<std::uint8_t>(utf16[i]) |
                                         static_cast<std::uint8_t>(utf16[i + 1]) << 8)));
  return s.toStdString();
}

void putLe(std::string& out, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void putUtf16(std::string& out, const QString& s) {
  for (QChar c : s) putLe(out, c.unicode(), 2);
}

// Reads tokens of the few kinds these tests use: int, nvarchar and float columns.
class TokenReader {
 public:
  explicit TokenReader(const std::string& data) : d_(data) {}

  void read(Answer& a) {
    while (at_ < d_.size()) {
      const int token = u8();
      switch (token) {
        case 0x81: columns(); break;
        case 0xD1: a.rows.push_back(row(false)); break;
        case 0xD2: a.rows.push_back(row(true)); break;
        case 0xAA: case 0xAB: a.messages.push_back(message()); break;
        case 0xE3: a.envChanges.push_back(envChange()); break;
        case 0xAD: a.loginAck = true; at_ += u16(); break;
        case 0xAE: while (u8() != 0xFF) at_ += u32(); break;
        case 0xFD: case 0xFE: case 0xFF: {
          Done done{token, u16(), 0};
          u16();
          done.count = u32() | std::uint64_t{u32()} << 32;
          a.dones.push_back(done);
          break;
        }
        default: ADD_FAILURE() << "unknown token " << token; return;
      }
    }
  }

 private:
  int u8() { return static_cast<std::uint8_t>(d_.at(at_++)); }
  int u16() { const int v = u8(); return v | u8() << 8; }
  std::uint32_t u32() { const std::uint32_t v = static_cast<std::uint32_t>(u16()); return v | static_cast<std::uint32_t>(u16()) << 16; }
  std::string bytes(std::size_t n) { std::string s = d_.substr(at_, n); at_ += n; return s; }

  void columns() {
    types_.clear();
    for (int n = u16(); n > 0; --n) {
      at_ += 6;  // user type, flags
      const int type = u8();
      if (type == 0x26 || type == 0x6D) u8();
      else if (type == 0xE7) at_ += 2 + 5;
      else ADD_FAILURE() << "column type " << type << " not read by this client";
      types_.push_back(type);
      at_ += 2 * static_cast<std::size_t>(u8());  // name
    }
  }

  std::vector<std::string> row(bool nullBitmap) {
    std::string bitmap = nullBitmap ? bytes((types_.size() + 7) / 8) : std::string();
    std::vector<std::string> values;
    for (std::size_t i = 0; i < types_.size(); ++i) {
      if (nullBitmap && (static_cast<std::uint8_t>(bitmap[i / 8]) >> (i % 8) & 1)) {
        values.push_back("NULL");
        continue;
      }
      const int length = types_[i] == 0xE7 ? u16() : u8();
      if (length == 0 || length == 0xFFFF) {
        values.push_back("NULL");
        continue;
      }
      const std::string raw = bytes(static_cast<std::size_t>(length));
      if (types_[i] == 0xE7) {
        values.push_back(utf8(raw));
      } else if (types_[i] == 0x6D) {
        double v = 0;
        std::memcpy(&v, raw.data(), 8);
        values.push_back(QString::number(v).toStdString());
      } else {
        std::int64_t v = 0;
        for (int b = length - 1; b >= 0; --b) v = v << 8 | static_cast<std::uint8_t>(raw[static_cast<std::size_t>(b)]);
        if (length == 4) v = static_cast<std::int32_t>(v);
        values.push_back(std::to_string(v));
      }
    }
    return values;
  }

  Message message() {
    at_ += 2;
    Message m;
    m.number = static_cast<int>(u32());
    u8();
    m.severity = u8();
    m.text = utf8(bytes(2 * static_cast<std::size_t>(u16())));
    at_ += 2 * static_cast<std::size_t>(u8());  // server
    at_ += 2 * static_cast<std::size_t>(u8());  // procedure
    m.line = static_cast<int>(u32());
    return m;
  }

  EnvChange envChange() {
    const std::size_t end = at_ + 2 + static_cast<std::size_t>(u16());
    EnvChange e;
    e.type = u8();
    const bool text = e.type <= 4;
    const std::size_t unit = text ? 2 : 1;
    e.newValue = bytes(unit * static_cast<std::size_t>(u8()));
    e.oldValue = bytes(unit * static_cast<std::size_t>(u8()));
    if (text) {
      e.newValue = utf8(e.newValue);
      e.oldValue = utf8(e.oldValue);
    }
    at_ = end;
    return e;
  }

  const std::string& d_;
  std::size_t at_ = 0;
  std::vector<int> types_;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  void send(int type, const std::string& payload, int status = 0x01) {
    std::string packet{static_cast<char>(type), static_cast<char>(status),
                       static_cast<char>((payload.size() + 8) >> 8), static_cast<char>((payload.size() + 8) & 0xFF),
                       0, 0, 1, 0};
    packet += payload;
    ASSERT_EQ(::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
  }

  // Reads one whole message; stops early when the server closes.
  Answer receive() {
    Answer a;
    std::string data;
    for (;;) {
      std::string header, body;
      if (!readExactly(header, 8)) {
        a.closed = true;
        break;
      }
      const int length = static_cast<std::uint8_t>(header[2]) << 8 | static_cast<std::uint8_t>(header[3]);
      a.packetLengths.push_back(length);
      if (!readExactly(body, static_cast<std::size_t>(length) - 8)) {
        a.closed = true;
        break;
      }
      data += body;
      if ((header[1] & 0x01) != 0) break;
    }
    if (!a.closed) TokenReader(data).read(a);
    return a;
  }

  bool closedByServer() {
    std::string byte;
    return !readExactly(byte, 1);
  }

  // PRELOGIN saying "no encryption here"; returns the server's ENCRYPTION answer.
  int preLogin(int encryption = 0x02) {
    std::string p{0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00, 0x01, static_cast<char>(0xFF)};
    p += std::string{0x0F, 0x00, 0x07, static_cast<char>(0xD0), 0x00, 0x00, static_cast<char>(encryption)};
    send(0x12, p);
    std::string header, body;
    if (!readExactly(header, 8)) return -1;
    const int length = static_cast<std::uint8_t>(header[2]) << 8 | static_cast<std::uint8_t>(header[3]);
    if (!readExactly(body, static_cast<std::size_t>(length) - 8)) return -1;
    for (std::size_t at = 0; at + 5 <= body.size() && body[at] != static_cast<char>(0xFF); at += 5) {
      const std::size_t offset = static_cast<std::uint8_t>(body[at + 1]) << 8 | static_cast<std::uint8_t>(body[at + 2]);
      if (body[at] == 0x01) return static_cast<std::uint8_t>(body.at(offset));
    }
    return -1;
  }

  Answer login(const QString& user, const QString& password, const QString& database, int packetSize = 4096) {
    EXPECT_EQ(preLogin(), 0x02);
    std::string fixed;
    putLe(fixed, 0, 4);  // length, set below
    putLe(fixed, 0x74000004, 4);
    putLe(fixed, static_cast<std::uint64_t>(packetSize), 4);
    fixed += std::string(12, '\0');  // program version, process id, connection id
    fixed += std::string{static_cast<char>(0xE0), 0x03, 0x00, 0x00};
    fixed += std::string(8, '\0');  // time zone, lcid
    std::string data;
    std::string password16;
    putUtf16(password16, password);
    for (char& c : password16) {
      const auto b = static_cast<std::uint8_t>(c);
      c = static_cast<char>(static_cast<std::uint8_t>((b << 4 | b >> 4) ^ 0xA5));
    }
    std::string offsets;
    const std::size_t base = 94;
    auto field = [&](const std::string& utf16, std::size_t chars) {
      putLe(offsets, base + data.size(), 2);
      putLe(offsets, chars, 2);
      data += utf16;
    };
    auto text = [&](const QString& s) {
      std::string u;
      putUtf16(u, s);
      field(u, static_cast<std::size_t>(s.size()));
    };
    text("host");
    text(user);
    field(password16, static_cast<std::size_t>(password.size()));
    text("raw client");
    text("127.0.0.1");
    text({});  // extension
    text("raw");
    text({});  // language
    text(database);
    offsets += std::string(6, '\0');  // client id
    text({});  // SSPI
    text({});  // attach file
    text({});  // change password
    putLe(offsets, 0, 4);
    std::string login = fixed + offsets + data;
    const std::size_t length = login.size();
    for (int i = 0; i < 4; ++i) login[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    send(0x10, login);
    return receive();
  }

  void batch(const QString& text, std::uint64_t descriptor = 0, int status = 0x01) {
    std::string p = headers(descriptor);
    putUtf16(p, text);
    send(0x01, p, status);
  }

  // TM_BEGIN_XACT (5), TM_COMMIT_XACT (7), TM_ROLLBACK_XACT (8)
  void transaction(int request, std::uint64_t descriptor) {
    std::string p = headers(descriptor);
    putLe(p, static_cast<std::uint64_t>(request), 2);
    if (request == 5) p += '\0';  // isolation level
    p += '\0';                    // no name
    if (request != 5) p += '\0';  // no new transaction
    send(0x0E, p);
  }

  void attention() { send(0x06, {}); }

 private:
  static std::string headers(std::uint64_t descriptor) {
    std::string p;
    putLe(p, 22, 4);
    putLe(p, 18, 4);
    putLe(p, 2, 2);
    putLe(p, descriptor, 8);
    putLe(p, 1, 4);
    return p;
  }

  bool readExactly(std::string& out, std::size_t n) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) return false;  // a guard against a hang, not a measure
      const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

std::uint64_t descriptorOf(const EnvChange& e) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(e.newValue.at(static_cast<std::size_t>(i)));
  return v;
}

class TdsTestServerTest : public ::testing::Test {
 protected:
  TdsTestServerTest() : server_(options()) {}

  static TdsTestServerOptions options() {
    TdsTestServerOptions o;
    o.databases = {"master", "sales", "hr"};
    o.logins = {{kUser, kPassword, "sales"}};
    return o;
  }

  std::unique_ptr<RawClient> loggedIn(const QString& database = {}) {
    auto client = std::make_unique<RawClient>(server_.port());
    EXPECT_TRUE(client->login(kUser, kPassword, database).loginAck);
    return client;
  }

  TdsTestServer server_;
};

struct LoginCase {
  const char* name;
  QString user, password, database;
  std::vector<int> errors;
  std::string sessionDatabase;  // after a good login
};

class LoginTest : public TdsTestServerTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, AcceptsOrRefusesAsSqlServerDoes) {
  const auto& c = GetParam();
  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());

  const Answer a = client.login(c.user, c.password, c.database);

  EXPECT_EQ(a.errorNumbers(), c.errors);
  EXPECT_EQ(a.loginAck, c.errors.empty());
  if (c.errors.empty()) {
    ASSERT_FALSE(a.envChanges.empty());
    EXPECT_EQ(a.envChanges.front().type, 1);
    EXPECT_EQ(a.envChanges.front().newValue, c.sessionDatabase);
  } else {
    EXPECT_EQ(a.messages.back().text, "Login failed for user '" + c.user.toStdString() + "'.");
    EXPECT_TRUE(client.closedByServer());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Logins, LoginTest,
    ::testing::Values(LoginCase{"Good", kUser, kPassword, "hr", {}, "hr"},
                      LoginCase{"DefaultDatabase", kUser, kPassword, "", {}, "sales"},
                      LoginCase{"UserInOtherCase", "ANN", kPassword, "HR", {}, "hr"},
                      LoginCase{"WrongPassword", kUser, "pa55-word", "hr", {18456}, ""},
                      LoginCase{"UnknownUser", "bob", kPassword, "hr", {18456}, ""},
                      LoginCase{"UnknownDatabase", kUser, kPassword, "payroll", {4060, 18456}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TdsTestServerTest, HonoursThePacketSizeTheClientAsks) {
  RawClient client(server_.port());
  const Answer login = client.login(kUser, kPassword, {}, 512);
  const auto size = std::find_if(login.envChanges.begin(), login.envChanges.end(),
                                 [](const EnvChange& e) { return e.type == 4; });
  ASSERT_NE(size, login.envChanges.end());
  EXPECT_EQ(size->newValue, "512");
  server_.onBatch("SELECT many", Reply().generated({sql::int_("n")}, 1000, [](std::int64_t row, RowWriter& out) {
    out.integer(row);
  }));

  client.batch("SELECT many");
  const Answer a = client.receive();

  ASSERT_EQ(a.rows.size(), 1000u);
  EXPECT_EQ(a.rows.back(), std::vector<std::string>{"999"});
  EXPECT_GT(a.packetLengths.size(), 10u);
  for (std::size_t i = 0; i + 1 < a.packetLengths.size(); ++i) EXPECT_EQ(a.packetLengths[i], 512);
}

TEST_F(TdsTestServerTest, MarksEveryDoneButTheLastWithMoreAndErrorsWithError) {
  server_.onBatch("two statements", Reply()
                                        .resultSet({sql::int_("a")}, {{1}, {2}})
                                        .info(0, "between")
                                        .error(547, 16, "The INSERT statement conflicted.", 3)
                                        .done(0, DoneToken::Done, 0xC3)
                                        .resultSet({sql::nvarchar("b", 10)}, {{"x"}}, Reply::RowFormat::NullBitmap));
  auto client = loggedIn();

  client->batch("  two statements\n");
  const Answer a = client->receive();

  ASSERT_EQ(a.dones.size(), 3u);
  EXPECT_EQ(a.dones[0].status, 0x11);  // MORE, COUNT
  EXPECT_EQ(a.dones[0].count, 2u);
  EXPECT_EQ(a.dones[1].status, 0x13);  // MORE, ERROR, COUNT
  EXPECT_EQ(a.dones[2].status, 0x10);  // the last: COUNT only
  EXPECT_EQ(a.rows, (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"x"}}));
  ASSERT_EQ(a.messages.size(), 2u);
  EXPECT_EQ(a.messages[1].number, 547);
  EXPECT_EQ(a.messages[1].line, 3);
}

TEST_F(TdsTestServerTest, AnswersAnUnknownBatchWithAnErrorAndEndsItWithDoneError) {
  auto client = loggedIn();

  client->batch("SELECT nothing scripted");
  const Answer a = client->receive();

  EXPECT_EQ(a.errorNumbers(), std::vector<int>{50000});
  ASSERT_EQ(a.dones.size(), 1u);
  EXPECT_EQ(a.dones[0].status, 0x02);
}

TEST_F(TdsTestServerTest, HandlerSeesTheSessionDatabaseAfterUse) {
  server_.onBatch([](const BatchContext& c) -> std::optional<Reply> {
    if (c.text != "SELECT DB_NAME()") return std::nullopt;
    return Reply().resultSet({sql::nvarchar({}, 128)}, {{c.database}});
  });
  auto client = loggedIn("hr");

  client->batch("USE [sales]");
  const Answer use = client->receive();
  client->batch("USE nowhere");
  const Answer unknown = client->receive();
  client->batch("SELECT DB_NAME()");
  const Answer name = client->receive();

  ASSERT_EQ(use.envChanges.size(), 1u);
  EXPECT_EQ(use.envChanges[0].newValue, "sales");
  EXPECT_EQ(use.envChanges[0].oldValue, "hr");
  EXPECT_EQ(use.messages.at(0).number, 5701);
  EXPECT_EQ(unknown.errorNumbers(), std::vector<int>{911});
  EXPECT_EQ(name.rows, (std::vector<std::vector<std::string>>{{"sales"}}));
}

TEST_F(TdsTestServerTest, AttentionEndsADelayAndIsAcknowledged) {
  server_.onBatch("slow", Reply().resultSet({sql::int_("a")}, {{1}}).delay(std::chrono::minutes(10)).info(0, "late"));
  auto client = loggedIn();

  client->batch("slow");
  client->attention();
  const Answer a = client->receive();
  client->batch("SET NOCOUNT ON");
  const Answer next = client->receive();

  EXPECT_EQ(a.rows.size(), 1u);
  ASSERT_EQ(a.dones.size(), 2u);
  EXPECT_EQ(a.dones[0].status, 0x11);
  EXPECT_EQ(a.dones[1].status, 0x20);  // DONE_ATTN
  EXPECT_TRUE(a.messages.empty());
  EXPECT_EQ(next.dones.size(), 1u);
  EXPECT_TRUE(next.errorNumbers().empty());
  const auto requests = server_.sessions().front().requests;
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].kind, RequestKind::Batch);
  EXPECT_EQ(requests[1].kind, RequestKind::Attention);
  EXPECT_EQ(requests[2].text, "SET NOCOUNT ON");
}

TEST_F(TdsTestServerTest, AttentionStopsAGeneratedResult) {
  const std::int64_t total = 100'000'000;
  server_.onBatch("huge", Reply().generated({sql::bigint("n")}, total, [](std::int64_t row, RowWriter& out) {
    out.integer(row);
  }));
  auto client = loggedIn();

  client->batch("huge");
  client->attention();
  const Answer a = client->receive();

  EXPECT_LT(static_cast<std::int64_t>(a.rows.size()), total);
  ASSERT_FALSE(a.dones.empty());
  EXPECT_EQ(a.dones.back().status, 0x20);
}

TEST_F(TdsTestServerTest, AttentionAfterTheReplyIsStillAcknowledged) {
  auto client = loggedIn();
  client->batch("SET ANSI_NULLS ON");
  client->receive();

  client->attention();
  const Answer a = client->receive();

  ASSERT_EQ(a.dones.size(), 1u);
  EXPECT_EQ(a.dones[0].status, 0x20);
}

TEST_F(TdsTestServerTest, DropsTheConnectionInTheMiddleOfAResult) {
  server_.onBatch("broken", Reply().columns({sql::int_("a")}).row({1}).row({2}).dropConnection());
  auto client = loggedIn();
  ASSERT_EQ(server_.openSessions(), 1);

  client->batch("broken");
  const Answer a = client->receive();

  EXPECT_TRUE(a.closed);
  EXPECT_TRUE(server_.waitForOpenSessions(0, std::chrono::seconds(10)));
}

TEST_F(TdsTestServerTest, GeneratesManyRowsInOrder) {
  const std::int64_t total = 50'000;
  server_.onBatch("rows", Reply().generated({sql::int_("id"), sql::nvarchar("name", 20), sql::float_("x")}, total,
                                            [](std::int64_t row, RowWriter& out) {
                                              out.integer(row + 1).text(u"name").value(row % 2 ? Value() : Value(0.5));
                                            }));
  auto client = loggedIn();

  client->batch("rows");
  const Answer a = client->receive();

  ASSERT_EQ(static_cast<std::int64_t>(a.rows.size()), total);
  EXPECT_EQ(a.rows.front(), (std::vector<std::string>{"1", "name", "0.5"}));
  EXPECT_EQ(a.rows.back(), (std::vector<std::string>{"50000", "name", "NULL"}));
  ASSERT_EQ(a.dones.size(), 1u);
  EXPECT_EQ(a.dones[0].status, 0x10);
  EXPECT_EQ(a.dones[0].count, static_cast<std::uint64_t>(total));
}

TEST_F(TdsTestServerTest, TransactionRequestsCarryTheirDescriptor) {
  auto client = loggedIn();

  client->transaction(5, 0);
  const Answer begin = client->receive();
  ASSERT_EQ(begin.envChanges.size(), 1u);
  EXPECT_EQ(begin.envChanges[0].type, 8);
  const std::uint64_t descriptor = descriptorOf(begin.envChanges[0]);
  EXPECT_NE(descriptor, 0u);

  client->batch("SET XACT_ABORT ON", 0);
  const Answer without = client->receive();
  client->batch("SET XACT_ABORT ON", descriptor);
  const Answer with = client->receive();
  client->transaction(7, descriptor);
  const Answer commit = client->receive();
  client->transaction(7, 0);
  const Answer again = client->receive();

  EXPECT_EQ(without.errorNumbers(), std::vector<int>{3989});
  EXPECT_TRUE(with.errorNumbers().empty());
  ASSERT_EQ(commit.envChanges.size(), 1u);
  EXPECT_EQ(commit.envChanges[0].type, 9);
  EXPECT_EQ(commit.envChanges[0].newValue, "");
  EXPECT_EQ(commit.envChanges[0].oldValue.size(), 8u);
  EXPECT_EQ(again.errorNumbers(), std::vector<int>{3902});
  EXPECT_EQ(server_.sessions().front().descriptorMismatches, 1);
}

TEST_F(TdsTestServerTest, ServerEndsTheTransactionOnAnError) {
  server_.onBatch("doomed", Reply()
                                .error(3998, 16, "Uncommittable transaction is detected at the end of the batch.")
                                .rollbackTransaction());
  auto client = loggedIn();
  client->transaction(5, 0);
  const std::uint64_t descriptor = descriptorOf(client->receive().envChanges.at(0));

  client->batch("doomed", descriptor);
  const Answer doomed = client->receive();
  client->batch("SET NOCOUNT ON", 0);
  const Answer after = client->receive();
  client->transaction(8, 0);
  const Answer rollback = client->receive();

  ASSERT_EQ(doomed.envChanges.size(), 1u);
  EXPECT_EQ(doomed.envChanges[0].type, 10);
  EXPECT_EQ(doomed.errorNumbers(), std::vector<int>{3998});
  EXPECT_TRUE(after.errorNumbers().empty());
  EXPECT_EQ(rollback.errorNumbers(), std::vector<int>{3903});
}

TEST_F(TdsTestServerTest, ScriptedCommitFailureReplacesTheDefault) {
  server_.onTransaction(RequestKind::CommitTransaction,
                        Reply().error(1205, 13, "Transaction was deadlocked.").rollbackTransaction());
  auto client = loggedIn();
  client->transaction(5, 0);
  const std::uint64_t descriptor = descriptorOf(client->receive().envChanges.at(0));

  client->transaction(7, descriptor);
  const Answer commit = client->receive();

  EXPECT_EQ(commit.errorNumbers(), std::vector<int>{1205});
  ASSERT_EQ(commit.envChanges.size(), 1u);
  EXPECT_EQ(commit.envChanges[0].type, 10);
}

TEST_F(TdsTestServerTest, ResetConnectionIsAcknowledgedFirst) {
  auto client = loggedIn("hr");
  client->batch("USE sales");
  client->receive();

  client->batch("SET NOCOUNT ON", 0, 0x01 | 0x08);
  const Answer a = client->receive();

  ASSERT_FALSE(a.envChanges.empty());
  EXPECT_EQ(a.envChanges[0].type, 18);
  EXPECT_EQ(server_.sessions().front().database, "hr");
  EXPECT_TRUE(server_.sessions().front().requests.back().resetConnection);
}

TEST_F(TdsTestServerTest, CountsOpenSessionsAndThePeak) {
  {
    auto a = loggedIn();
    auto b = loggedIn();
    auto c = loggedIn();
    EXPECT_EQ(server_.openSessions(), 3);
  }
  EXPECT_TRUE(server_.waitForOpenSessions(0, std::chrono::seconds(10)));
  auto d = loggedIn();

  EXPECT_EQ(server_.peakSessions(), 3);
  EXPECT_EQ(server_.totalSessions(), 4);
  server_.closeAllSessions();
  EXPECT_TRUE(d->closedByServer());
  EXPECT_TRUE(server_.waitForOpenSessions(0, std::chrono::seconds(10)));
}

TEST_F(TdsTestServerTest, SecondListenerServesTheSameDatabases) {
  const auto port = server_.addListener();
  RawClient client(port);

  EXPECT_TRUE(client.login(kUser, kPassword, "hr").loginAck);
  EXPECT_EQ(server_.sessions().front().listener, 1);
}

TEST_F(TdsTestServerTest, LoginHookAnswersInsteadOfTheSqlLoginCheck) {
  server_.setLoginHook([](const LoginRequest& login) -> std::optional<Reply> {
    if (login.applicationName != "raw client") return std::nullopt;
    return Reply().error(18456, 14, "Login failed for user '" + login.user + "'.");
  });
  RawClient client(server_.port());

  const Answer a = client.login(kUser, kPassword, "hr");

  EXPECT_EQ(a.errorNumbers(), std::vector<int>{18456});
  EXPECT_FALSE(a.loginAck);
  EXPECT_TRUE(client.closedByServer());
}

TEST(TdsTestServerEncryption, RequiredEncryptionTurnsAwayAClientWithoutTls) {
  TdsTestServerOptions options;
  options.encryption = ServerEncryption::Required;
  TdsTestServer server(options);
  RawClient client(server.port());

  EXPECT_EQ(client.preLogin(0x02), 0x03);  // ENCRYPT_REQ
  EXPECT_TRUE(client.closedByServer());
}

TEST(TdsTestServerEncryption, ServerWithoutTlsSaysSo) {
  TdsTestServerOptions options;
  options.encryption = ServerEncryption::NotSupported;
  TdsTestServer server(options);
  RawClient client(server.port());

  EXPECT_EQ(client.preLogin(0x01), 0x02);  // ENCRYPT_NOT_SUP to a client that asked for ENCRYPT_ON
}

TEST(TdsReply, RefusesValuesThatDoNotFitTheirColumn) {
  const std::vector<std::pair<Column, Value>> cases = {
      {sql::tinyint("a"), 256},
      {sql::int_("a").notNull(), Value()},
      {sql::decimal("a", 5, 2), "1234.5"},
      {sql::decimal("a", 5, 2), "1.234"},
      {sql::varchar("a", 3), "abcd"},
      {sql::nvarchar("a", 2), "abc"},
      {sql::varchar("a", 10, Collation::cyrillicGeneralCiAs()), QString::fromUtf8("日本")},
      {sql::datetime2("a", 2), "2024-01-01 00:00:00.123"},
      {sql::date("a"), "2024-13-01"},
      {sql::uniqueidentifier("a"), "not-a-guid"},
  };
  for (const auto& [column, value] : cases) {
    EXPECT_THROW(Reply().columns({column}).row({value}), std::invalid_argument) << column.name.toStdString();
  }
  EXPECT_THROW(Reply().columns({sql::int_("a"), sql::int_("b")}).row({1}), std::invalid_argument);
}

}  // namespace
