#include "entra/token_endpoint.h"

#include "entra/identity_exceptions.h"
#include "platform/errors.h"
#include "platform/json.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <memory>

namespace quarlend::entra::detail {

using platform::CancelToken;
using platform::JsonDocument;

namespace {

constexpr int transferTimeoutMs = 100'000;
constexpr qint64 longestLifetime = 24 * 60 * 60; // no Microsoft Entra access token is issued for longer

QByteArray formBody(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// Posts a form and waits for the whole answer, running a local event loop on the calling thread.
HttpAnswer postForm(const QUrl& url, const QList<std::pair<QString, QString>>& fields, const CancelToken& cancel)
{
    cancel.throwIfCancelled();
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, formBody(fields)));
    {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Destroyed before the reply: a callback running on another thread is waited for.
        const platform::CancelRegistration registration = cancel.onCancel([r = reply.get()]() {
            QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        if (!reply->isFinished())
            loop.exec();
    }
    cancel.throwIfCancelled();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw platform::HttpRequestError(QStringLiteral("Could not reach Microsoft Entra at ") + url.host()
                                         + QStringLiteral(": ") + reply->errorString());
    return {status.toInt(), reply->readAll()};
}

[[noreturn]] void throwRefusal(const HttpAnswer& answer)
{
    QString error;
    QString description;
    try {
        const JsonDocument document = JsonDocument::parse(answer.body);
        if (document.root().isObject()) {
            error = document.root().optionalString(u"error").value_or(QString());
            description = document.root().optionalString(u"error_description").value_or(QString());
        }
    } catch (const platform::JsonError&) {
        // Not JSON (a proxy's page, say): the status alone tells what happened.
    }
    if (error.isEmpty())
        throw RequestFailedException(QStringLiteral("Microsoft Entra answered with status %1.").arg(answer.status),
                                     answer.status);
    QString message = QStringLiteral("Microsoft Entra refused the request (") + error + u')';
    if (const QString line = firstLine(description); !line.isEmpty())
        message += QStringLiteral(": ") + line;
    throw RequestFailedException(message, answer.status, error);
}

// The answer's lifetime in whole seconds (as the token cache keeps them), held between none and the longest
// one: the server's number may be of any size, and it is added to the clock.
qint64 lifetimeOf(double seconds)
{
    if (!(seconds > 0)) // NaN too
        return 0;
    return seconds < double(longestLifetime) ? qint64(seconds) : longestLifetime;
}

QDateTime expiryOf(const platform::JsonValueRef& root)
{
    const std::optional<platform::JsonValueRef> value = root.find(u"expires_in");
    double seconds = 3600; // the platform's usual lifetime when the answer leaves it out
    if (value && value->isNumber())
        seconds = value->number();
    else if (value && value->isString())
        seconds = value->string().toDouble(); // 0 for a text that is no number
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + lifetimeOf(seconds), Qt::UTC);
}

std::optional<JsonDocument> decodeJsonPart(QStringView base64Url)
{
    const auto bytes = QByteArray::fromBase64Encoding(
        base64Url.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    try {
        JsonDocument document = JsonDocument::parse(*bytes);
        if (document.root().isObject())
            return document;
    } catch (const platform::JsonError&) {
    }
    return std::nullopt;
}

QString claim(const JsonDocument& claims, QStringView name)
{
    const std::optional<platform::JsonValueRef> value = claims.root().find(name);
    return value && value->isString() ? value->string() : QString();
}

} // namespace

TokenResponse readTokenResponse(const QByteArray& body)
{
    const JsonDocument document = JsonDocument::parse(body);
    const platform::JsonValueRef root = document.root();
    root.requireObject();
    TokenResponse response;
    response.accessToken = root.member(u"access_token").string();
    response.refreshToken = root.optionalString(u"refresh_token").value_or(QString());
    response.idToken = root.optionalString(u"id_token").value_or(QString());
    response.clientInfo = root.optionalString(u"client_info").value_or(QString());
    response.expiresOn = expiryOf(root);
    return response;
}

TokenEndpoint::TokenEndpoint(const QUrl& authorityHost, QString clientId)
    : authorityHost_(authorityHost), clientId_(std::move(clientId))
{
    if (!authorityHost_.isValid() || authorityHost_.scheme() != u"https" || authorityHost_.host().isEmpty())
        throw platform::ArgumentError(QStringLiteral("The authority host must be an https address."),
                                      QStringLiteral("authorityHost"));
}

QString TokenEndpoint::environment() const
{
    const int port = authorityHost_.port();
    return port < 0 || port == 443 ? authorityHost_.host() : authorityHost_.host() + u':' + QString::number(port);
}

QUrl TokenEndpoint::endpointUrl(const QString& tenant, QStringView leaf) const
{
    QUrl url = authorityHost_;
    QString path = authorityHost_.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + tenant + QStringLiteral("/oauth2/v2.0/") + leaf.toString());
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl TokenEndpoint::authorizeUrl(const AuthorizeRequest& request) const
{
    QList<std::pair<QString, QString>> fields{
        {QStringLiteral("client_id"), clientId_},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("response_mode"), QStringLiteral("query")},
        {QStringLiteral("redirect_uri"), request.redirectUri},
        {QStringLiteral("scope"), requestScopes(request.scopes).join(u' ')},
        {QStringLiteral("state"), request.state},
        {QStringLiteral("code_challenge"), request.codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("prompt"), QStringLiteral("select_account")},
    };
    if (!request.loginHint.isEmpty())
        fields.append({QStringLiteral("login_hint"), request.loginHint});
    QUrl url = endpointUrl(request.tenant, u"authorize");
    url.setQuery(QString::fromLatin1(formBody(fields)), QUrl::StrictMode);
    return url;
}

TokenResponse TokenEndpoint::redeemCode(const QString& tenant, const QStringList& scopes, const QString& code,
                                        const QString& redirectUri, const QString& codeVerifier,
                                        const CancelToken& cancel) const
{
    return post(tenant,
                {
                    {QStringLiteral("client_id"), clientId_},
                    {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                    {QStringLiteral("code"), code},
                    {QStringLiteral("redirect_uri"), redirectUri},
                    {QStringLiteral("code_verifier"), codeVerifier},
                    {QStringLiteral("scope"), requestScopes(scopes).join(u' ')},
                    {QStringLiteral("client_info"), QStringLiteral("1")},
                },
                cancel);
}

TokenResponse TokenEndpoint::redeemRefreshToken(const QString& tenant, const QStringList& scopes,
                                                const QString& refreshToken, const CancelToken& cancel) const
{
    return post(tenant,
                {
                    {QStringLiteral("client_id"), clientId_},
                    {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                    {QStringLiteral("refresh_token"), refreshToken},
                    {QStringLiteral("scope"), requestScopes(scopes).join(u' ')},
                    {QStringLiteral("client_info"), QStringLiteral("1")},
                },
                cancel);
}

TokenResponse TokenEndpoint::post(const QString& tenant, const QList<std::pair<QString, QString>>& fields,
                                  const CancelToken& cancel) const
{
    const HttpAnswer answer = postForm(endpointUrl(tenant, u"token"), fields, cancel);
    if (answer.status < 200 || answer.status > 299)
        throwRefusal(answer);
    return readTokenResponse(answer.body);
}

SignedInAccount TokenEndpoint::accountOf(const TokenResponse& response)
{
    const QStringList parts = response.idToken.split(u'.');
    const std::optional<JsonDocument> claims = parts.size() == 3 ? decodeJsonPart(parts[1]) : std::nullopt;
    if (!claims)
        throw AuthenticationFailedException(QStringLiteral("The sign-in's answer named no account."));
    SignedInAccount account;
    account.tenantId = claim(*claims, u"tid");
    for (QStringView name : {u"preferred_username", u"upn", u"email"}) {
        if (account.username.isEmpty())
            account.username = claim(*claims, name);
    }
    QString uid = claim(*claims, u"oid");
    QString utid = account.tenantId;
    if (const std::optional<JsonDocument> info = decodeJsonPart(response.clientInfo)) {
        uid = claim(*info, u"uid");
        utid = claim(*info, u"utid");
    }
    if (uid.isEmpty() || utid.isEmpty())
        throw AuthenticationFailedException(QStringLiteral("The sign-in's answer named no account."));
    account.homeAccountId = uid + u'.' + utid;
    return account;
}

bool isValidTenant(QStringView tenant)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return tenant.size() <= 256 && pattern.match(tenant).hasMatch();
}

QStringList requestScopes(const QStringList& scopes)
{
    QStringList all;
    for (const QString& scope : scopes + QStringList{u"openid"_qs, u"profile"_qs, u"offline_access"_qs}) {
        if (!all.contains(scope, Qt::CaseInsensitive))
            all.append(scope);
    }
    return all;
}

QString firstLine(QStringView text)
{
    const qsizetype end = text.indexOf(u'\n');
    return (end < 0 ? text : text.first(end)).trimmed().toString();
}

} // namespace quarlend::entra::detail
