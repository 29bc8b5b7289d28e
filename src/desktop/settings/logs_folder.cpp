/*
 * Creates the default logs folder as far as it can, then hands its file URL to the desktop's
 * launcher and waits for the outcome, which the awaiting caller receives.
 */
#include "desktop/settings/logs_folder.h"

#include "core/diagnostics/diagnostic_log.h"
#include "desktop/widgets/desktop_launcher.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"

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
    co_await DesktopLauncher::openAsync(QUrl::fromLocalFile(folder));
}

} // namespace quarlend::desktop
