#include "test_authority.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace quarlend::entra::testing {

using quarlend::testing::HttpsReply;
using quarlend::testing::HttpsRequest;
using quarlend::testing::ServerCertificate;

namespace {

const std::string clientId = "04b07795-8ddb-461a-bbee-02f9e1bf7b46";

std::string randomText(const char* prefix)
{
    return prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 16).toStdString()
           + QByteArray::number(QRandomGenerator::global()->generate64(), 16).toStdString();
}

std::string base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::string json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The form of a token request, decoded independently of the library's own form code.
TestAuthority::Fields formOf(const std::string& body)
{
    TestAuthority::Fields fields;
    const QUrlQuery query(QString::fromStdString(body));
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
        fields[name.toStdString()] = value.toStdString();
    return fields;
}

std::string field(const TestAuthority::Fields& fields, const std::string& name)
{
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

HttpsReply refusal(int status, const std::string& error, const std::string& description)
{
    return HttpsReply{.status = status,
                      .body = json({{u"error"_qs, QString::fromStdString(error)},
                                    {u"error_description"_qs, QString::fromStdString(description)
                                                                  + u"\r\nTrace ID: 0000\r\nCorrelation ID: 1111"_qs}})};
}

// The tenant is the first segment of the path.
std::string tenantOf(const HttpsRequest& request)
{
    return request.path.substr(1, request.path.find('/', 1) - 1);
}

} // namespace

TestAuthority::TestAuthority(bool trusted) : server_(ServerCertificate::TestCa, trusted)
{
    server_.on("GET", "/*/oauth2/v2.0/authorize",
               [this](const HttpsRequest& request) { return authorize(request); });
    server_.on("POST", "/*/oauth2/v2.0/token", [this](const HttpsRequest& request) { return token(request); });
}

QUrl TestAuthority::host() const
{
    return QUrl(QStringLiteral("https://localhost:%1/").arg(server_.port()));
}

QString TestAuthority::environment() const
{
    return QStringLiteral("localhost:%1").arg(server_.port());
}

void TestAuthority::setLifetime(int seconds)
{
    const std::lock_guard lock(mutex_);
    lifetime_ = seconds;
}

void TestAuthority::refuseSignIns(const std::string& error, const std::string& description)
{
    const std::lock_guard lock(mutex_);
    signInRefusal_.emplace(error, description);
}

void TestAuthority::refuseRefreshTokens(const std::string& error, int status)
{
    const std::lock_guard lock(mutex_);
    refreshRefusal_.emplace(error, status);
}

std::vector<TestAuthority::Call> TestAuthority::authorizeCalls() const
{
    const std::lock_guard lock(mutex_);
    return authorizeCalls_;
}

std::vector<TestAuthority::Call> TestAuthority::tokenCalls(const std::string& grantType) const
{
    const std::lock_guard lock(mutex_);
    std::vector<Call> calls;
    for (const Call& call : tokenCalls_) {
        if (grantType.empty() || field(call.fields, "grant_type") == grantType)
            calls.push_back(call);
    }
    return calls;
}

QStringList TestAuthority::secrets() const
{
    const std::lock_guard lock(mutex_);
    return secrets_;
}

std::optional<TestAuthority::Issued> TestAuthority::issued(const QString& accessToken) const
{
    const std::lock_guard lock(mutex_);
    const auto found = accessTokens_.find(accessToken.toStdString());
    return found == accessTokens_.end() ? std::nullopt : std::optional<Issued>(found->second);
}

// The sign-in page: the user is taken to be signed in at once (or refused), and the browser is sent on to
// the redirect address, as the real page does.
HttpsReply TestAuthority::authorize(const HttpsRequest& request)
{
    Fields fields(request.query.begin(), request.query.end());
    const std::lock_guard lock(mutex_);
    authorizeCalls_.push_back({tenantOf(request), fields, 0});
    const std::string redirectUri = field(fields, "redirect_uri");
    if (redirectUri.rfind("http://localhost:", 0) != 0)
        return HttpsReply{.status = 400};
    QUrlQuery answer;
    if (signInRefusal_) {
        answer.addQueryItem(u"error"_qs, QString::fromStdString(signInRefusal_->first));
        answer.addQueryItem(u"error_description"_qs, QString::fromStdString(signInRefusal_->second));
    } else if (field(fields, "response_type") != "code" || field(fields, "code_challenge_method") != "S256"
               || field(fields, "code_challenge").empty() || field(fields, "client_id") != clientId) {
        answer.addQueryItem(u"error"_qs, u"invalid_request"_qs);
    } else {
        const std::string code = randomText("code-");
        codes_[code] = {field(fields, "code_challenge"), redirectUri, field(fields, "client_id")};
        secrets_.append(QString::fromStdString(code));
        answer.addQueryItem(u"code"_qs, QString::fromStdString(code));
    }
    answer.addQueryItem(u"state"_qs, QString::fromStdString(field(fields, "state")));
    return HttpsReply{.status = 302,
                      .headers = {{"Location", redirectUri + "?" + answer.query(QUrl::FullyEncoded).toStdString()}}};
}

