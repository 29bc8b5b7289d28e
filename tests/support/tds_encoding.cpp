#include "support/tds_encoding.h"

#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

namespace quarlend::testing::tds {

namespace {

using std::invalid_argument;

enum TypeCode : std::uint8_t {
  kImage = 0x22, kText = 0x23, kGuid = 0x24, kIntN = 0x26, kDateN = 0x28, kTimeN = 0x29, kDateTime2N = 0x2A,
  kDateTimeOffsetN = 0x2B, kInt1 = 0x30, kBit = 0x32, kInt2 = 0x34, kInt4 = 0x38, kDateTim4 = 0x3A, kFlt4 = 0x3B,
  kMoney = 0x3C, kDateTime = 0x3D, kFlt8 = 0x3E, kSsVariant = 0x62, kNText = 0x63, kBitN = 0x68, kDecimalN = 0x6A,
  kNumericN = 0x6C, kFltN = 0x6D, kMoneyN = 0x6E, kDateTimN = 0x6F, kMoney4 = 0x7A, kInt8 = 0x7F,
  kBigVarBinary = 0xA5, kBigVarChar = 0xA7, kBigBinary = 0xAD, kBigChar = 0xAF, kNVarChar = 0xE7, kNChar = 0xEF,
  kUdt = 0xF0, kXml = 0xF1,
};

constexpr std::uint64_t kPlpNull = ~std::uint64_t{0};

[[noreturn]] void fail(const Column& column, const QString& what) {
  throw invalid_argument(QStringLiteral("column %1: %2").arg(column.name, what).toStdString());
}

bool isMax(const Column& c) {
  return c.length == kMax;
}

bool isPlp(const Column& c) {
  switch (c.type) {
    case SqlType::VarChar:
    case SqlType::NVarChar:
    case SqlType::VarBinary:
      return isMax(c);
    case SqlType::Xml:
    case SqlType::Udt:
      return true;
    default:
      return false;
  }
}

bool isFixed(const Column& c) {
  if (c.nullable) return false;
  switch (c.type) {
    case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt: case SqlType::Bit:
    case SqlType::Real: case SqlType::Float: case SqlType::Money: case SqlType::SmallMoney:
    case SqlType::DateTime: case SqlType::SmallDateTime:
      return true;
    default:
      return false;
  }
}

bool isUShortLength(const Column& c) {
  switch (c.type) {
    case SqlType::Char: case SqlType::VarChar: case SqlType::NChar: case SqlType::NVarChar:
    case SqlType::Binary: case SqlType::VarBinary:
      return !isMax(c);
    default:
      return false;
  }
}

bool isLongLength(const Column& c) {
  return c.type == SqlType::Text || c.type == SqlType::NText || c.type == SqlType::Image;
}

int fixedSize(SqlType type) {
  switch (type) {
    case SqlType::TinyInt: case SqlType::Bit: return 1;
    case SqlType::SmallInt: return 2;
    case SqlType::Int: case SqlType::Real: case SqlType::SmallMoney: case SqlType::SmallDateTime: return 4;
    default: return 8;
  }
}

std::uint8_t fixedCode(SqlType type) {
  switch (type) {
    case SqlType::TinyInt: return kInt1;
    case SqlType::SmallInt: return kInt2;
    case SqlType::Int: return kInt4;
    case SqlType::BigInt: return kInt8;
    case SqlType::Bit: return kBit;
    case SqlType::Real: return kFlt4;
    case SqlType::Float: return kFlt8;
    case SqlType::Money: return kMoney;
    case SqlType::SmallMoney: return kMoney4;
    case SqlType::DateTime: return kDateTime;
    default: return kDateTim4;
  }
}

std::uint8_t nullableCode(SqlType type) {
  switch (type) {
    case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt: return kIntN;
    case SqlType::Bit: return kBitN;
    case SqlType::Real: case SqlType::Float: return kFltN;
    case SqlType::Money: case SqlType::SmallMoney: return kMoneyN;
    default: return kDateTimN;
  }
}

int decimalSize(int precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

int timeSize(int scale) {
  return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

// Maximum bytes of a char or binary column as TDS states it.
int byteLength(const Column& c) {
  if (isMax(c)) return 0xFFFF;
  return c.type == SqlType::NChar || c.type == SqlType::NVarChar ? c.length * 2 : c.length;
}

void putBytes(std::string& out, std::string_view bytes) {
  out.append(bytes.data(), bytes.size());
}

void putLe(std::string& out, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putCollation(std::string& out, const Collation& collation) {
  for (auto b : collation.bytes) put8(out, b);
}

// ---- values to numbers ----

std::int64_t toInteger(const Column& c, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Integer: return v.integer();
    case Value::Kind::Real: return static_cast<std::int64_t>(v.real());
    case Value::Kind::Text: {
      bool ok = false;
      const auto n = v.text().trimmed().toLongLong(&ok);
      if (!ok) fail(c, "not an integer: " + v.text());
      return n;
    }
    default: fail(c, QStringLiteral("needs an integer")); return 0;
  }
}

double toReal(const Column& c, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Integer: return static_cast<double>(v.integer());
    case Value::Kind::Real: return v.real();
    case Value::Kind::Text: {
      bool ok = false;
      const auto d = v.text().trimmed().toDouble(&ok);
      if (!ok) fail(c, "not a number: " + v.text());
      return d;
    }
    default: fail(c, QStringLiteral("needs a number")); return 0;
  }
}

QString numberText(const Column& c, const Value& v, int scale) {
  switch (v.kind()) {
    case Value::Kind::Integer: return QString::number(v.integer());
    case Value::Kind::Real: return QString::number(v.real(), 'f', scale);
    case Value::Kind::Text: return v.text().trimmed();
    default: fail(c, QStringLiteral("needs a number")); return {};
  }
}

// The decimal text as an unsigned integer of `scale` fractional digits, and its sign.
struct Scaled {
  unsigned __int128 magnitude = 0;
  bool negative = false;
  int digits = 0;  // significant digits
};

Scaled scaleDecimal(const Column& c, const QString& text, int scale) {
  static const QRegularExpression form(QStringLiteral("^([+-]?)(\\d*)(?:\\.(\\d*))?$"));
  const auto m = form.match(text);
  if (!m.hasMatch() || (m.capturedLength(2) + m.capturedLength(3)) == 0) fail(c, "not a decimal: " + text);
  QString fraction = m.captured(3);
  while (fraction.size() > scale && fraction.endsWith(u'0')) fraction.chop(1);
  if (fraction.size() > scale) fail(c, "more fractional digits than the scale: " + text);
  fraction = fraction.leftJustified(scale, u'0');
  const QString all = m.captured(2) + fraction;
  Scaled s;
  s.negative = m.captured(1) == u"-";
  bool leading = true;
  for (QChar ch : all) {
    if (leading && ch == u'0') continue;
    leading = false;
    if (++s.digits > 38) fail(c, "more than 38 digits: " + text);
    s.magnitude = s.magnitude * 10 + static_cast<unsigned>(ch.unicode() - u'0');
  }
  return s;
}

// ---- dates and times ----

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kTicksPerDay = 864000000000LL;  // 100 ns ticks

struct DateTimeParts {
  std::int64_t days = 0;   // since 0001-01-01
  std::int64_t ticks = 0;  // since midnight
  int offsetMinutes = 0;
  bool hasDate = false, hasTime = false, hasOffset = false;
};

DateTimeParts parseDateTime(const Column& c, const Value& v) {
  if (v.kind() != Value::Kind::Text) fail(c, QStringLiteral("needs a date or time as text"));
  static const QRegularExpression form(QStringLiteral(
      "^(?:(\\d{4})-(\\d{2})-(\\d{2}))?[ T]?(?:(\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,7}))?)?)?"
      "\\s*(?:([+-])(\\d{2}):(\\d{2}))?$"));
  const auto m = form.match(v.text().trimmed());
  if (!m.hasMatch()) fail(c, "not a date or time: " + v.text());
  DateTimeParts p;
  if (m.capturedLength(1) > 0) {
    p.hasDate = true;
    const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    if (mo < 1 || mo > 12 || d < 1 || d > 31) fail(c, "not a date: " + v.text());
    p.days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - daysFromCivil(1, 1, 1);
  }
  if (m.capturedLength(4) > 0) {
    p.hasTime = true;
    const QString fraction = m.captured(7).leftJustified(7, u'0');
    p.ticks = ((m.captured(4).toLongLong() * 60 + m.captured(5).toLongLong()) * 60 + m.captured(6).toLongLong()) *
                  10000000LL + fraction.toLongLong();
    if (p.ticks >= kTicksPerDay) fail(c, "not a time of day: " + v.text());
  }
  if (m.capturedLength(8) > 0) {
    p.hasOffset = true;
    p.offsetMinutes = (m.captured(9).toInt() * 60 + m.captured(10).toInt()) * (m.captured(8) == u"-" ? -1 : 1);
  }
  return p;
}

void putTime(std::string& out, const Column& c, std::int64_t ticks) {
  std::int64_t unit = 1;
  for (int i = c.scale; i < 7; ++i) unit *= 10;
  if (ticks % unit != 0) fail(c, QStringLiteral("more fractional digits than the scale"));
  putLe(out, static_cast<std::uint64_t>(ticks / unit), timeSize(c.scale));
}

void putDate(std::string& out, std::int64_t days) {
  putLe(out, static_cast<std::uint64_t>(days), 3);
}

const std::int64_t kDays1900 = daysFromCivil(1900, 1, 1) - daysFromCivil(1, 1, 1);

void putDateTime(std::string& out, const Column& c, const Value& v) {
  auto p = parseDateTime(c, v);
  if (!p.hasDate) p.days = kDays1900;
  std::int64_t days = p.days - kDays1900;
  if (c.type == SqlType::DateTime) {
    std::int64_t t300 = (p.ticks * 3 + 50000) / 100000;  // 1/300 s, rounded
    if (t300 >= 300LL * 86400) { t300 = 0; ++days; }
    put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(days)));
    put32(out, static_cast<std::uint32_t>(t300));
    return;
  }
  std::int64_t minutes = (p.ticks + 300000000LL) / 600000000LL;
  if (minutes >= 1440) { minutes = 0; ++days; }
  if (days < 0 || days > 0xFFFF) fail(c, "out of the range of smalldatetime: " + v.text());
  put16(out, static_cast<std::uint16_t>(days));
  put16(out, static_cast<std::uint16_t>(minutes));
}

// ---- text ----

QByteArray hexBytes(const Column& c, const Value& v) {
  if (v.kind() == Value::Kind::Bytes) return v.bytes();
  if (v.kind() == Value::Kind::Text && v.text().startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
    return QByteArray::fromHex(v.text().mid(2).toLatin1());
  fail(c, QStringLiteral("needs bytes (or 0x text)"));
  return {};
}

std::string charBytes(const Column& c, const Value& v) {
  if (v.kind() == Value::Kind::Bytes) return v.bytes().toStdString();
  if (v.kind() != Value::Kind::Text) fail(c, QStringLiteral("needs text"));
  return encodeText(v.text(), c.collation.codePage);
}

std::string utf16Bytes(const Column& c, const Value& v) {
  if (v.kind() == Value::Kind::Bytes) return v.bytes().toStdString();
  if (v.kind() != Value::Kind::Text) fail(c, QStringLiteral("needs text"));
  std::string out;
  putUtf16(out, v.text());
  return out;
}

std::string guidBytes(const Column& c, const Value& v) {
  if (v.kind() == Value::Kind::Bytes && v.bytes().size() == 16) return v.bytes().toStdString();
  QString hex = v.text();
  hex.remove(u'{').remove(u'}').remove(u'-');
  const QByteArray raw = QByteArray::fromHex(hex.toLatin1());
  if (v.kind() != Value::Kind::Text || hex.size() != 32 || raw.size() != 16) fail(c, "not a unique identifier");
  std::string out(raw.constData(), 16);
  // The first three groups travel little-endian.
  std::swap(out[0], out[3]);
  std::swap(out[1], out[2]);
  std::swap(out[4], out[5]);
  std::swap(out[6], out[7]);
  return out;
}

// ---- the data of one value, without length prefix ----

void checkLength(const Column& c, std::size_t bytes) {
  if (isUShortLength(c) && bytes > static_cast<std::size_t>(byteLength(c)))
    fail(c, QStringLiteral("value longer than the column"));
}

std::string valueData(const Column& c, const Value& v) {
  std::string out;
  switch (c.type) {
    case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt: {
      const auto n = toInteger(c, v);
      const int size = fixedSize(c.type);
      const bool fits = size == 8 || (size == 1 ? (n >= 0 && n <= 255) : n >= -(1LL << (8 * size - 1)) &&
                                                                            n < (1LL << (8 * size - 1)));
      if (!fits) fail(c, "out of range: " + QString::number(n));
      putLe(out, static_cast<std::uint64_t>(n), size);
      break;
    }
    case SqlType::Bit:
      put8(out, toInteger(c, v) != 0 ? 1 : 0);
      break;
    case SqlType::Real: {
      const float f = static_cast<float>(toReal(c, v));
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      put32(out, bits);
      break;
    }
    case SqlType::Float: {
      const double d = toReal(c, v);
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      put64(out, bits);
      break;
    }
    case SqlType::Money: case SqlType::SmallMoney: {
      const auto s = scaleDecimal(c, numberText(c, v, 4), 4);
      const auto n = static_cast<std::int64_t>(s.magnitude) * (s.negative ? -1 : 1);
      if (c.type == SqlType::SmallMoney) {
        if (n < INT32_MIN || n > INT32_MAX) fail(c, QStringLiteral("out of the range of smallmoney"));
        put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
      } else {
        const auto u = static_cast<std::uint64_t>(n);
        put32(out, static_cast<std::uint32_t>(u >> 32));
        put32(out, static_cast<std::uint32_t>(u & 0xFFFFFFFFu));
      }
      break;
    }
    case SqlType::Decimal: case SqlType::Numeric: {
      const auto s = scaleDecimal(c, numberText(c, v, c.scale), c.scale);
      if (s.digits > c.precision) fail(c, "more digits than the precision: " + numberText(c, v, c.scale));
      put8(out, s.negative ? 0 : 1);
      for (int i = 0; i < decimalSize(c.precision) - 1; ++i)
        put8(out, static_cast<std::uint8_t>((s.magnitude >> (8 * i)) & 0xFF));
      break;
    }
    case SqlType::DateTime: case SqlType::SmallDateTime:
      putDateTime(out, c, v);
      break;
    case SqlType::Date:
      putDate(out, parseDateTime(c, v).days);
      break;
    case SqlType::Time:
      putTime(out, c, parseDateTime(c, v).ticks);
      break;
    case SqlType::DateTime2: {
      const auto p = parseDateTime(c, v);
      putTime(out, c, p.ticks);
      putDate(out, p.days);
      break;
    }
    case SqlType::DateTimeOffset: {
      const auto p = parseDateTime(c, v);
      // The wire carries UTC and the offset.
      std::int64_t total = p.days * kTicksPerDay + p.ticks - std::int64_t{p.offsetMinutes} * 600000000LL;
      putTime(out, c, total % kTicksPerDay);
      putDate(out, total / kTicksPerDay);
      put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(p.offsetMinutes)));
      break;
    }
    case SqlType::Char: case SqlType::VarChar: case SqlType::Text:
      out = charBytes(c, v);
      if (c.type == SqlType::Char && out.size() < static_cast<std::size_t>(c.length)) out.resize(c.length, ' ');
      break;
    case SqlType::NChar: case SqlType::NVarChar: case SqlType::NText: case SqlType::Xml:
      out = utf16Bytes(c, v);
      for (std::size_t i = out.size(); c.type == SqlType::NChar && i < std::size_t(c.length) * 2; i += 2)
        putUtf16(out, u" ");
      break;
    case SqlType::Binary: case SqlType::VarBinary: case SqlType::Image: case SqlType::Udt:
      out = hexBytes(c, v).toStdString();
      if (c.type == SqlType::Binary && out.size() < static_cast<std::size_t>(c.length)) out.resize(c.length, '\0');
      break;
    case SqlType::UniqueIdentifier:
      out = guidBytes(c, v);
      break;
    case SqlType::SqlVariant:
      fail(c, QStringLiteral("sql_variant inside sql_variant"));
  }
  checkLength(c, out.size());
  return out;
}

