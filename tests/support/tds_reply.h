// What the TDS test server answers to a request: result sets, messages, errors, row counts, delays and faults.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarlend::testing {

// A collation as TDS carries it: locale id and flags in four bytes, a sort id, and the code page of its text.
struct Collation {
  std::array<std::uint8_t, 5> bytes{};
  int codePage = 1252;  // 65001 for the UTF-8 collations
  bool operator==(const Collation&) const = default;

  static Collation latin1GeneralCiAs();
  static Collation sqlLatin1GeneralCp1CiAs();
  static Collation cyrillicGeneralCiAs();  // code page 1251
  static Collation greekCiAs();            // 1253
  static Collation japaneseCiAs();         // 932
  static Collation chinesePrcCiAs();       // 936
  static Collation latin1General100CiAsScUtf8();
};

enum class SqlType : std::uint8_t {
  TinyInt, SmallInt, Int, BigInt, Bit, Real, Float, Decimal, Numeric, Money, SmallMoney,
  Date, Time, DateTime, SmallDateTime, DateTime2, DateTimeOffset,
  Char, VarChar, NChar, NVarChar, Binary, VarBinary, Xml, UniqueIdentifier, SqlVariant, Udt,
  Text, NText, Image,
};

inline constexpr int kMax = -1;  // the length of varchar(max), nvarchar(max), varbinary(max)

struct Column {
  QString name;
  SqlType type = SqlType::Int;
  int length = 0;     // characters of char types, bytes of binary types and UDTs; kMax for the (max) forms
  int precision = 0;  // decimal, numeric
  int scale = 0;      // decimal, numeric; fractional second digits of time, datetime2, datetimeoffset
  Collation collation = Collation::latin1GeneralCiAs();
  bool nullable = true;  // false sends the integer, bit, real, money and datetime types in their fixed form
  int plpChunk = 4000;   // bytes per chunk of a (max), xml or UDT value
  QString udtDatabase, udtSchema, udtType, udtAssembly;
  QString tableName = QStringLiteral("t");  // text, ntext, image

  Column notNull() const;
  Column withChunk(int bytes) const;
};

// Column factories named after the SQL types.
namespace sql {
Column tinyint(QString name);
Column smallint(QString name);
Column int_(QString name);
Column bigint(QString name);
Column bit(QString name);
Column real(QString name);
Column float_(QString name);
Column decimal(QString name, int precision, int scale);
Column numeric(QString name, int precision, int scale);
Column money(QString name);
Column smallmoney(QString name);
Column date(QString name);
Column time(QString name, int scale = 7);
Column datetime(QString name);
Column smalldatetime(QString name);
Column datetime2(QString name, int scale = 7);
Column datetimeoffset(QString name, int scale = 7);
Column char_(QString name, int length, Collation collation = Collation::latin1GeneralCiAs());
Column varchar(QString name, int length, Collation collation = Collation::latin1GeneralCiAs());
Column nchar(QString name, int length);
Column nvarchar(QString name, int length);
Column binary(QString name, int length);
Column varbinary(QString name, int length);
Column xml(QString name);
Column uniqueidentifier(QString name);
Column sqlVariant(QString name);
Column udt(QString name, QString typeName, int maxBytes, QString assembly);
Column geography(QString name);
Column hierarchyid(QString name);
Column text(QString name, Collation collation = Collation::latin1GeneralCiAs());
Column ntext(QString name);
Column image(QString name);
}  // namespace sql

// One value of a row. Numbers, dates, times and unique identifiers may be given as text in their SQL form
// ("12.50", "2024-02-29 13:45:00.5", "2024-02-29 13:45:00 +02:00", "6f9619ff-8b86-d011-b42d-00c04fc964ff");
// char and varchar text is encoded with the column's collation; bytes go out as they are.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Integer, Real, Text, Bytes, Variant };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : kind_(Kind::Integer), integer_(v) {}
  Value(long v) : kind_(Kind::Integer), integer_(v) {}
  Value(long long v) : kind_(Kind::Integer), integer_(v) {}
  Value(bool v) : kind_(Kind::Integer), integer_(v ? 1 : 0) {}
  Value(double v) : kind_(Kind::Real), real_(v) {}
  Value(const char* text) : kind_(Kind::Text), text_(QString::fromUtf8(text)) {}
  Value(QString text) : kind_(Kind::Text), text_(std::move(text)) {}
  Value(QByteArray bytes) : kind_(Kind::Bytes), bytes_(std::move(bytes)) {}

  // A sql_variant value: base is the type the value has inside the variant.
  static Value variant(Column base, Value value);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const QString& text() const { return text_; }
  const QByteArray& bytes() const { return bytes_; }
  const Column& variantBase() const;
  const Value& variantValue() const;

 private:
  struct VariantData;
  Kind kind_ = Kind::Null;
  std::int64_t integer_ = 0;
  double real_ = 0;
  QString text_;
  QByteArray bytes_;
  std::shared_ptr<const VariantData> variant_;
};

using Row = std::vector<Value>;

// An error or an informational message; severity is TDS's "class" (10 or lower is informational).
struct ServerMessage {
  int number = 0;
  int state = 1;
  int severity = 0;
  QString text;
  QString procedure;
  int line = 1;
};