HttpsReply TestAuthority::token(const HttpsRequest& request)
{
    const Fields fields = formOf(request.body);
    const std::string tenant = tenantOf(request);
    const std::string grant = field(fields, "grant_type");
    const std::lock_guard lock(mutex_);
    HttpsReply reply;
    for (const char* secret : {"code", "code_verifier", "refresh_token"}) {
        if (!field(fields, secret).empty())
            secrets_.append(QString::fromStdString(field(fields, secret)));
    }
    if (grant == "authorization_code") {
        const auto code = codes_.find(field(fields, "code"));
        const QByteArray challenge = QCryptographicHash::hash(QByteArray::fromStdString(field(fields, "code_verifier")),
                                                              QCryptographicHash::Sha256);
        if (code == codes_.end() || code->second.challenge != base64Url(challenge)
            || code->second.redirectUri != field(fields, "redirect_uri")
            || code->second.clientId != field(fields, "client_id"))
            reply = refusal(400, "invalid_grant", "AADSTS70000: The provided grant is not valid.");
        else
            reply = issueTokens(tenant, field(fields, "scope"));
        if (code != codes_.end())
            codes_.erase(code); // a code serves once
    } else if (grant == "refresh_token") {
        const auto known = refreshTokens_.find(field(fields, "refresh_token"));
        if (refreshRefusal_)
            reply = refusal(refreshRefusal_->second, refreshRefusal_->first,
                            "AADSTS700082: The refresh token has expired.");
        else if (known == refreshTokens_.end() || !known->second || field(fields, "client_id") != clientId)
            reply = refusal(400, "invalid_grant", "AADSTS9002313: Invalid request.");
        else {
            known->second = false; // refresh tokens are rotated: the old one is spent
            reply = issueTokens(tenant, field(fields, "scope"));
        }
    } else {
        reply = refusal(400, "unsupported_grant_type", "AADSTS70003: The grant type is not supported.");
    }
    tokenCalls_.push_back({tenant, fields, reply.status});
    return reply;
}

HttpsReply TestAuthority::issueTokens(const std::string& tenant, const std::string& scope)
{
    const std::string accessToken = randomText("at-");
    const std::string refreshToken = randomText("rt-");
    const QJsonObject claims{{u"tid"_qs, TestUser::tenantId},
                             {u"oid"_qs, TestUser::objectId},
                             {u"preferred_username"_qs, TestUser::username},
                             {u"name"_qs, u"Ada"_qs}};
    const std::string idToken = base64Url(R"({"alg":"none","typ":"JWT"})") + '.'
                                + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".c2ln";
    const QJsonObject clientInfo{{u"uid"_qs, TestUser::objectId}, {u"utid"_qs, TestUser::tenantId}};
    const QString clientInfoText =
        QString::fromStdString(base64Url(QJsonDocument(clientInfo).toJson(QJsonDocument::Compact)));
    accessTokens_[accessToken] = {tenant, scope};
    refreshTokens_[refreshToken] = true;
    secrets_ << QString::fromStdString(accessToken) << QString::fromStdString(refreshToken)
             << QString::fromStdString(idToken);
    return HttpsReply{.body = json({{u"token_type"_qs, u"Bearer"_qs},
                                    {u"scope"_qs, QString::fromStdString(scope)},
                                    {u"expires_in"_qs, lifetime_},
                                    {u"access_token"_qs, QString::fromStdString(accessToken)},
                                    {u"refresh_token"_qs, QString::fromStdString(refreshToken)},
                                    {u"id_token"_qs, QString::fromStdString(idToken)},
                                    {u"client_info"_qs, clientInfoText}})};
}

} // namespace quarlend::entra::testing