void putPlp(std::string& out, const Column& c, std::string_view data) {
  put64(out, data.size());
  const std::size_t chunk = c.plpChunk > 0 ? static_cast<std::size_t>(c.plpChunk) : data.size();
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const auto part = data.substr(at, chunk);
    put32(out, static_cast<std::uint32_t>(part.size()));
    putBytes(out, part);
  }
  put32(out, 0);
}

std::uint8_t variantCode(const Column& base) {
  switch (base.type) {
    case SqlType::Decimal: return kDecimalN;
    case SqlType::Numeric: return kNumericN;
    case SqlType::Date: return kDateN;
    case SqlType::Time: return kTimeN;
    case SqlType::DateTime2: return kDateTime2N;
    case SqlType::DateTimeOffset: return kDateTimeOffsetN;
    case SqlType::Char: return kBigChar;
    case SqlType::VarChar: return kBigVarChar;
    case SqlType::NChar: return kNChar;
    case SqlType::NVarChar: return kNVarChar;
    case SqlType::Binary: return kBigBinary;
    case SqlType::VarBinary: return kBigVarBinary;
    case SqlType::UniqueIdentifier: return kGuid;
    default: return fixedCode(base.type);
  }
}

void putVariant(std::string& out, const Column& c, const Value& v) {
  if (v.isNull()) {
    put32(out, 0);
    return;
  }
  if (v.kind() != Value::Kind::Variant) fail(c, QStringLiteral("needs Value::variant"));
  const Column& base = v.variantBase();
  if (isPlp(base) || isLongLength(base) || base.type == SqlType::SqlVariant)
    fail(c, QStringLiteral("that type cannot be inside sql_variant"));
  std::string props;
  switch (base.type) {
    case SqlType::Decimal: case SqlType::Numeric:
      put8(props, static_cast<std::uint8_t>(base.precision));
      put8(props, static_cast<std::uint8_t>(base.scale));
      break;
    case SqlType::Time: case SqlType::DateTime2: case SqlType::DateTimeOffset:
      put8(props, static_cast<std::uint8_t>(base.scale));
      break;
    case SqlType::Char: case SqlType::VarChar: case SqlType::NChar: case SqlType::NVarChar:
      putCollation(props, base.collation);
      put16(props, static_cast<std::uint16_t>(byteLength(base)));
      break;
    case SqlType::Binary: case SqlType::VarBinary:
      put16(props, static_cast<std::uint16_t>(byteLength(base)));
      break;
    default:
      break;
  }
  const std::string data = valueData(base, v.variantValue());
  put32(out, static_cast<std::uint32_t>(2 + props.size() + data.size()));
  put8(out, variantCode(base));
  put8(out, static_cast<std::uint8_t>(props.size()));
  putBytes(out, props);
  putBytes(out, data);
}

