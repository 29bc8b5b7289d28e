#include "core/application_identity.h"

#include "core/diagnostics/diagnostic_log.h"

namespace quarlend::core {

void identifyApplication()
{
    DiagnosticLog::setApplication(QStringLiteral(QUARLEND_APPLICATION_NAME),
                                  QStringLiteral(QUARLEND_APPLICATION_VERSION));
}

QString applicationVersion()
{
    return QStringLiteral(QUARLEND_APPLICATION_VERSION);
}

} // namespace quarlend::core
