#include "sqlclient/wire_format.h"

#include "sqlclient/tds_protocol_error.h"

#include <QtEndian>

namespace quarlend::sqlclient::wire {

void putUtf16(QByteArray& out, QStringView text)
{
    if (text.isEmpty())
        return;
    const qsizetype start = out.size();
    out.resize(start + text.size() * 2);
    char* p = out.data() + start;
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        std::memcpy(p, text.utf16(), size_t(text.size()) * 2);
    } else {
        for (QChar c : text) {
            *p++ = char(c.unicode());
            *p++ = char(c.unicode() >> 8);
        }
    }
}

void putBVarchar(QByteArray& out, QStringView text)
{
    putU8(out, quint8(text.size()));
    putUtf16(out, text);
}

QString loadUtf16(const char* p, qsizetype chars)
{
    if (chars <= 0)
        return QString();
    QString s(chars, Qt::Uninitialized);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        std::memcpy(s.data(), p, size_t(chars) * 2);
    } else {
        QChar* d = s.data();
        for (qsizetype i = 0; i < chars; ++i)
            d[i] = QChar(loadU16(p + 2 * i));
    }
    return s;
}

const char* SpanReader::take(qsizetype n)
{
    if (n < 0 || n > remaining())
        throwProtocolError(what_);
    const char* p = p_;
    p_ += n;
    return p;
}

quint8 SpanReader::u8() { return quint8(*take(1)); }
quint16 SpanReader::u16() { return loadU16(take(2)); }
quint32 SpanReader::u32() { return loadU32(take(4)); }
quint64 SpanReader::u64() { return loadU64(take(8)); }

quint16 SpanReader::u16be()
{
    const auto* b = reinterpret_cast<const unsigned char*>(take(2));
    return quint16((b[0] << 8) | b[1]);
}

quint32 SpanReader::u32be()
{
    const auto* b = reinterpret_cast<const unsigned char*>(take(4));
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

QString SpanReader::utf16(qsizetype chars)
{
    const char* p = take(chars * 2);
    return loadUtf16(p, chars);
}

QByteArray SpanReader::bVarbyte()
{
    const quint8 n = u8();
    const char* p = take(n);
    return QByteArray(p, n);
}

} // namespace quarlend::sqlclient::wire
