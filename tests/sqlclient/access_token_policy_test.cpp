#include "sqlclient/access_token_policy.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

using namespace quarlend::sqlclient;

namespace {

struct PolicyCase {
    const char* what;
    const char* authorityHost;
    const char* resource;
    const char* authority;
    bool allowed;
};

void PrintTo(const PolicyCase& c, std::ostream* out)
{
    *out << c.what;
}

class AccessTokenPolicyCases : public testing::TestWithParam<PolicyCase> {};

TEST_P(AccessTokenPolicyCases, AsksOnlyForAzureSqlFromTheConfiguredSignInService)
{
    const PolicyCase& c = GetParam();
    const AccessTokenPolicy policy(QString::fromUtf8(c.authorityHost));
    const std::optional<QString> refusal =
        policy.refusal({QString::fromUtf8(c.resource), QString::fromUtf8(c.authority)});
    EXPECT_EQ(!refusal.has_value(), c.allowed) << (refusal ? refusal->toStdString() : "allowed");
    if (refusal) {
        EXPECT_TRUE(refusal->endsWith(u"no token was requested."_qs));
    }
}

const char* const Public = "https://login.microsoftonline.com";
const char* const Tenant = "https://login.microsoftonline.com/72f988bf-86f1-41af-91ab-2d7cd011db47";

INSTANTIATE_TEST_SUITE_P(
    Requests, AccessTokenPolicyCases,
    testing::Values(
        PolicyCase{"public resource", Public, "https://database.windows.net/", Tenant, true},
        PolicyCase{"resource without the slash", Public, "https://database.windows.net", Tenant, true},
        PolicyCase{"resource in capitals", Public, "HTTPS://DATABASE.WINDOWS.NET/", Tenant, true},
        PolicyCase{"legacy name of the public sign-in service", Public, "https://database.windows.net/",
                   "https://login.windows.net/72f988bf-86f1-41af-91ab-2d7cd011db47/", true},
        PolicyCase{"authority with an OAuth path", Public, "https://database.windows.net/",
                   "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/authorize", true},
        PolicyCase{"US Government", "https://login.microsoftonline.us", "https://database.usgovcloudapi.net/",
                   "https://login.microsoftonline.us/tenant", true},
        PolicyCase{"China", "login.chinacloudapi.cn", "https://database.chinacloudapi.cn/",
                   "https://login.chinacloudapi.cn/tenant", true},
        PolicyCase{"another service", Public, "https://management.azure.com/", Tenant, false},
        PolicyCase{"a look-alike host", Public, "https://database.windows.net.example.com/", Tenant, false},
        PolicyCase{"a sub-domain", Public, "https://evil.database.windows.net/", Tenant, false},
        PolicyCase{"plain http", Public, "http://database.windows.net/", Tenant, false},
        PolicyCase{"another port", Public, "https://database.windows.net:8443/", Tenant, false},
        PolicyCase{"a path", Public, "https://database.windows.net/other", Tenant, false},
        PolicyCase{"user info", Public, "https://x@database.windows.net/", Tenant, false},
        PolicyCase{"no resource", Public, "", Tenant, false},
        PolicyCase{"another sign-in service", Public, "https://database.windows.net/",
                   "https://login.example.com/tenant", false},
        PolicyCase{"another cloud's sign-in service", Public, "https://database.windows.net/",
                   "https://login.microsoftonline.us/tenant", false},
        PolicyCase{"sign-in over plain http", Public, "https://database.windows.net/",
                   "http://login.microsoftonline.com/tenant", false},
        PolicyCase{"sign-in with user info", Public, "https://database.windows.net/",
                   "https://login.microsoftonline.com@evil.example/tenant", false},
        PolicyCase{"sign-in on another port", Public, "https://database.windows.net/",
                   "https://login.microsoftonline.com:8443/tenant", false},
        PolicyCase{"no authority", Public, "https://database.windows.net/", "", false},
        PolicyCase{"a private sign-in service configured", "https://login.contoso.test",
                   "https://database.windows.net/", "https://login.contoso.test/tenant", true},
        PolicyCase{"the public service when a private one is configured", "https://login.contoso.test",
                   "https://database.windows.net/", Tenant, false}),
    [](const testing::TestParamInfo<PolicyCase>& info) {
        return QString::fromUtf8(info.param.what).replace(u' ', u'_').replace(u'-', u'_').replace(u'\'', u'_').toStdString();
    });

} // namespace
