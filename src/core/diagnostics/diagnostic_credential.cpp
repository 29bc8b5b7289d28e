#include "core/diagnostics/diagnostic_credential.h"

#include "core/diagnostics/diagnostic_log.h"
#include "platform/errors.h"

#include <QElapsedTimer>

namespace quarlend::core {

namespace {

QString tenantText(const std::optional<QString>& tenantId)
{
    if (!tenantId || tenantId->trimmed().isEmpty())
        return QStringLiteral("the home tenant");
    return QStringLiteral("tenant ") + *tenantId;
}

// Milliseconds to the nearest whole one, halves away from zero.
qint64 elapsedMilliseconds(const QElapsedTimer& clock)
{
    return (clock.nsecsElapsed() + 500'000) / 1'000'000;
}

} // namespace

DiagnosticCredential::DiagnosticCredential(std::shared_ptr<entra::TokenCredential> inner, QString label)
    : inner_(std::move(inner)), label_(std::move(label))
{
}

entra::AccessToken DiagnosticCredential::getToken(const entra::TokenRequestContext& context,
                                                  const platform::CancelToken& cancel)
{
    QElapsedTimer clock;
    clock.start();
    const QString request = context.scopes.join(QLatin1Char(' ')) + QStringLiteral(" in ") + tenantText(context.tenantId) +
                            QStringLiteral(" with ") + label_;
    try {
        entra::AccessToken token = inner_->getToken(context, cancel);
        DiagnosticLog::write(QStringLiteral("Token"),
                             QStringLiteral("Got a token for %1 in %2 ms, good until %3 UTC")
                                 .arg(request, QString::number(elapsedMilliseconds(clock)),
                                      token.expiresOn.toUTC().toString(QStringLiteral("HH:mm:ss"))));
        return token;
    } catch (const platform::OperationCancelledError&) {
        throw;
    } catch (...) {
        DiagnosticLog::error(QStringLiteral("Token"), QStringLiteral("A token for ") + request, std::current_exception());
        throw;
    }
}

} // namespace quarlend::core
