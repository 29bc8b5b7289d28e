#pragma once

// Little helpers for the byte layouts of TDS: writing integers and UTF-16 text into a payload,
// and reading them back from bytes that are all in memory, with every read checked.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>

namespace quarlend::sqlclient::wire {

inline void putU8(QByteArray& out, quint8 v) { out.append(char(v)); }

inline void putU16(QByteArray& out, quint16 v)
{
    const char b[2] = {char(v), char(v >> 8)};
    out.append(b, 2);
}

inline void putU16BE(QByteArray& out, quint16 v)
{
    const char b[2] = {char(v >> 8), char(v)};
    out.append(b, 2);
}

inline void putU32(QByteArray& out, quint32 v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

inline void putU32BE(QByteArray& out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

inline void putU64(QByteArray& out, quint64 v)
{
    putU32(out, quint32(v));
    putU32(out, quint32(v >> 32));
}

// UTF-16LE code units, no length and no terminator.
void putUtf16(QByteArray& out, QStringView text);

// B_VARCHAR: a one-byte character count, then UTF-16LE. The caller keeps the text under 256 characters.
void putBVarchar(QByteArray& out, QStringView text);

inline quint16 loadU16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint16(b[0] | (b[1] << 8));
}

inline quint32 loadU32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

inline quint64 loadU64(const char* p) { return quint64(loadU32(p)) | (quint64(loadU32(p + 4)) << 32); }

// Reads `chars` UTF-16LE code units starting at p.
QString loadUtf16(const char* p, qsizetype chars);

// A cursor over bytes that are all in memory. Every read checks what remains and throws
// TdsProtocolError naming `what` when the bytes run out.
class SpanReader {
public:
    SpanReader(const char* data, qsizetype size, const char* what) : p_(data), end_(data + size), what_(what) {}

    qsizetype remaining() const { return end_ - p_; }
    bool atEnd() const { return p_ == end_; }
    const char* position() const { return p_; }

    quint8 u8();
    quint16 u16();
    quint16 u16be();
    quint32 u32();
    quint32 u32be();
    quint64 u64();
    qint32 i32() { return qint32(u32()); }
    const char* take(qsizetype n);
    void skip(qsizetype n) { take(n); }
    QString utf16(qsizetype chars);
    QString bVarchar() { return utf16(u8()); }
    QString usVarchar() { return utf16(u16()); }
    QByteArray bVarbyte();

private:
    const char* p_;
    const char* end_;
    const char* what_;
};

} // namespace quarlend::sqlclient::wire
