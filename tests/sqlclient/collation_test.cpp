#include "sqlclient/collation.h"
#include "tds_test_util.h"

#include <gtest/gtest.h>

using namespace quarlend::sqlclient;
using quarlend::sqlclient::test::hex;

TEST(Collation, ReadsLcidFlagsAndSortIdFromTheFiveBytes)
{
    // SQL_Latin1_General_CP1_CI_AS as servers send it.
    const Collation c = Collation::fromBytes(hex("09 04 D0 00 34").constData());
    EXPECT_EQ(c.lcid(), 0x0409u);
    EXPECT_EQ(c.sortId, 0x34);
    EXPECT_FALSE(c.isUtf8());
    EXPECT_EQ(c.codePage(), 1252);
}

TEST(Collation, FindsTheCodePageOfSortOrdersAndLanguages)
{
    struct Case {
        quint32 info;
        quint8 sortId;
        int codePage;
    };
    const Case cases[] = {
        {0x00D00409, 30, 437},   {0x00D00409, 42, 850},   {0x00D00409, 51, 1252}, {0x00D00409, 82, 1250},
        {0x00D00409, 106, 1251}, {0x00D00409, 114, 1253}, {0x00D00409, 130, 1254}, {0x00D00409, 138, 1255},
        {0x00D00409, 146, 1256}, {0x00D00409, 154, 1257}, {0x00D00409, 183, 1252},
        {0x00D00411, 0, 932},    {0x00D10411, 0, 932},    {0x00D00804, 0, 936},   {0x00D00404, 0, 950},
        {0x00D00C04, 0, 950},    {0x00D00412, 0, 949},    {0x00D0041E, 0, 874},   {0x00D00405, 0, 1250},
        {0x00D0041A, 0, 1250},   {0x00D0081A, 0, 1250},   {0x00D00C1A, 0, 1251},  {0x00D00419, 0, 1251},
        {0x00D00408, 0, 1253},   {0x00D0041F, 0, 1254},   {0x00D0040D, 0, 1255},  {0x00D00401, 0, 1256},
        {0x00D00425, 0, 1257},   {0x00D0042A, 0, 1258},   {0x00D00407, 0, 1252},  {0x00D00439, 0, 1252},
        {0x04D00409, 0, 65001},  {0x24D00411, 0, 65001},
    };
    for (const Case& c : cases)
        EXPECT_EQ((Collation{c.info, c.sortId}).codePage(), c.codePage) << std::hex << c.info << " " << int(c.sortId);
}

TEST(CharDecoder, DecodesEachSupportedCodePage)
{
    struct Case {
        int codePage;
        const char* bytes;
        const char16_t* text;
    };
    const Case cases[] = {
        {1252, "80 81 E9 41", u"\u20AC\u0081\u00E9A"},
        {1250, "8A E8", u"\u0160\u010D"},
        {1251, "C0 FF", u"\u0410\u044F"},
        {1253, "C1 F9", u"\u0391\u03C9"},
        {1254, "D0 FE", u"\u011E\u015F"},
        {1255, "E0 FA", u"\u05D0\u05EA"},
        {1256, "C7 E1", u"\u0627\u0644"},
        {1257, "C0 E8", u"\u0104\u010D"},
        {1258, "C3 E3", u"\u0102\u0103"},
        {874, "A1 E0", u"\u0E01\u0E40"},
        {932, "82 A0 B1 87 40", u"\u3042\uFF71\u2460"},
        {936, "C4 E3 BA C3 80", u"\u4F60\u597D\u20AC"},
        {949, "B0 A1 81 41", u"\uAC00\uAC02"},
        {950, "A4 40 A4 A4", u"\u4E00\u4E2D"},
        {437, "80 9B", u"\u00C7\u00A2"},
        {850, "80 9B", u"\u00C7\u00F8"},
        {65001, "C3 A9 F0 9F 98 80", u"\u00E9\U0001F600"},
        {1252, "", u""},
    };
    CharDecoders decoders;
    for (const Case& c : cases) {
        const QByteArray bytes = hex(c.bytes);
        EXPECT_EQ(decoders.forCodePage(c.codePage).decode(bytes.constData(), bytes.size()),
                  QString::fromUtf16(c.text))
            << c.codePage << " " << c.bytes;
    }
}

TEST(CharDecoder, KeepsPlainAsciiAsItIs)
{
    CharDecoders decoders;
    const QByteArray ascii("SELECT name FROM sys.databases -- 0123456789");
    for (int cp : {1252, 932, 65001, 1256})
        EXPECT_EQ(decoders.forCodePage(cp).decode(ascii.constData(), ascii.size()), QString::fromLatin1(ascii));
}

// A value that starts with U+FEFF keeps it: the character is data, not a marker, in a column's value.
TEST(CharDecoder, AUtf8ValueKeepsTheByteOrderMarkItStartsWith)
{
    CharDecoders decoders;
    const QByteArray bytes = hex("EF BB BF 61");
    EXPECT_EQ(decoders.forCodePage(65001).decode(bytes.constData(), bytes.size()), QStringLiteral("\uFEFFa"));
}
