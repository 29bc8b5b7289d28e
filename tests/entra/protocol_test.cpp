// The pieces of the browser sign-in that can be checked on their own: PKCE, the redirect's form text,
// the request scopes, tenant names and the authorize address.
#include "entra/loopback_redirect_listener.h"
#include "entra/pkce.h"
#include "entra/token_endpoint.h"
#include "entra/identity_exceptions.h"

#include "platform/errors.h"
#include "../common/qt_print.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace quarlend::entra::detail;

TEST(PkceTest, ChallengeIsTheS256OfTheVerifierAsInRfc7636)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(Pkce::challengeOf(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_qs),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_qs);
}

TEST(PkceTest, EachSignInGetsAFreshVerifierOfTheRequiredForm)
{
    const Pkce first = Pkce::create();
    const Pkce second = Pkce::create();
    const QRegularExpression form(u"^[A-Za-z0-9_-]{43}$"_qs);
    EXPECT_TRUE(form.match(first.verifier).hasMatch()) << first.verifier.toStdString();
    EXPECT_EQ(first.challenge, Pkce::challengeOf(first.verifier));
    EXPECT_NE(first.verifier, second.verifier);
    EXPECT_NE(randomUrlSafeText(32), randomUrlSafeText(32));
    EXPECT_EQ(randomUrlSafeText(5).size(), 7);
}

TEST(RedirectFormTest, DecodesPercentAndPlusAndKeepsTheLastOfARepeatedName)
{
    const QHash<QString, QString> fields =
        parseFormText("code=a%2Bb%3D&error_description=AADSTS65004%3a+User+declined&state=1&state=2&flag&=x");
    EXPECT_EQ(fields.value(u"code"_qs), u"a+b="_qs);
    EXPECT_EQ(fields.value(u"error_description"_qs), u"AADSTS65004: User declined"_qs);
    EXPECT_EQ(fields.value(u"state"_qs), u"2"_qs);
    EXPECT_TRUE(fields.contains(u"flag"_qs));
}

TEST(RedirectRequestTest, OnlyAGetOfTheRootWithAnAnswerAndTheExpectedStateIsTheAnswer)
{
    using Kind = RedirectRequest::Kind;
    struct Case {
        QByteArray head;
        Kind kind;
    };
    const Case cases[] = {
        {"GET /?code=c&state=s7 HTTP/1.1\r\nHost: localhost:5000", Kind::Answer},
        {"GET /?error=access_denied&state=s7 HTTP/1.1", Kind::Answer},
        {"GET /?state=forged&code=c&state=s7 HTTP/1.1", Kind::Answer},
        {"GET /?code=c&state=s7x HTTP/1.1", Kind::NotTheAnswer},
        {"GET /?code=c&state=s7&state=forged HTTP/1.1", Kind::NotTheAnswer},
        {"GET /?code=c HTTP/1.1", Kind::NotTheAnswer},
        {"GET /?state=s7 HTTP/1.1", Kind::NotTheAnswer},
        {"GET /favicon.ico?code=c&state=s7 HTTP/1.1", Kind::NotTheAnswer},
        {"GET / HTTP/1.1", Kind::NotTheAnswer},
        {"POST /?code=c&state=s7 HTTP/1.1", Kind::Malformed},
        {"GET  /?code=c&state=s7 HTTP/1.1", Kind::Malformed},
        {"GET /?code=c&state=s7", Kind::Malformed},
        {"", Kind::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.toStdString());
        EXPECT_EQ(readRedirectRequest(c.head, u"s7"_qs).kind, c.kind);
    }
    EXPECT_EQ(readRedirectRequest("GET /?code=c&state=s7 HTTP/1.1", u"s7"_qs).query,
              (QHash<QString, QString>{{u"code"_qs, u"c"_qs}, {u"state"_qs, u"s7"_qs}}));
    EXPECT_EQ(readRedirectRequest("GET /?code=c&state= HTTP/1.1", QString()).kind, Kind::NotTheAnswer);
}

TEST(TokenEndpointTest, AsksForTheScopesWithTheSignInScopesOnce)
{
    EXPECT_EQ(requestScopes({u"https://database.windows.net//.default"_qs, u"OpenID"_qs}),
              (QStringList{u"https://database.windows.net//.default"_qs, u"OpenID"_qs, u"profile"_qs,
                           u"offline_access"_qs}));
}

