/*
 * Turns a caught exception into the text a view displays. The failure is logged first, then
 * rethrown inside a try block so that its dynamic type can pick the path: an exact
 * RequestFailedException goes through requestFailureText, and whatever else was thrown ends at
 * platform::messageOf.
 */
#include "desktop/widgets/error_text.h"

#include "core/diagnostics/diagnostic_log.h"
#include "entra/identity_exceptions.h"
#include "platform/errors.h"

#include <typeinfo>

namespace quarlend::desktop {

namespace {

const QString clientAddressLabel = QStringLiteral("Client address:");

// The service's answer puts the status, headers and content on lines after the sentence that matters.
QString requestFailureText(const QString& message)
{
    QStringList lines = message.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    // The whole message is searched, not just its first line. split gives at least one element
    // even for an empty message, so first() is valid here.
    if (!message.contains(QStringLiteral("ForbiddenByFirewall"), Qt::CaseSensitive))
        return lines.first();
    for (const QString& line : lines) {
        if (line.startsWith(clientAddressLabel, Qt::CaseSensitive)) {
            const QString address = line.mid(clientAddressLabel.size()).trimmed();
            return QStringLiteral("The vault's firewall blocks your address ") + address
                + QStringLiteral(". Add it under the vault's Networking, or use an allowed network.");
        }
    }
    return QStringLiteral(
        "The vault's firewall blocks your network. Add your address under the vault's Networking, or use an "
        "allowed network.");
}

} // namespace

QString ErrorText::short_(const std::exception_ptr& failure)
{
    core::DiagnosticLog::error(QStringLiteral("Screen"), QStringLiteral("What the screen shows"), failure);
    // rethrow_exception needs a non-null pointer, so the empty case has to leave before the try
    // block.
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const entra::RequestFailedException& request) {
        // A type derived from it has its own short message already.
        if (typeid(request) == typeid(entra::RequestFailedException))
            return requestFailureText(request.message());
    } catch (...) {
    }
    // Derived request failures arrive here too, since their catch block ends without returning.
    return platform::messageOf(failure);
}

} // namespace quarlend::desktop