void putTypeInfo(std::string& out, const Column& c) {
  if (isFixed(c)) {
    put8(out, fixedCode(c.type));
    return;
  }
  switch (c.type) {
    case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt: case SqlType::Bit:
    case SqlType::Real: case SqlType::Float: case SqlType::Money: case SqlType::SmallMoney:
    case SqlType::DateTime: case SqlType::SmallDateTime:
      put8(out, nullableCode(c.type));
      put8(out, static_cast<std::uint8_t>(fixedSize(c.type)));
      break;
    case SqlType::Decimal: case SqlType::Numeric:
      if (c.precision < 1 || c.precision > 38 || c.scale < 0 || c.scale > c.precision)
        fail(c, QStringLiteral("precision must be 1 to 38 and scale 0 to the precision"));
      put8(out, c.type == SqlType::Decimal ? kDecimalN : kNumericN);
      put8(out, static_cast<std::uint8_t>(decimalSize(c.precision)));
      put8(out, static_cast<std::uint8_t>(c.precision));
      put8(out, static_cast<std::uint8_t>(c.scale));
      break;
    case SqlType::Date:
      put8(out, kDateN);
      break;
    case SqlType::Time: case SqlType::DateTime2: case SqlType::DateTimeOffset:
      if (c.scale < 0 || c.scale > 7) fail(c, QStringLiteral("scale must be 0 to 7"));
      put8(out, c.type == SqlType::Time ? kTimeN : c.type == SqlType::DateTime2 ? kDateTime2N : kDateTimeOffsetN);
      put8(out, static_cast<std::uint8_t>(c.scale));
      break;
    case SqlType::Char: case SqlType::VarChar: case SqlType::NChar: case SqlType::NVarChar:
      put8(out, variantCode(c));
      put16(out, static_cast<std::uint16_t>(byteLength(c)));
      putCollation(out, c.collation);
      break;
    case SqlType::Binary: case SqlType::VarBinary:
      put8(out, variantCode(c));
      put16(out, static_cast<std::uint16_t>(byteLength(c)));
      break;
    case SqlType::Xml:
      put8(out, kXml);
      put8(out, 0);  // no schema
      break;
    case SqlType::UniqueIdentifier:
      put8(out, kGuid);
      put8(out, 16);
      break;
    case SqlType::SqlVariant:
      put8(out, kSsVariant);
      put32(out, 8016);
      break;
    case SqlType::Udt:
      put8(out, kUdt);
      put16(out, static_cast<std::uint16_t>(isMax(c) ? 0xFFFF : c.length));
      putBVarChar(out, c.udtDatabase);
      putBVarChar(out, c.udtSchema);
      putBVarChar(out, c.udtType);
      putUsVarChar(out, c.udtAssembly);
      break;
    case SqlType::Text: case SqlType::NText: case SqlType::Image:
      put8(out, c.type == SqlType::Text ? kText : c.type == SqlType::NText ? kNText : kImage);
      put32(out, c.type == SqlType::NText ? 0x7FFFFFFE : 0x7FFFFFFF);
      if (c.type != SqlType::Image) putCollation(out, c.collation);
      put8(out, 1);  // one part of the table name
      putUsVarChar(out, c.tableName);
      break;
  }
}

}  // namespace

