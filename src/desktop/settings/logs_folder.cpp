#include "desktop/settings/logs_folder.h"

#include "core/diagnostics/diagnostic_log.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"

#include <QDesktopServices>
#include <QUrl>

namespace quarlend::desktop {

QCoro::Task<> LogsFolder::openAsync(QWidget* window)
{
    if (!window)
        co_return;
    const QString folder = core::DiagnosticLog::defaultFolder();
    try {
        platform::AtomicFile::createFolders(folder);
    } catch (const platform::IoError&) {
    } catch (const platform::AccessDeniedError&) {
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    co_return;
}

} // namespace quarlend::desktop