TEST(TokenEndpointTest, TakesOnlyTenantNamesThatCannotLeaveTheirPathSegment)
{
    for (const char16_t* good : {u"organizations", u"aaaaaaaa-0000-4000-8000-000000000001", u"contoso.onmicrosoft.com"})
        EXPECT_TRUE(isValidTenant(QStringView(good))) << QString::fromUtf16(good).toStdString();
    for (const char16_t* bad : {u"", u"../common", u"a/b", u"t?x=1", u"t#f", u".hidden", u"t%2F", u"t n"})
        EXPECT_FALSE(isValidTenant(QStringView(bad))) << QString::fromUtf16(bad).toStdString();
}

TEST(TokenEndpointTest, AuthorizeAddressCarriesTheCodeFlowWithPkceAndState)
{
    const TokenEndpoint endpoint(QUrl(u"https://login.example/"_qs), u"client"_qs);
    const QUrl url = endpoint.authorizeUrl({u"organizations"_qs, {u"https://management.azure.com/.default"_qs},
                                            u"http://localhost:5000"_qs, u"challenge"_qs, u"st+te"_qs, u""_qs});
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), u"https://login.example/organizations/oauth2/v2.0/authorize"_qs);
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(u"response_type"_qs), u"code"_qs);
    EXPECT_EQ(query.queryItemValue(u"client_id"_qs), u"client"_qs);
    EXPECT_EQ(query.queryItemValue(u"redirect_uri"_qs, QUrl::FullyDecoded), u"http://localhost:5000"_qs);
    EXPECT_EQ(query.queryItemValue(u"code_challenge_method"_qs), u"S256"_qs);
    EXPECT_EQ(query.queryItemValue(u"code_challenge"_qs), u"challenge"_qs);
    EXPECT_EQ(query.queryItemValue(u"state"_qs, QUrl::FullyDecoded), u"st+te"_qs);
    EXPECT_EQ(query.queryItemValue(u"scope"_qs, QUrl::FullyDecoded),
              u"https://management.azure.com/.default openid profile offline_access"_qs);
    EXPECT_FALSE(query.hasQueryItem(u"login_hint"_qs));
}

TEST(TokenEndpointTest, RefusesAnAuthorityThatIsNotHttps)
{
    for (const char16_t* host : {u"http://login.example/", u"login.example", u"https://"}) {
        EXPECT_THROW(TokenEndpoint(QUrl(QString::fromUtf16(host)), u"client"_qs),
                     quarlend::platform::ArgumentError);
    }
}

TEST(TokenEndpointTest, FindsTheAccountInTheIdTokenAndClientInfo)
{
    const auto part = [](const char* json) {
        return QString::fromLatin1(
            QByteArray(json).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    TokenResponse response;
    response.idToken = part(R"({"alg":"none"})") + u'.'
                       + part(R"({"tid":"t1","oid":"o1","upn":"upn@x","preferred_username":"ada@x"})") + u".sig"_qs;
    SignedInAccount account = TokenEndpoint::accountOf(response);
    EXPECT_EQ(account.homeAccountId, u"o1.t1"_qs);
    EXPECT_EQ(account.username, u"ada@x"_qs);
    EXPECT_EQ(account.tenantId, u"t1"_qs);

    // The home account comes from client info when there is one (a guest's id token names the guest tenant).
    response.clientInfo = part(R"({"uid":"home-oid","utid":"home-tid"})");
    EXPECT_EQ(TokenEndpoint::accountOf(response).homeAccountId, u"home-oid.home-tid"_qs);

    response.idToken = u"not-a-token"_qs;
    EXPECT_THROW(TokenEndpoint::accountOf(response), quarlend::entra::AuthenticationFailedException);
}

TEST(TokenEndpointTest, KeepsATokenForWhatTheAnswerSaysButNeverBeyondADay)
{
    struct Case {
        const char* expiresIn; // as it stands in the answer; null: left out
        qint64 kept;           // seconds from now
    };
    const Case cases[] = {
        {nullptr, 3600},
        {"3599", 3599},
        {"\"4000\"", 4000},
        {"86400", 86400},
        {"86401", 86400},
        {"9223372036854775807", 86400},
        {"\"9223372036854775807\"", 86400},
        {"1e300", 86400},
        {"\"99999999999999999999\"", 86400},
        {"0", 0},
        {"-9223372036854775808", 0},
        {"-1e300", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiresIn ? c.expiresIn : "left out");
        QByteArray body = R"({"access_token":"at","token_type":"Bearer")";
        if (c.expiresIn)
            body += QByteArray(R"(,"expires_in":)") + c.expiresIn;
        body += '}';
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const TokenResponse response = readTokenResponse(body);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(response.expiresOn.isValid());
        EXPECT_GE(response.expiresOn.toSecsSinceEpoch(), before + c.kept);
        EXPECT_LE(response.expiresOn.toSecsSinceEpoch(), after + c.kept);
        EXPECT_EQ(response.accessToken, u"at"_qs);
    }
}