void put8(std::string& out, std::uint8_t v) {
  out.push_back(static_cast<char>(v));
}
void put16(std::string& out, std::uint16_t v) {
  putLe(out, v, 2);
}
void put32(std::string& out, std::uint32_t v) {
  putLe(out, v, 4);
}
void put64(std::string& out, std::uint64_t v) {
  putLe(out, v, 8);
}

void putUtf16(std::string& out, QStringView text) {
  const auto at = out.size();
  out.resize(at + text.size() * 2);
  char* p = out.data() + at;
  for (QChar ch : text) {
    *p++ = static_cast<char>(ch.unicode() & 0xFF);
    *p++ = static_cast<char>(ch.unicode() >> 8);
  }
}

void putBVarChar(std::string& out, QStringView text) {
  put8(out, static_cast<std::uint8_t>(text.size()));
  putUtf16(out, text.left(255));
}

void putUsVarChar(std::string& out, QStringView text) {
  put16(out, static_cast<std::uint16_t>(text.size()));
  putUtf16(out, text.left(65535));
}

void putBVarByte(std::string& out, std::string_view bytes) {
  put8(out, static_cast<std::uint8_t>(bytes.size()));
  putBytes(out, bytes.substr(0, 255));
}

void putColMetadata(std::string& out, const std::vector<Column>& columns) {
  put8(out, kColMetadata);
  put16(out, static_cast<std::uint16_t>(columns.size()));
  for (const auto& c : columns) {
    put32(out, 0);                   // user type
    put16(out, c.nullable ? 1 : 0);  // flags: nullable, read-only
    putTypeInfo(out, c);
    putBVarChar(out, c.name);
  }
}

