/*
 * Prepares what a run over SQL databases needs: an SQL service, the runner built on it and the
 * passwords of SQL logins. createRunnerAsync() goes through both forms of getSqlServiceAsync(),
 * which ask the account for a credential only when a target uses Entra. It asks for no passwords;
 * ensurePasswordsAsync() is a separate step for that, and stores each answer through
 * rememberPassword().
 */
#include "app/services/vellamont_services.h"

#include "desktop/account/account_view_model.h"
#include "desktop/settings/settings_store.h"
#include "platform/errors.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "vellamont/vellamont_service.h"

#include <QSet>

namespace quarlend::app {

namespace {

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace

VellamontServices::VellamontServices(Parts parts)
    : parts_(std::move(parts))
{
}

std::optional<QString> VellamontServices::tenantId() const
{
    return parts_.settings->current().tenantId;
}

QCoro::Task<std::shared_ptr<sql::ISqlService>> VellamontServices::getSqlServiceAsync(QList<sql::SqlTarget> targets,
                                                                                    platform::CancelToken cancel)
{
    // One Entra target is enough to need the credential; an empty list needs none.
    const bool entra = std::any_of(targets.cbegin(), targets.cend(),
                                   [](const sql::SqlTarget& t) { return t.signIn == sql::SqlSignIn::Entra; });
    co_return co_await getSqlServiceAsync(entra, std::move(cancel));
}

QCoro::Task<std::shared_ptr<sql::ISqlService>> VellamontServices::getSqlServiceAsync(bool withCredential,
                                                                                    platform::CancelToken cancel)
{
    // Returns before the account is touched, so a run with only Windows or SQL logins does not
    // depend on a sign-in.
    if (!withCredential)
        co_return parts_.sqlServiceFactory(nullptr);
    auto credential = co_await parts_.account->getCredentialAsync(std::move(cancel));
    co_return parts_.sqlServiceFactory(std::move(credential));
}

QCoro::Task<std::shared_ptr<vellamont::VellamontService>>
VellamontServices::createRunnerAsync(QList<sql::SqlTarget> targets, platform::CancelToken cancel)
{
    auto sql = co_await getSqlServiceAsync(std::move(targets), std::move(cancel));
    co_return std::make_shared<vellamont::VellamontService>(std::move(sql));
}

// The arguments are taken by value because the coroutine is suspended while a dialog is open, and
// references to the caller's objects could dangle by then.
QCoro::Task<bool> VellamontServices::ensurePasswordsAsync(QList<sql::SqlTarget> targets,
                                                          std::optional<QString> reason)
{
    QSet<QString> seen;
    for (const auto& target : targets) {
        if (target.signIn != sql::SqlSignIn::SqlLogin || !target.userName || isBlank(*target.userName))
            continue;
        const QString server = target.server.trimmed();
        const QString user = target.userName->trimmed();
        // "SRV1" with "Sa" and "srv1 " with "sa" both give "srv1|sa", so the user is asked once.
        // The dialog and the store get the trimmed text in its own case.
        const QString key = server.toLower() + u'|' + user.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        if (parts_.passwords->get(server, user))
            continue;
        const auto answer = co_await parts_.windows->askPasswordAsync(server, user, reason);
        // Ends at the first dialog without an answer; passwords given before it stay stored.
        if (!answer)
            co_return false;
        rememberPassword(server, user, answer->password, answer->remember);
    }
    co_return true;
}

std::optional<QString> VellamontServices::rememberPassword(const QString& server, const QString& userName,
                                                           const QString& password, bool remember)
{
    try {
        parts_.passwords->set(server, userName, password, remember);
        return std::nullopt;
    } catch (const platform::InvalidOperationError& failure) {
        // This one kind of failure becomes text for the caller to show; others pass through as
        // exceptions.
        return failure.message();
    }
}

QString VellamontServices::describe(const sql::SqlTarget& target)
{
    // Entra adds no part, so such a target may be just its server. An SQL login can give "srv1,
    // SQL login sa, trusts its certificate".
    QStringList parts;
    if (target.signIn == sql::SqlSignIn::Windows)
        parts << QStringLiteral("Windows sign-in");
    else if (target.signIn == sql::SqlSignIn::SqlLogin)
        parts << QStringLiteral("SQL login ") + target.userName.value_or(QString());
    if (target.trustServerCertificate)
        parts << QStringLiteral("trusts its certificate");
    if (parts.isEmpty())
        return target.server;
    return target.server + QStringLiteral(", ") + parts.join(QStringLiteral(", "));
}

} // namespace quarlend::app
