#include "support/tds_reply.h"

#include "support/tds_encoding.h"

#include <stdexcept>

namespace quarlend::testing {

// ---- collations ----

namespace {
Collation collation(std::uint16_t lcid, std::uint8_t flags3, std::uint8_t sortId, int codePage) {
  // Bytes: locale id (low 20 bits), then the flags ignore case, kana and width (0xD0), then the UTF-8 flag and
  // the version, then the sort id of SQL collations.
  return Collation{{static_cast<std::uint8_t>(lcid & 0xFF), static_cast<std::uint8_t>(lcid >> 8), 0xD0, flags3,
                    sortId},
                   codePage};
}
}  // namespace

Collation Collation::latin1GeneralCiAs() {
  return collation(0x0409, 0x00, 0, 1252);
}
Collation Collation::sqlLatin1GeneralCp1CiAs() {
  return collation(0x0409, 0x00, 52, 1252);
}
Collation Collation::cyrillicGeneralCiAs() {
  return collation(0x0419, 0x00, 0, 1251);
}
Collation Collation::greekCiAs() {
  return collation(0x0408, 0x00, 0, 1253);
}
Collation Collation::japaneseCiAs() {
  return collation(0x0411, 0x00, 0, 932);
}
Collation Collation::chinesePrcCiAs() {
  return collation(0x0804, 0x00, 0, 936);
}
Collation Collation::latin1General100CiAsScUtf8() {
  return collation(0x0409, 0x24, 0, 65001);  // UTF-8 flag, version 2 (the _100 collations)
}

// ---- columns ----

Column Column::notNull() const {
  Column c = *this;
  c.nullable = false;
  return c;
}

Column Column::withChunk(int bytes) const {
  Column c = *this;
  c.plpChunk = bytes;
  return c;
}

namespace sql {
namespace {
Column make(QString name, SqlType type, int length = 0, int precision = 0, int scale = 0) {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.length = length;
  c.precision = precision;
  c.scale = scale;
  return c;
}
}  // namespace

Column tinyint(QString name) { return make(std::move(name), SqlType::TinyInt); }
Column smallint(QString name) { return make(std::move(name), SqlType::SmallInt); }
Column int_(QString name) { return make(std::move(name), SqlType::Int); }
Column bigint(QString name) { return make(std::move(name), SqlType::BigInt); }
Column bit(QString name) { return make(std::move(name), SqlType::Bit); }
Column real(QString name) { return make(std::move(name), SqlType::Real); }
Column float_(QString name) { return make(std::move(name), SqlType::Float); }
Column decimal(QString name, int precision, int scale) {
  return make(std::move(name), SqlType::Decimal, 0, precision, scale);
}
Column numeric(QString name, int precision, int scale) {
  return make(std::move(name), SqlType::Numeric, 0, precision, scale);
}
Column money(QString name) { return make(std::move(name), SqlType::Money); }
Column smallmoney(QString name) { return make(std::move(name), SqlType::SmallMoney); }
Column date(QString name) { return make(std::move(name), SqlType::Date); }
Column time(QString name, int scale) { return make(std::move(name), SqlType::Time, 0, 0, scale); }
Column datetime(QString name) { return make(std::move(name), SqlType::DateTime); }
Column smalldatetime(QString name) { return make(std::move(name), SqlType::SmallDateTime); }
Column datetime2(QString name, int scale) { return make(std::move(name), SqlType::DateTime2, 0, 0, scale); }
Column datetimeoffset(QString name, int scale) {
  return make(std::move(name), SqlType::DateTimeOffset, 0, 0, scale);
}
Column char_(QString name, int length, Collation collation) {
  Column c = make(std::move(name), SqlType::Char, length);
  c.collation = collation;
  return c;
}
Column varchar(QString name, int length, Collation collation) {
  Column c = make(std::move(name), SqlType::VarChar, length);
  c.collation = collation;
  return c;
}
Column nchar(QString name, int length) { return make(std::move(name), SqlType::NChar, length); }
Column nvarchar(QString name, int length) { return make(std::move(name), SqlType::NVarChar, length); }
Column binary(QString name, int length) { return make(std::move(name), SqlType::Binary, length); }
Column varbinary(QString name, int length) { return make(std::move(name), SqlType::VarBinary, length); }
Column xml(QString name) { return make(std::move(name), SqlType::Xml, kMax); }
Column uniqueidentifier(QString name) { return make(std::move(name), SqlType::UniqueIdentifier); }
Column sqlVariant(QString name) { return make(std::move(name), SqlType::SqlVariant); }
Column udt(QString name, QString typeName, int maxBytes, QString assembly) {
  Column c = make(std::move(name), SqlType::Udt, maxBytes);
  c.udtSchema = QStringLiteral("sys");
  c.udtType = std::move(typeName);
  c.udtAssembly = std::move(assembly);
  return c;
}
Column geography(QString name) {
  return udt(std::move(name), QStringLiteral("geography"), kMax,
             QStringLiteral("Microsoft.SqlServer.Types.SqlGeography, Microsoft.SqlServer.Types, Version=11.0.0.0, "
                            "Culture=neutral, PublicKeyToken=89845dcd8080cc91"));
}
Column hierarchyid(QString name) {
  return udt(std::move(name), QStringLiteral("hierarchyid"), 892,
             QStringLiteral("Microsoft.SqlServer.Types.SqlHierarchyId, Microsoft.SqlServer.Types, Version=11.0.0.0, "
                            "Culture=neutral, PublicKeyToken=89845dcd8080cc91"));
}
Column text(QString name, Collation collation) {
  Column c = make(std::move(name), SqlType::Text);
  c.collation = collation;
  return c;
}
Column ntext(QString name) { return make(std::move(name), SqlType::NText); }
Column image(QString name) { return make(std::move(name), SqlType::Image); }
}  // namespace sql

// ---- values ----

struct Value::VariantData {
  Column base;
  Value value;
};

Value Value::variant(Column base, Value value) {
  Value v;
  v.kind_ = Kind::Variant;
  v.variant_ = std::make_shared<const VariantData>(VariantData{std::move(base), std::move(value)});
  return v;
}

const Column& Value::variantBase() const {
  return variant_->base;
}

const Value& Value::variantValue() const {
  return variant_->value;
}

// ---- generated rows ----

const Column& RowWriter::next() {
  if (column_ >= columns_.size()) throw std::invalid_argument("a generated row has more values than columns");
  return columns_[column_++];
}

RowWriter& RowWriter::null() {
  tds::putValue(out_, next(), Value());
  return *this;
}

RowWriter& RowWriter::integer(std::int64_t value) {
  const Column& c = next();
  const bool intN = c.nullable && (c.type == SqlType::Int || c.type == SqlType::BigInt);
  if (intN && c.type == SqlType::Int && value >= INT32_MIN && value <= INT32_MAX) {
    tds::put8(out_, 4);
    tds::put32(out_, static_cast<std::uint32_t>(value));
  } else if (intN && c.type == SqlType::BigInt) {
    tds::put8(out_, 8);
    tds::put64(out_, static_cast<std::uint64_t>(value));
  } else {
    tds::putValue(out_, c, Value(static_cast<long long>(value)));
  }
  return *this;
}

RowWriter& RowWriter::text(QStringView value) {
  const Column& c = next();
  if (c.type == SqlType::NVarChar && c.length != kMax && value.size() <= c.length) {
    tds::put16(out_, static_cast<std::uint16_t>(value.size() * 2));
    tds::putUtf16(out_, value);
  } else {
    tds::putValue(out_, c, Value(value.toString()));
  }
  return *this;
}

RowWriter& RowWriter::value(const Value& value) {
  tds::putValue(out_, next(), value);
  return *this;
}

// ---- replies ----

Reply::Step& Reply::add(Step::Kind kind) {
  steps_.emplace_back();
  steps_.back().kind = kind;
  return steps_.back();
}

Reply& Reply::resultSet(std::vector<Column> columns, const std::vector<Row>& rows, RowFormat format) {
  this->columns(std::move(columns));
  for (const auto& r : rows) format == RowFormat::Row ? row(r) : nbcRow(r);
  return done(static_cast<std::int64_t>(rows.size()));
}

Reply& Reply::columns(std::vector<Column> columns) {
  if (columns.empty()) throw std::invalid_argument("a result set needs at least one column");
  std::string bytes;
  tds::putColMetadata(bytes, columns);
  current_ = std::move(columns);
  return tokens(QByteArray::fromStdString(bytes));
}

Reply& Reply::row(const Row& values) {
  if (current_.empty()) throw std::invalid_argument("a row before its columns");
  std::string bytes;
  tds::putRow(bytes, current_, values, false);
  return tokens(QByteArray::fromStdString(bytes));
}

Reply& Reply::nbcRow(const Row& values) {
  if (current_.empty()) throw std::invalid_argument("a row before its columns");
  std::string bytes;
  tds::putRow(bytes, current_, values, true);
  return tokens(QByteArray::fromStdString(bytes));
}

Reply& Reply::done(std::optional<std::int64_t> rowCount, DoneToken token, std::uint16_t command) {
  Step& s = add(Step::Kind::Done);
  s.rowCount = rowCount;
  s.doneToken = token;
  s.command = command;
  return *this;
}

Reply& Reply::info(int number, QString text, int state, int severity) {
  if (severity > 10) throw std::invalid_argument("an informational message has a severity of 10 or lower");
  return message(ServerMessage{number, state, severity, std::move(text), {}, 1});
}

Reply& Reply::message(ServerMessage message) {
  add(Step::Kind::Message).message = std::move(message);
  return *this;
}

Reply& Reply::error(int number, int severity, QString text, int line, int state, QString procedure) {
  if (severity <= 10) throw std::invalid_argument("an error has a severity above 10");
  return message(ServerMessage{number, state, severity, std::move(text), std::move(procedure), line});
}

Reply& Reply::delay(std::chrono::milliseconds duration) {
  add(Step::Kind::Delay).duration = duration;
  return *this;
}

Reply& Reply::dropConnection() {
  add(Step::Kind::Drop);
  return *this;
}

Reply& Reply::endSession(bool reset) {
  add(Step::Kind::EndSession).reset = reset;
  return *this;
}

Reply& Reply::lateAttention() {
  add(Step::Kind::LateAttention);
  return *this;
}

Reply& Reply::generated(std::vector<Column> columns, std::int64_t rows, RowGenerator generator) {
  if (!generator) throw std::invalid_argument("a generated result needs a generator");
  Step& s = add(Step::Kind::Generated);
  tds::putColMetadata(s.bytes, columns);
  s.columns = std::move(columns);
  s.rows = rows;
  s.generator = std::move(generator);
  current_.clear();
  return *this;
}

Reply& Reply::repeated(std::vector<Column> columns, const std::vector<Row>& pattern, std::int64_t rows) {
  if (pattern.empty()) throw std::invalid_argument("a repeated result needs at least one row");
  Step& s = add(Step::Kind::Generated);
  tds::putColMetadata(s.bytes, columns);
  for (const auto& row : pattern) {
    std::string encoded;
    tds::putRow(encoded, columns, row, false);
    s.pattern.push_back(std::move(encoded));
  }
  s.columns = std::move(columns);
  s.rows = rows;
  current_.clear();
  return *this;
}

Reply& Reply::beginTransaction() {
  add(Step::Kind::Begin);
  return *this;
}

Reply& Reply::commitTransaction() {
  add(Step::Kind::Commit);
  return *this;
}

Reply& Reply::rollbackTransaction() {
  add(Step::Kind::Rollback);
  return *this;
}

Reply& Reply::useDatabase(QString database) {
  add(Step::Kind::UseDatabase).database = std::move(database);
  return *this;
}

Reply& Reply::routing(QString host, std::uint16_t port) {
  std::string bytes;
  tds::putRouting(bytes, host, port);
  return tokens(QByteArray::fromStdString(bytes));
}

Reply& Reply::loginAck() {
  std::string bytes;
  tds::putLoginAck(bytes, 0x74000004);
  return tokens(QByteArray::fromStdString(bytes));
}

Reply& Reply::tokens(QByteArray raw) {
  // Consecutive token bytes form one step, so a result set goes out as one copy.
  if (steps_.empty() || steps_.back().kind != Step::Kind::Tokens) add(Step::Kind::Tokens);
  steps_.back().bytes.append(raw.constData(), static_cast<std::size_t>(raw.size()));
  return *this;
}

}  // namespace quarlend::testing