void putValue(std::string& out, const Column& c, const Value& v) {
  if (c.type == SqlType::SqlVariant) {
    putVariant(out, c, v);
    return;
  }
  if (v.isNull()) {
    if (isFixed(c)) fail(c, QStringLiteral("NULL in a NOT NULL column"));
    if (isPlp(c)) put64(out, kPlpNull);
    else if (isUShortLength(c)) put16(out, 0xFFFF);
    else put8(out, 0);  // byte-length types, and the empty text pointer of text, ntext, image
    return;
  }
  const std::string data = valueData(c, v);
  if (isFixed(c)) {
    putBytes(out, data);
  } else if (isPlp(c)) {
    putPlp(out, c, data);
  } else if (isUShortLength(c)) {
    put16(out, static_cast<std::uint16_t>(data.size()));
    putBytes(out, data);
  } else if (isLongLength(c)) {
    putBVarByte(out, std::string(16, '\x11'));  // text pointer
    putBytes(out, std::string(8, '\x22'));      // time stamp
    put32(out, static_cast<std::uint32_t>(data.size()));
    putBytes(out, data);
  } else {
    put8(out, static_cast<std::uint8_t>(data.size()));
    putBytes(out, data);
  }
}

void putRow(std::string& out, const std::vector<Column>& columns, const Row& values, bool nullBitmap) {
  if (values.size() != columns.size())
    throw invalid_argument("a row has " + std::to_string(values.size()) + " values for " +
                           std::to_string(columns.size()) + " columns");
  put8(out, nullBitmap ? kNbcRow : kRow);
  if (nullBitmap) {
    std::string bitmap((columns.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i].isNull()) bitmap[i / 8] = static_cast<char>(bitmap[i / 8] | (1 << (i % 8)));
    putBytes(out, bitmap);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (nullBitmap && values[i].isNull()) continue;
    putValue(out, columns[i], values[i]);
  }
}

