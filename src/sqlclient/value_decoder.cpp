#include "sqlclient/value_decoder.h"

#include "sqlclient/tds_protocol_error.h"
#include "sqlclient/wire_format.h"

#include <cstring>

namespace quarlend::sqlclient {

namespace {

constexpr qint32 DaysTo1900 = 693595;     // 0001-01-01 to 1900-01-01
constexpr qint32 MaxDate = 3652058;       // 9999-12-31
constexpr qint64 TicksPerMinute = SqlTime::TicksPerSecond * 60;

quint64 loadUnsigned(const char* p, qsizetype n)
{
    quint64 v = 0;
    for (qsizetype i = n; i-- > 0;)
        v = (v << 8) | quint8(p[i]);
    return v;
}

constexpr qint64 powerOf10(int n)
{
    qint64 v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

void raw(const char* p, qsizetype n, SqlValue& out)
{
    out.set(QByteArray(p, n));
}

void decodeInteger(const char* p, qsizetype n, SqlValue& out)
{
    switch (n) {
    case 1: out.set(qint64(quint8(p[0]))); break;
    case 2: out.set(qint64(qint16(wire::loadU16(p)))); break;
    case 4: out.set(qint64(qint32(wire::loadU32(p)))); break;
    case 8: out.set(qint64(wire::loadU64(p))); break;
    default: throwProtocolError("an integer value has an invalid length");
    }
}

void decodeFloat(const char* p, qsizetype n, SqlValue& out)
{
    if (n == 4) {
        const quint32 bits = wire::loadU32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        out.set(f);
    } else if (n == 8) {
        const quint64 bits = wire::loadU64(p);
        double d;
        std::memcpy(&d, &bits, 8);
        out.set(d);
    } else {
        throwProtocolError("a float value has an invalid length");
    }
}

void decodeMoney(const char* p, qsizetype n, SqlValue& out)
{
    if (n == 4) {
        out.set(SqlMoney{qint32(wire::loadU32(p))});
    } else if (n == 8) {
        const quint64 high = wire::loadU32(p);
        const quint64 low = wire::loadU32(p + 4);
        out.set(SqlMoney{qint64((high << 32) | low)});
    } else {
        throwProtocolError("a money value has an invalid length");
    }
}

// smalldatetime: days since 1900 and minutes; datetime: days since 1900 and 1/300 seconds, which
// become whole milliseconds rounded half up.
void decodeDateTime(const char* p, qsizetype n, SqlValue& out)
{
    if (n == 4) {
        const quint16 days = wire::loadU16(p);
        const quint16 minutes = wire::loadU16(p + 2);
        if (minutes >= 1440 || days + DaysTo1900 > MaxDate)
            return raw(p, n, out);
        out.set(SqlDateTime{{qint32(days + DaysTo1900)}, {minutes * TicksPerMinute, 0}});
    } else if (n == 8) {
        const qint64 days = qint32(wire::loadU32(p)) + qint64(DaysTo1900);
        const quint32 threeHundredths = wire::loadU32(p + 4);
        if (days < 0 || days > MaxDate || threeHundredths >= 300u * 86400u)
            return raw(p, n, out);
        const qint64 ms = (qint64(threeHundredths) * 20 + 3) / 6;
        out.set(SqlDateTime{{qint32(days)}, {ms * 10'000, 3}});
    } else {
        throwProtocolError("a datetime value has an invalid length");
    }
}

void decodeDecimal(const char* p, qsizetype n, quint8 precision, quint8 scale, SqlValue& out)
{
    if (n < 1 || n > 17)
        throwProtocolError("a decimal value has an invalid length");
    SqlDecimal d;
    d.precision = precision;
    d.scale = scale;
    d.negative = p[0] == 0;
    const qsizetype m = n - 1;
    d.low = loadUnsigned(p + 1, std::min<qsizetype>(m, 8));
    if (m > 8)
        d.high = loadUnsigned(p + 9, m - 8);
    out.set(d);
}

// The time part of time, datetime2 and datetimeoffset, in ticks; -1 when it is a day or more.
qint64 timeTicks(const char* p, qsizetype n, quint8 scale)
{
    if (n < 3 || n > 5)
        throwProtocolError("a time value has an invalid length");
    const quint64 units = loadUnsigned(p, n);
    const auto unit = quint64(powerOf10(7 - scale));
    if (units >= quint64(SqlTime::TicksPerDay) / unit)
        return -1;
    return qint64(units * unit);
}

void decodeDateTime2(const char* p, qsizetype n, quint8 scale, SqlValue& out)
{
    const qint64 ticks = timeTicks(p, n - 3, scale);
    const auto days = qint32(loadUnsigned(p + n - 3, 3));
    if (ticks < 0 || days > MaxDate)
        return raw(p, n, out);
    out.set(SqlDateTime{{days}, {ticks, scale}});
}

// The wire holds UTC; the value keeps the date and time at its offset.
void decodeDateTimeOffset(const char* p, qsizetype n, quint8 scale, SqlValue& out)
{
    const qint64 ticks = timeTicks(p, n - 5, scale);
    const auto days = qint64(loadUnsigned(p + n - 5, 3));
    const auto offset = qint16(wire::loadU16(p + n - 2));
    if (ticks < 0 || days > MaxDate || offset < -840 || offset > 840)
        return raw(p, n, out);
    const qint64 local = days * SqlTime::TicksPerDay + ticks + offset * TicksPerMinute;
    if (local < 0 || local >= (MaxDate + 1) * SqlTime::TicksPerDay)
        return raw(p, n, out);
    const SqlDateTime at{{qint32(local / SqlTime::TicksPerDay)}, {local % SqlTime::TicksPerDay, scale}};
    out.set(SqlDateTimeOffset{at, offset});
}

QString unicodeText(const char* p, qsizetype n)
{
    if (n % 2 != 0)
        throwProtocolError("a Unicode value has an odd number of bytes");
    return wire::loadUtf16(p, n / 2);
}

void decodeVariant(CharDecoders& decoders, const char* p, qsizetype n, SqlValue& out);

void decodeFixedOrByteLength(const TypeInfo& type, const CharDecoder* chars, CharDecoders& decoders, const char* p,
                             qsizetype n, SqlValue& out)
{
    switch (type.valueClass) {
    case ValueClass::Null: out.setNull(); break;
    case ValueClass::Integer: decodeInteger(p, n, out); break;
    case ValueClass::Bit:
        if (n != 1)
            throwProtocolError("a bit value has an invalid length");
        out.set(p[0] != 0);
        break;
    case ValueClass::Float: decodeFloat(p, n, out); break;
    case ValueClass::Money: decodeMoney(p, n, out); break;
    case ValueClass::DateTime: decodeDateTime(p, n, out); break;
    case ValueClass::Decimal: decodeDecimal(p, n, type.precision, type.scale, out); break;
    case ValueClass::Guid: {
        if (n != 16)
            throwProtocolError("a uniqueidentifier value is not 16 bytes");
        SqlGuid g;
        std::memcpy(g.bytes.data(), p, 16);
        out.set(g);
        break;
    }
    case ValueClass::Date: {
        if (n != 3)
            throwProtocolError("a date value is not 3 bytes");
        const auto days = qint32(loadUnsigned(p, 3));
        if (days > MaxDate)
            return raw(p, n, out);
        out.set(SqlDate{days});
        break;
    }
    case ValueClass::Time: {
        const qint64 ticks = timeTicks(p, n, type.scale);
        if (ticks < 0)
            return raw(p, n, out);
        out.set(SqlTime{ticks, type.scale});
        break;
    }
    case ValueClass::DateTime2:
        if (n < 6 || n > 8)
            throwProtocolError("a datetime2 value has an invalid length");
        decodeDateTime2(p, n, type.scale, out);
        break;
    case ValueClass::DateTimeOffset:
        if (n < 8 || n > 10)
            throwProtocolError("a datetimeoffset value has an invalid length");
        decodeDateTimeOffset(p, n, type.scale, out);
        break;
    case ValueClass::AnsiText:
        out.set(chars ? chars->decode(p, n) : decoders.forCollation(type.collation).decode(p, n));
        break;
    case ValueClass::UnicodeText: out.set(unicodeText(p, n)); break;
    case ValueClass::Binary: out.set(QByteArray(p, n)); break;
    case ValueClass::Xml: {
        QString s = unicodeText(p, n);
        if (s.startsWith(QChar(0xFEFF)))
            s.remove(0, 1);
        out.set(std::move(s));
        break;
    }
    case ValueClass::Variant: decodeVariant(decoders, p, n, out); break;
    }
}

// A sql_variant: base type, property byte count, properties, value. The base type is never a
// sql_variant itself; a base type this client does not know becomes the value's raw bytes.
void decodeVariant(CharDecoders& decoders, const char* p, qsizetype n, SqlValue& out)
{
    namespace T = TdsType;
    wire::SpanReader r(p, n, "a sql_variant value is cut short");
    const quint8 base = r.u8();
    const quint8 propertyBytes = r.u8();
    wire::SpanReader props(r.take(propertyBytes), propertyBytes, "a sql_variant value lacks its properties");
    const char* value = r.position();
    const qsizetype size = r.remaining();
    TypeInfo type;
    switch (base) {
    case T::Int1: case T::Int2: case T::Int4: case T::Int8: case T::Bit: case T::Float4: case T::Float8:
    case T::Money: case T::Money4: case T::DateTime: case T::DateTime4: case T::Guid: case T::DateN:
        type = TypeInfo::forType(base);
        break;
    case T::DecimalN: case T::NumericN:
        type = TypeInfo::forType(base);
        type.precision = props.u8();
        type.scale = props.u8();
        type.validate();
        break;
    case T::TimeN: case T::DateTime2N: case T::DateTimeOffsetN:
        type = TypeInfo::forType(base);
        type.scale = props.u8();
        type.validate();
        break;
    case T::BigVarBinary: case T::BigBinary:
        type = TypeInfo::forType(base);
        break;
    case T::BigVarChar: case T::BigChar: case T::NVarChar: case T::NChar:
        type = TypeInfo::forType(base);
        type.collation = Collation::fromBytes(props.take(5));
        break;
    default:
        return raw(value, size, out);
    }
    decodeFixedOrByteLength(type, nullptr, decoders, value, size, out);
}

} // namespace

void decodeValue(const TypeInfo& type, const CharDecoder* chars, CharDecoders& decoders, const char* data,
                 qsizetype size, SqlValue& out)
{
    if (type.layout == ValueLayout::Fixed && size != qsizetype(type.maxLength))
        throwProtocolError("a fixed-size value has the wrong length");
    decodeFixedOrByteLength(type, chars, decoders, data, size, out);
}

} // namespace quarlend::sqlclient
