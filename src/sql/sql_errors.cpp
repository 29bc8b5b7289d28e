#include "sql/sql_errors.h"

#include "platform/errors.h"
#include "sqlclient/tls_session.h"

namespace quarlend::sql {

bool SqlErrors::isCertificateProblem(const std::exception_ptr& failure)
{
    for (std::exception_ptr current = failure; current;) {
        try {
            std::rethrow_exception(current);
        } catch (const sqlclient::TlsError&) {
            return true;
        } catch (const platform::Error& e) {
            if (e.message().contains(u"certificate", Qt::CaseInsensitive))
                return true;
            current = e.inner();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what()).contains(u"certificate", Qt::CaseInsensitive);
        } catch (...) {
            return false;
        }
    }
    return false;
}

} // namespace quarlend::sql
