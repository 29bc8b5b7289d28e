#include "sqlclient/login7.h"
#include "sqlclient/tds_packet.h"
#include "sqlclient/wire_format.h"
#include "tds_test_util.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace quarlend::sqlclient;
using quarlend::sqlclient::test::hex;

namespace {

// The LOGIN7 request of the protocol documentation's example (section 4.2), a TDS 7.2 login of "sa"
// with an empty password.
const char* const DocumentedLogin = "10 01 00 90 00 00 01 00 88 00 00 00 02 00 09 72"
                                    "00 10 00 00 00 00 00 07 00 01 00 00 00 00 00 00"
                                    "E0 03 00 00 00 00 00 00 09 04 00 00 5E 00 08 00"
                                    "6E 00 02 00 72 00 00 00 72 00 07 00 80 00 00 00"
                                    "80 00 00 00 80 00 04 00 88 00 00 00 88 00 00 00"
                                    "00 50 8B E2 B7 8F 88 00 00 00 88 00 00 00 88 00"
                                    "00 00 00 00 00 00 73 00 6B 00 6F 00 73 00 74 00"
                                    "6F 00 76 00 31 00 73 00 61 00 4F 00 53 00 51 00"
                                    "4C 00 2D 00 33 00 32 00 4F 00 44 00 42 00 43 00";

Login7 documentedLogin()
{
    Login7 l;
    l.tdsVersion = 0x72090002;
    l.packetSize = 4096;
    l.clientProgramVersion = 0x07000000;
    l.clientProcessId = 0x100;
    l.optionFlags1 = 0xE0;
    l.optionFlags2 = 0x03;
    l.typeFlags = 0;
    l.optionFlags3 = 0;
    l.clientLcid = 0x0409;
    l.hostName = QStringLiteral("skostov1");
    l.userName = QStringLiteral("sa");
    l.appName = QStringLiteral("OSQL-32");
    l.clientInterfaceName = QStringLiteral("ODBC");
    l.clientId = {0x00, 0x50, 0x8B, 0xE2, 0xB7, 0x8F};
    return l;
}

quint16 u16At(const QByteArray& b, qsizetype at) { return wire::loadU16(b.constData() + at); }
quint32 u32At(const QByteArray& b, qsizetype at) { return wire::loadU32(b.constData() + at); }

} // namespace

TEST(Login7, BuildsTheDocumentedLoginByteForByte)
{
    EXPECT_EQ(framePackets(PacketType::Login7, buildLogin7(documentedLogin())), hex(DocumentedLogin));
}

TEST(Login7, ScramblesThePasswordAndCountsItsCharacters)
{
    Login7 l;
    l.password = QStringLiteral("ab1");
    const QByteArray payload = buildLogin7(l);
    const quint16 offset = u16At(payload, 44);
    EXPECT_EQ(u16At(payload, 46), 3);
    // Nibbles swapped, then XOR 0xA5: 'a' 0x61 -> 0xB3, 'b' 0x62 -> 0x83, '1' 0x31 -> 0xB6, 0x00 -> 0xA5.
    EXPECT_EQ(payload.mid(offset, 6), hex("B3 A5 83 A5 B6 A5"));
    EXPECT_FALSE(payload.contains(QByteArray("a\0b\0", 4)));
}

TEST(Login7, WritesTheFeatureBlockBehindTheExtensionPointer)
{
    Login7 l = documentedLogin();
    l.features = {utf8SupportFeature(), fedAuthFeature(FedAuthLibrary::Msal, true, hex("03"))};
    const QByteArray payload = buildLogin7(l);
    EXPECT_EQ(u32At(payload, 0), quint32(payload.size()));
    EXPECT_EQ(quint8(payload[27]) & Login7Flags::Extension, Login7Flags::Extension);
    const quint16 pointerAt = u16At(payload, 56);
    EXPECT_EQ(u16At(payload, 58), 4);
    const quint32 blockAt = u32At(payload, pointerAt);
    // UTF8_SUPPORT without data; FEDAUTH with options (MSAL << 1 | echo) and the workflow byte.
    EXPECT_EQ(payload.mid(blockAt), hex("0A 00 00 00 00  02 02 00 00 00 05 03  FF"));
    // The texts that follow the pointer keep their offsets pointing at their own characters.
    const quint16 libraryAt = u16At(payload, 60);
    EXPECT_EQ(payload.mid(libraryAt, 8), hex("4F 00 44 00 42 00 43 00"));
}

TEST(Login7, PutsALongSecurityTokenInTheLongLengthField)
{
    Login7 l;
    l.sspi = QByteArray(70000, 's');
    const QByteArray payload = buildLogin7(l);
    EXPECT_EQ(u16At(payload, 80), 0xFFFF);
    EXPECT_EQ(u32At(payload, 90), 70000u);
    EXPECT_EQ(payload.mid(u16At(payload, 78), 70000), l.sspi);
}

TEST(Login7, RefusesTextsLongerThanTheProtocolAllows)
{
    Login7 l;
    l.appName = QString(129, QLatin1Char('a'));
    try {
        buildLogin7(l);
        FAIL();
    } catch (const quarlend::platform::ArgumentError& e) {
        EXPECT_EQ(e.paramName(), QStringLiteral("Login7.appName"));
    }
    l.appName = QString(128, QLatin1Char('a'));
    EXPECT_NO_THROW(buildLogin7(l));
}

TEST(FedAuthToken, CarriesTheTokenAsUtf16AndTheNonce)
{
    EXPECT_EQ(buildFedAuthToken(QStringLiteral("ey"), hex("01 02")),
              hex("0A 00 00 00  04 00 00 00  65 00 79 00  01 02"));
}
