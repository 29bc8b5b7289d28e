#pragma once

// Byte helpers for the TDS tests: hex fixtures and a writer for hand-made token streams.

#include "sqlclient/sql_value.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cctype>

namespace quarlend::sqlclient::test {

// "12 01 00 2F ..." (white space ignored) to bytes.
inline QByteArray hex(const char* text)
{
    QByteArray digits;
    for (const char* p = text; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            digits.append(*p);
    return QByteArray::fromHex(digits);
}

// The bytes cut into pieces of `size` (the last may be shorter).
inline QList<QByteArray> pieces(const QByteArray& bytes, qsizetype size)
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < bytes.size(); i += size)
        out.append(bytes.mid(i, size));
    return out;
}

// Appends wire fields in the protocol's byte order (little-endian unless said otherwise).
class Bytes {
public:
    Bytes& u8(int v) { data.append(char(v)); return *this; }
    Bytes& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes& u16be(int v) { return u8((v >> 8) & 0xFF).u8(v & 0xFF); }
    Bytes& u32(quint32 v) { return u16(int(v & 0xFFFF)).u16(int(v >> 16)); }
    Bytes& u64(quint64 v) { return u32(quint32(v)).u32(quint32(v >> 32)); }
    Bytes& hex(const char* text) { data.append(test::hex(text)); return *this; }
    Bytes& raw(const QByteArray& bytes) { data.append(bytes); return *this; }
    Bytes& utf16(const QString& s)
    {
        for (QChar c : s)
            u16(c.unicode());
        return *this;
    }
    Bytes& bVarchar(const QString& s) { return u8(int(s.size())).utf16(s); }
    Bytes& usVarchar(const QString& s) { return u16(int(s.size())).utf16(s); }

    QByteArray data;
};

// A short text of a value, to compare rows in one line.
inline QString describe(const SqlValue& v)
{
    using K = SqlValue::Kind;
    switch (v.kind()) {
    case K::Null: return QStringLiteral("NULL");
    case K::Bit: return v.as<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case K::Integer: return QString::number(v.as<qint64>());
    case K::Real: return QString::number(double(v.as<float>()));
    case K::Float: return QString::number(v.as<double>());
    case K::Decimal: return v.as<SqlDecimal>().toString();
    case K::Money: return v.as<SqlMoney>().toString();
    case K::String: return v.as<QString>();
    case K::Bytes: return QStringLiteral("0x") + QString::fromLatin1(v.as<QByteArray>().toHex().toUpper());
    case K::Guid: return v.as<SqlGuid>().toString();
    default: return QStringLiteral("(kind %1)").arg(int(v.kind()));
    }
}

} // namespace quarlend::sqlclient::test
