#include "sqlclient/tds_protocol_error.h"

namespace quarlend::sqlclient {

void throwProtocolError(const char* detail)
{
    throw TdsProtocolError(QStringLiteral("The server's reply is not valid TDS: %1.").arg(QLatin1String(detail)));
}

} // namespace quarlend::sqlclient
