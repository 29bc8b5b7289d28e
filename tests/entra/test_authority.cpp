#include "test_authority.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <stdexcept>

namespace quarlend::entra::testing {

namespace {

const std::string clientId = "04b07795-8ddb-461a-bbee-02f9e1bf7b46";

void openssl(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        throw std::runtime_error("openssl " + arguments.join(u' ').toStdString() + " failed: "
                                 + process.readAll().toStdString());
}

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

void refuse(httplib::Response& response, int status, const std::string& error, const std::string& description)
{
    response.status = status;
    response.set_content(json({{u"error"_qs, QString::fromStdString(error)},
                               {u"error_description"_qs, QString::fromStdString(description)
                                                             + u"\r\nTrace ID: 0000\r\nCorrelation ID: 1111"_qs}}),
                         "application/json");
}

} // namespace

TestCa::TestCa()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the test CA");
    const QString folder = dir_.path();
    QFile extensions(dir_.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the certificate extensions");
    extensions.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n");
    extensions.close();
    const QStringList ecKey{u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs, u"ec_paramgen_curve:P-256"_qs, u"-nodes"_qs};
    openssl(QStringList{u"req"_qs, u"-x509"_qs} + ecKey
                + QStringList{u"-keyout"_qs, u"ca.key"_qs, u"-out"_qs, u"ca.crt"_qs, u"-days"_qs, u"2"_qs,
                              u"-subj"_qs, u"/O=Quarlend tests/CN=Quarlend Test CA"_qs, u"-addext"_qs,
                              u"basicConstraints=critical,CA:TRUE"_qs, u"-addext"_qs,
                              u"keyUsage=critical,keyCertSign,cRLSign"_qs},
            folder);
    openssl(QStringList{u"req"_qs} + ecKey
                + QStringList{u"-keyout"_qs, u"server.key"_qs, u"-out"_qs, u"server.csr"_qs, u"-subj"_qs,
                              u"/O=Quarlend tests/CN=localhost"_qs},
            folder);
    openssl({u"x509"_qs, u"-req"_qs, u"-in"_qs, u"server.csr"_qs, u"-CA"_qs, u"ca.crt"_qs, u"-CAkey"_qs,
             u"ca.key"_qs, u"-CAcreateserial"_qs, u"-out"_qs, u"server.crt"_qs, u"-days"_qs, u"2"_qs,
             u"-extfile"_qs, u"server.ext"_qs},
            folder);
}

void TestCa::trustInQt() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(caPath(), QSsl::Pem);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

TestAuthority::TestAuthority(bool trusted)
{
    if (trusted)
        ca_.trustInQt();
    server_ = std::make_unique<httplib::SSLServer>(ca_.certPath().toStdString().c_str(),
                                                   ca_.keyPath().toStdString().c_str());
    if (!server_->is_valid())
        throw std::runtime_error("the test authority's TLS setup failed");
    using httplib::Request;
    using httplib::Response;
    server_->Get(R"(/([^/]+)/oauth2/v2\.0/authorize)",
                 [this](const Request& request, Response& response) { authorize(request, response); });
    server_->Post(R"(/([^/]+)/oauth2/v2\.0/token)",
                  [this](const Request& request, Response& response) { token(request, response); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("the test authority found no port");
    thread_ = std::thread([this]() { server_->listen_after_bind(); });
    // stop() only stops a server that already runs.
    while (!server_->is_running())
        std::this_thread::yield();
}

TestAuthority::~TestAuthority()
{
    server_->stop();
    thread_.join();
}

QUrl TestAuthority::host() const
{
    return QUrl(QStringLiteral("https://localhost:%1/").arg(port_));
}

QString TestAuthority::environment() const
{
    return QStringLiteral("localhost:%1").arg(port_);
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
void TestAuthority::authorize(const httplib::Request& request, httplib::Response& response)
{
    Fields fields(request.params.begin(), request.params.end());
    const std::lock_guard lock(mutex_);
    authorizeCalls_.push_back({request.matches[1], fields, 0});
    const std::string redirectUri = field(fields, "redirect_uri");
    if (redirectUri.rfind("http://localhost:", 0) != 0) {
        response.status = 400;
        return;
    }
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
    response.status = 302;
    response.set_header("Location", redirectUri + "?" + answer.query(QUrl::FullyEncoded).toStdString());
}

void TestAuthority::token(const httplib::Request& request, httplib::Response& response)
{
    const Fields fields = formOf(request.body);
    const std::string tenant = request.matches[1];
    const std::string grant = field(fields, "grant_type");
    const std::lock_guard lock(mutex_);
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
            refuse(response, 400, "invalid_grant", "AADSTS70000: The provided grant is not valid.");
        else
            issueTokens(tenant, field(fields, "scope"), response);
        if (code != codes_.end())
            codes_.erase(code); // a code serves once
    } else if (grant == "refresh_token") {
        const auto known = refreshTokens_.find(field(fields, "refresh_token"));
        if (refreshRefusal_)
            refuse(response, refreshRefusal_->second, refreshRefusal_->first,
                   "AADSTS700082: The refresh token has expired.");
        else if (known == refreshTokens_.end() || !known->second || field(fields, "client_id") != clientId)
            refuse(response, 400, "invalid_grant", "AADSTS9002313: Invalid request.");
        else {
            known->second = false; // refresh tokens are rotated: the old one is spent
            issueTokens(tenant, field(fields, "scope"), response);
        }
    } else {
        refuse(response, 400, "unsupported_grant_type", "AADSTS70003: The grant type is not supported.");
    }
    tokenCalls_.push_back({tenant, fields, response.status});
}

void TestAuthority::issueTokens(const std::string& tenant, const std::string& scope, httplib::Response& response)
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
    response.status = 200;
    response.set_content(
        json({{u"token_type"_qs, u"Bearer"_qs},
              {u"scope"_qs, QString::fromStdString(scope)},
              {u"expires_in"_qs, lifetime_},
              {u"access_token"_qs, QString::fromStdString(accessToken)},
              {u"refresh_token"_qs, QString::fromStdString(refreshToken)},
              {u"id_token"_qs, QString::fromStdString(idToken)},
              {u"client_info"_qs, clientInfoText}}),
        "application/json");
}

} // namespace quarlend::entra::testing
