#include "sqlclient/prelogin.h"
#include "sqlclient/tds_packet.h"
#include "sqlclient/tds_protocol_error.h"
#include "tds_test_util.h"

#include <gtest/gtest.h>

using namespace quarlend::sqlclient;
using quarlend::sqlclient::test::hex;

namespace {

// The pre-login request of the protocol documentation's example (section 4.1).
const char* const DocumentedPrelogin = "12 01 00 2F 00 00 01 00 00 00 1A 00 06 01 00 20"
                                       "00 01 02 00 21 00 01 03 00 22 00 04 04 00 26 00"
                                       "01 FF 09 00 00 00 00 00 01 00 B8 0D 00 00 01";

} // namespace

TEST(Prelogin, BuildsTheDocumentedRequestByteForByte)
{
    PreloginRequest r;
    r.version = {9, 0, 0, 0};
    r.encryption = PreloginEncryption::On;
    r.instance = QByteArray();
    r.threadId = 3512;
    r.mars = true;
    EXPECT_EQ(framePackets(PacketType::PreLogin, buildPrelogin(r)), hex(DocumentedPrelogin));
}

TEST(Prelogin, LeavesOutOptionsThatAreNotSetAndAddsTraceAndFedAuth)
{
    PreloginRequest r;
    r.instance.reset();
    r.mars.reset();
    r.traceId = std::array<quint8, 36>{};
    r.traceId->fill(0xAB);
    r.fedAuthRequired = true;
    const QByteArray payload = buildPrelogin(r);
    // VERSION, ENCRYPTION, TRACEID, FEDAUTHREQUIRED, then the terminator at 20.
    EXPECT_EQ(payload.left(21), hex("00 00 15 00 06  01 00 1B 00 01  05 00 1C 00 24  06 00 40 00 01  FF"));
    EXPECT_EQ(payload.size(), 21 + 6 + 1 + 36 + 1);
    EXPECT_EQ(payload.back(), char(1));
}

TEST(Prelogin, ReadsTheServerReply)
{
    const QByteArray reply = hex("00 00 1F 00 06  01 00 25 00 01  02 00 26 00 01  04 00 27 00 01"
                                 "06 00 28 00 01  07 00 29 00 20  FF"
                                 "10 00 07 D0 00 00  03  00  01  01")
                             + QByteArray(32, '\x5A');
    const PreloginResponse r = parsePreloginResponse(reply);
    EXPECT_EQ(r.version, (PreloginVersion{16, 0, 2000, 0}));
    EXPECT_EQ(r.encryption, PreloginEncryption::Required);
    EXPECT_EQ(r.instance, quint8(0));
    EXPECT_TRUE(r.mars);
    EXPECT_EQ(r.fedAuthRequired, true);
    EXPECT_EQ(r.nonce, QByteArray(32, '\x5A'));
}

TEST(Prelogin, RejectsRepliesWhoseOptionsDoNotFit)
{
    const char* const broken[] = {
        "",                                          // no terminator
        "00 00 06 00 06",                            // table runs out
        "00 00 06 00 06 FF 10 00",                   // version data beyond the reply
        "01 00 06 00 00 FF",                         // encryption without its byte
        "00 FF FF 00 01 FF",                         // offset far outside
    };
    for (const char* reply : broken)
        EXPECT_THROW(parsePreloginResponse(hex(reply)), TdsProtocolError) << reply;
}
