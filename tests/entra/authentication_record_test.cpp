#include "entra/authentication_record.h"

#include "platform/errors.h"
#include "../common/qt_print.h"

#include <gtest/gtest.h>

using quarlend::entra::AuthenticationRecord;
using quarlend::platform::InvalidOperationError;
using quarlend::platform::JsonError;

namespace {

AuthenticationRecord ada()
{
    return {u"ada@contoso.example"_qs, u"login.microsoftonline.com"_qs,
            u"bbbbbbbb-0000-4000-8000-000000000002.aaaaaaaa-0000-4000-8000-000000000001"_qs,
            u"aaaaaaaa-0000-4000-8000-000000000001"_qs, u"04b07795-8ddb-461a-bbee-02f9e1bf7b46"_qs};
}

} // namespace

TEST(AuthenticationRecordTest, SerializesOneCompactObjectInItsFixedOrder)
{
    EXPECT_EQ(ada().serialize(),
              QByteArray(R"({"username":"ada@contoso.example","authority":"login.microsoftonline.com",)"
                         R"("homeAccountId":"bbbbbbbb-0000-4000-8000-000000000002.)"
                         R"(aaaaaaaa-0000-4000-8000-000000000001",)"
                         R"("tenantId":"aaaaaaaa-0000-4000-8000-000000000001",)"
                         R"("clientId":"04b07795-8ddb-461a-bbee-02f9e1bf7b46","version":"1.0"})"));
}

TEST(AuthenticationRecordTest, WritesMissingMembersAsNullAndEscapesAsTheDefaultJsonEncoder)
{
    const AuthenticationRecord record{u"o'neil+test<x>@exämple.org"_qs, std::nullopt, std::nullopt, u""_qs,
                                      std::nullopt};
    EXPECT_EQ(record.serialize(),
              QByteArray(R"({"username":"o\u0027neil\u002Btest\u003Cx\u003E@ex\u00E4mple.org","authority":null,)"
                         R"("homeAccountId":null,"tenantId":"","clientId":null,"version":"1.0"})"));
    EXPECT_EQ(AuthenticationRecord::deserialize(record.serialize()), record);
}

TEST(AuthenticationRecordTest, ReadsMembersInAnyOrderAndIgnoresUnknownOnes)
{
    const AuthenticationRecord record = AuthenticationRecord::deserialize(
        R"({"version":"1.0","tenantId":"t1","extra":{"a":[1,2]},"username":"u"})");
    EXPECT_EQ(record, (AuthenticationRecord{u"u"_qs, std::nullopt, std::nullopt, u"t1"_qs, std::nullopt}));
}

TEST(AuthenticationRecordTest, RefusesTextThatIsNotJsonAsAJsonFailureAndJsonOfAnotherShapeAsInvalid)
{
    for (const char* text : {"", "{\"username\":", "not json", "{\"username\":\"u\"} x"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(AuthenticationRecord::deserialize(QByteArray(text)), JsonError);
    }
    for (const char* text : {"[]", "null", "\"u\"", "{\"username\":42}", "{\"tenantId\":{}}", "{\"version\":1}",
                             "{\"version\":null}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(AuthenticationRecord::deserialize(QByteArray(text)), InvalidOperationError);
    }
}

TEST(AuthenticationRecordTest, RefusesAnotherVersionNamingBothVersions)
{
    try {
        AuthenticationRecord::deserialize(R"({"username":"u","version":"2.0"})");
        FAIL() << "a record of version 2.0 was read";
    } catch (const InvalidOperationError& failure) {
        EXPECT_TRUE(failure.message().contains(u"'2.0'")) << failure.message().toStdString();
        EXPECT_TRUE(failure.message().contains(u"'1.0'")) << failure.message().toStdString();
    }
}