enum class DoneToken : std::uint8_t { Done = 0xFD, DoneProc = 0xFE, DoneInProc = 0xFF };

// Writes the values of one generated row, one column after the other, straight into the outgoing packets.
class RowWriter {
 public:
  RowWriter& null();
  RowWriter& integer(std::int64_t value);
  RowWriter& text(QStringView value);
  RowWriter& value(const Value& value);

 private:
  friend class TdsSession;
  RowWriter(const std::vector<Column>& columns, std::string& out) : columns_(columns), out_(out) {}
  const Column& next();
  const std::vector<Column>& columns_;
  std::string& out_;
  std::size_t column_ = 0;
};

// Runs on the session's thread, and on several at once when several sessions ask for the same reply.
using RowGenerator = std::function<void(std::int64_t row, RowWriter& out)>;

class Reply {
 public:
  enum class RowFormat : std::uint8_t { Row, NullBitmap };
  // The statement kinds a DONE names (CurCmd); clients count rows affected only for the changing ones.
  static constexpr std::uint16_t kSelect = 0xC1;
  static constexpr std::uint16_t kInsert = 0xC3;
  static constexpr std::uint16_t kDelete = 0xC4;
  static constexpr std::uint16_t kUpdate = 0xC5;

  // Column metadata, the rows and a DONE with the row count, as a SELECT answers.
  Reply& resultSet(std::vector<Column> columns, const std::vector<Row>& rows, RowFormat format = RowFormat::Row);
  Reply& columns(std::vector<Column> columns);
  Reply& row(const Row& values);     // ROW token
  Reply& nbcRow(const Row& values);  // NBCROW token with its null bitmap
  // DONE (or DONEPROC, DONEINPROC), with DONE_COUNT when a row count is given. The server adds DONE_MORE
  // to every DONE but the last, and a final DONE when the reply does not end with one.
  Reply& done(std::optional<std::int64_t> rowCount = std::nullopt, DoneToken token = DoneToken::Done,
              std::uint16_t command = kSelect);
  Reply& rowsAffected(std::int64_t count, std::uint16_t command = kUpdate) {
    return done(count, DoneToken::Done, command);
  }
  Reply& info(int number, QString text, int state = 1, int severity = 0);
  Reply& message(ServerMessage message);  // ERROR when its severity is above 10, else INFO
  Reply& error(int number, int severity, QString text, int line = 1, int state = 1, QString procedure = {});
  // Holds the reply back; an ATTENTION from the client ends the wait and the reply.
  Reply& delay(std::chrono::milliseconds duration);
  // Sends what is written so far and closes the connection without a word.
  Reply& dropConnection();
  // Ends the reply, then the session, as a server does after an error of severity 20 or more. With `reset`
  // the connection goes with a TCP reset, so that the client's next send fails.
  Reply& endSession(bool reset = false);
  // Holds the reply back until the client sends something (its ATTENTION) and goes on without reading it: the
  // reply ends before the server sees the attention, which is then acknowledged in a message of its own.
  Reply& lateAttention();
  // Column metadata, rows from the generator written straight into packets, and a DONE with the count.
  Reply& generated(std::vector<Column> columns, std::int64_t rows, RowGenerator generator);
  // Column metadata, `rows` rows that go through `pattern` again and again (each encoded once), and a DONE with
  // the count: a large result at the speed of copying bytes, for benchmarks.
  Reply& repeated(std::vector<Column> columns, const std::vector<Row>& pattern, std::int64_t rows);
  // ENVCHANGE of the session's transaction; rollbackTransaction inside a batch reply is the server ending
  // the transaction on its own, as after an error that dooms it.
  Reply& beginTransaction();
  Reply& commitTransaction();
  Reply& rollbackTransaction();
  Reply& useDatabase(QString database);  // ENVCHANGE database and message 5701
  // ENVCHANGE routing: the client is to reconnect to host and port (an Azure SQL gateway's answer to a login).
  Reply& routing(QString host, std::uint16_t port);
  Reply& loginAck();  // LOGINACK of TDS 7.4, SQL Server 16.0.1000
  Reply& tokens(QByteArray raw);          // token bytes sent as they are

  struct Step {
    enum class Kind : std::uint8_t {
      Tokens, Message, Done, Delay, Drop, EndSession, LateAttention, Generated, Begin, Commit, Rollback,
      UseDatabase,
    };
    Kind kind = Kind::Tokens;
    std::string bytes;  // Tokens: encoded tokens
    ServerMessage message;
    DoneToken doneToken = DoneToken::Done;
    std::optional<std::int64_t> rowCount;
    std::uint16_t command = 0;
    std::chrono::milliseconds duration{0};
    std::vector<Column> columns;  // Generated
    std::int64_t rows = 0;
    RowGenerator generator;
    std::vector<std::string> pattern;  // Generated without a generator: encoded rows, repeated
    QString database;
    bool reset = false;  // EndSession
  };
  const std::vector<Step>& steps() const { return steps_; }

 private:
  Step& add(Step::Kind kind);
  std::vector<Step> steps_;
  std::vector<Column> current_;  // the columns that rows are checked and encoded against
};

}  // namespace quarlend::testing