void putMessage(std::string& out, const ServerMessage& m, QStringView serverName) {
  std::string body;
  put32(body, static_cast<std::uint32_t>(m.number));
  put8(body, static_cast<std::uint8_t>(m.state));
  put8(body, static_cast<std::uint8_t>(m.severity));
  putUsVarChar(body, m.text);
  putBVarChar(body, serverName);
  putBVarChar(body, m.procedure);
  put32(body, static_cast<std::uint32_t>(m.line));
  put8(out, m.severity > 10 ? kError : kInfo);
  put16(out, static_cast<std::uint16_t>(body.size()));
  putBytes(out, body);
}

void putDone(std::string& out, DoneToken token, std::uint16_t status, std::uint16_t command, std::uint64_t count) {
  put8(out, static_cast<std::uint8_t>(token));
  put16(out, status);
  put16(out, command);
  put64(out, count);
}

void putEnvChange(std::string& out, std::uint8_t type, std::string_view newValue, std::string_view oldValue) {
  put8(out, kEnvChange);
  put16(out, static_cast<std::uint16_t>(1 + 1 + newValue.size() + 1 + oldValue.size()));
  put8(out, type);
  putBVarByte(out, newValue);
  putBVarByte(out, oldValue);
}

void putEnvChange(std::string& out, std::uint8_t type, QStringView newValue, QStringView oldValue) {
  put8(out, kEnvChange);
  put16(out, static_cast<std::uint16_t>(1 + 1 + newValue.size() * 2 + 1 + oldValue.size() * 2));
  put8(out, type);
  putBVarChar(out, newValue);
  putBVarChar(out, oldValue);
}

