#pragma once

#include <QString>

#include <map>
#include <memory>

class QStringDecoder;

namespace quarlend::sqlclient {

// The five-byte collation the server sends with character columns and in ENVCHANGE:
// LCID (20 bits), flags (8 bits), version (4 bits) as a little-endian 32-bit value, then a sort id.
struct Collation {
    quint32 info = 0;
    quint8 sortId = 0;

    static Collation fromBytes(const char* fiveBytes);

    quint32 lcid() const { return info & 0xFFFFF; }
    bool isUtf8() const { return (info & (1u << 26)) != 0; }
    quint8 version() const { return quint8(info >> 28); }

    // The code page of its non-Unicode text: 65001 for a UTF-8 collation; for a SQL collation
    // (sort id not 0) the sort order's code page; otherwise the code page of the LCID's language.
    // Languages without one (Unicode-only collations) and unknown values give 1252.
    int codePage() const;

    friend bool operator==(const Collation&, const Collation&) = default;
};

// Turns non-Unicode bytes of one code page into text. Single-byte code pages go through a
// 256-entry table; double-byte ones (932, 936, 949, 950) through an ICU converter of Qt.
// Undefined bytes become U+FFFD, except in single-byte tables where they keep their own value
// as Windows does (0x81 in 1252 is U+0081).
class CharDecoder {
public:
    explicit CharDecoder(int codePage);
    ~CharDecoder();
    CharDecoder(const CharDecoder&) = delete;
    CharDecoder& operator=(const CharDecoder&) = delete;

    int codePage() const { return codePage_; }
    QString decode(const char* data, qsizetype size) const;

private:
    int codePage_;
    const char16_t* table_ = nullptr; // single-byte code pages
    std::unique_ptr<QStringDecoder> converter_;
};

// The decoders one reader needs, made on first use. Not shared between threads.
class CharDecoders {
public:
    CharDecoders();
    ~CharDecoders();
    const CharDecoder& forCollation(const Collation& collation) { return forCodePage(collation.codePage()); }
    const CharDecoder& forCodePage(int codePage);

private:
    std::map<int, std::unique_ptr<CharDecoder>> decoders_;
};

} // namespace quarlend::sqlclient
