#include "sqlclient/collation.h"

#include "platform/utf8_text.h"

#include "sqlclient/wire_format.h"

#include <QStringDecoder>

#include <array>
#include <mutex>

namespace quarlend::sqlclient {

namespace {

// Code pages of the SQL (sort id) collations, by sort id ranges.
int codePageOfSortId(quint8 sortId)
{
    struct Range {
        quint8 first, last;
        int codePage;
    };
    static constexpr Range ranges[] = {
        {30, 34, 437},    {40, 44, 850},    {49, 49, 850},    {50, 54, 1252},   {55, 61, 850},
        {80, 96, 1250},   {104, 108, 1251}, {112, 124, 1253}, {128, 130, 1254}, {136, 138, 1255},
        {144, 146, 1256}, {152, 160, 1257}, {183, 186, 1252},
    };
    for (const Range& r : ranges)
        if (sortId >= r.first && sortId <= r.last)
            return r.codePage;
    return 0;
}

// Sub-languages whose script differs from the primary language's usual one.
int codePageOfFullLcid(quint32 lcid)
{
    switch (lcid & 0xFFFF) {
    case 0x0404: case 0x0C04: case 0x1404: return 950;          // Chinese: Taiwan, Hong Kong, Macao
    case 0x0804: case 0x1004: return 936;                       // Chinese: PRC, Singapore
    case 0x0C1A: case 0x1C1A: case 0x201A: case 0x301A: return 1251; // Serbian and Bosnian Cyrillic
    case 0x082C: case 0x0843: return 1251;                      // Azeri and Uzbek Cyrillic
    case 0x042C: case 0x0443: return 1254;                      // Azeri and Uzbek Latin
    default: return 0;
    }
}

int codePageOfLanguage(quint32 primary)
{
    switch (primary) {
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1A: case 0x1B: case 0x1C: case 0x24:
        return 1250; // Czech, Hungarian, Polish, Romanian, Croatian, Slovak, Albanian, Slovenian
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F: case 0x3F: case 0x40: case 0x44:
    case 0x50: case 0x6D: case 0x85:
        return 1251; // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian, Kazakh, Kyrgyz, Tatar,
                     // Mongolian, Bashkir, Yakut
    case 0x08: return 1253;                                     // Greek
    case 0x1F: case 0x2C: case 0x43: return 1254;               // Turkish, Azeri, Uzbek
    case 0x0D: return 1255;                                     // Hebrew
    case 0x01: case 0x20: case 0x29: case 0x63: case 0x80: case 0x8C:
        return 1256; // Arabic, Urdu, Persian, Pashto, Uyghur, Dari
    case 0x25: case 0x26: case 0x27: return 1257;               // Estonian, Latvian, Lithuanian
    case 0x2A: return 1258;                                     // Vietnamese
    case 0x1E: return 874;                                      // Thai
    case 0x11: return 932;                                      // Japanese
    case 0x12: return 949;                                      // Korean
    case 0x04: return 936;                                      // Chinese, other regions
    default: return 1252;
    }
}

const char* icuName(int codePage)
{
    switch (codePage) {
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 874: return "windows-874";
    case 932: return "windows-932";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    default: return "windows-1252";
    }
}

bool isDoubleByte(int codePage)
{
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

using Table = std::array<char16_t, 256>;

// Tables are built once per process and never change afterwards, so readers on any thread share them.
const char16_t* singleByteTable(int codePage)
{
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<Table>> tables;
    const std::lock_guard lock(mutex);
    auto& slot = tables[codePage];
    if (!slot) {
        slot = std::make_unique<Table>();
        QStringDecoder decoder(icuName(codePage), QStringConverter::Flag::Stateless);
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const QString s = decoder.isValid() ? decoder.decode(QByteArrayView(&byte, 1)) : QString();
            const bool defined = s.size() == 1 && s.at(0) != QChar::ReplacementCharacter;
            (*slot)[b] = defined ? char16_t(s.at(0).unicode()) : char16_t(b);
        }
    }
    return slot->data();
}

bool isAscii(const char* p, qsizetype n)
{
    quint64 any = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 w;
        std::memcpy(&w, p + i, 8);
        any |= w;
    }
    for (; i < n; ++i)
        any |= quint8(p[i]);
    return (any & 0x8080808080808080ull) == 0;
}

} // namespace

Collation Collation::fromBytes(const char* b)
{
    return Collation{wire::loadU32(b), quint8(b[4])};
}

int Collation::codePage() const
{
    if (isUtf8())
        return 65001;
    if (sortId != 0) {
        if (const int cp = codePageOfSortId(sortId))
            return cp;
    }
    if (const int cp = codePageOfFullLcid(lcid()))
        return cp;
    return codePageOfLanguage(lcid() & 0x3FF);
}

CharDecoder::CharDecoder(int codePage) : codePage_(codePage)
{
    if (codePage == 65001)
        return;
    if (isDoubleByte(codePage))
        converter_ = std::make_unique<QStringDecoder>(icuName(codePage), QStringConverter::Flag::Stateless);
    else
        table_ = singleByteTable(codePage);
}

CharDecoder::~CharDecoder() = default;

QString CharDecoder::decode(const char* data, qsizetype size) const
{
    if (isAscii(data, size))
        return QString::fromLatin1(data, size);
    if (table_) {
        QString s(size, Qt::Uninitialized);
        QChar* out = s.data();
        for (qsizetype i = 0; i < size; ++i)
            out[i] = QChar(table_[quint8(data[i])]);
        return s;
    }
    if (converter_ && converter_->isValid())
        return converter_->decode(QByteArrayView(data, size));
    return platform::textFromUtf8(QByteArrayView(data, size));
}

CharDecoders::CharDecoders() = default;
CharDecoders::~CharDecoders() = default;

const CharDecoder& CharDecoders::forCodePage(int codePage)
{
    auto& slot = decoders_[codePage];
    if (!slot)
        slot = std::make_unique<CharDecoder>(codePage);
    return *slot;
}

} // namespace quarlend::sqlclient