void putRouting(std::string& out, QStringView host, std::uint16_t port) {
  const auto value = static_cast<std::uint16_t>(1 + 2 + 2 + host.size() * 2);
  put8(out, kEnvChange);
  put16(out, static_cast<std::uint16_t>(1 + 2 + value + 2));
  put8(out, kEnvRouting);
  put16(out, value);
  put8(out, 0);  // TCP
  put16(out, port);
  putUsVarChar(out, host);
  put16(out, 0);  // no old value
}

void putLoginAck(std::string& out, std::uint32_t tdsVersion) {
  std::string ack;
  put8(ack, 1);  // interface: T-SQL
  for (int shift = 24; shift >= 0; shift -= 8) put8(ack, static_cast<std::uint8_t>(tdsVersion >> shift));
  putBVarChar(ack, u"Microsoft SQL Server");
  for (std::uint8_t b : {16, 0, 0x03, 0xE8}) put8(ack, b);  // 16.0.1000
  put8(out, kLoginAck);
  put16(out, static_cast<std::uint16_t>(ack.size()));
  out += ack;
}

void putSspi(std::string& out, std::string_view token) {
  put8(out, kSspi);
  put16(out, static_cast<std::uint16_t>(token.size()));
  out.append(token);
}

// The entries' offsets count from the start of the entry count.
void putFedAuthInfo(std::string& out, QStringView stsUrl, QStringView spn) {
  std::string sts, name;
  putUtf16(sts, stsUrl);
  putUtf16(name, spn);
  const std::uint32_t table = 4 + 2 * 9;
  std::string body;
  put32(body, 2);
  put8(body, 0x01);
  put32(body, static_cast<std::uint32_t>(sts.size()));
  put32(body, table);
  put8(body, 0x02);
  put32(body, static_cast<std::uint32_t>(name.size()));
  put32(body, static_cast<std::uint32_t>(table + sts.size()));
  body += sts;
  body += name;
  put8(out, kFedAuthInfo);
  put32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
}

std::string encodeText(const QString& text, int codePage) {
  if (codePage == 65001) return text.toStdString();
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw invalid_argument("no converter for code page " + name);
  std::string in = text.toStdString();
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t srcLeft = in.size(), dstLeft = out.size();
  const auto rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1))
    throw invalid_argument("text not representable in code page " + std::to_string(codePage));
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace quarlend::testing::tds
