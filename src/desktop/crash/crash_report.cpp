/*
 * Puts a failure into one block of text. The facts about the run come first, then the failure
 * itself, and the joined text passes through the secret scrubber as the last step. Nothing is kept
 * between calls.
 */
#include "desktop/crash/crash_report.h"

#include "core/diagnostics/diagnostic_log.h"
#include "core/diagnostics/system_info.h"
#include "core/quarlend_links.h"
#include "core/secret_scrubber.h"
#include "desktop/dialogs/about_window.h"

#include <QStringList>

namespace quarlend::desktop {

QString CrashReport::build(const QString& applicationName, const std::exception_ptr& failure, const QDateTime& time,
                           bool onScreen)
{
    using core::SystemInfo;
    // The three values go to a single arg call, so a percent sign in the system's name is not
    // taken for a placeholder. A missing version or log path becomes a word, which keeps the
    // number of header lines the same.
    const QStringList lines{
        applicationName + QLatin1Char(' ') + AboutWindow::threePartVersion().value_or(QStringLiteral("unknown")),
        QStringLiteral("When: ") + time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
            SystemInfo::utcOffset(time),
        QStringLiteral("System: %1 (%2), Qt %3")
            .arg(SystemInfo::operatingSystem(), SystemInfo::architecture(), QStringLiteral(QT_VERSION_STR)),
        QStringLiteral("Where: ") + (onScreen ? QStringLiteral("the screen's thread; the app kept going")
                                              : QStringLiteral("a background thread; the app had to close")),
        QStringLiteral("Diagnostics log: ") + core::DiagnosticLog::filePath().value_or(QStringLiteral("off")),
        QStringLiteral("Support: ") + core::QuarlendLinks::supportAddress(),
        QString(),
        core::DiagnosticLog::describeWithStack(failure),
    };
    // Scrubbing the joined text covers the paths and the failure's message as well.
    return core::SecretScrubber::scrub(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

} // namespace quarlend::desktop
