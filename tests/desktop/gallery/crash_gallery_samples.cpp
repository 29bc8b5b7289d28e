// The crash window in the gallery, for a failure just now and for one from the last run.
#include "style_gallery.h"

#include "desktop/crash/crash_window.h"

#include <QCoreApplication>

namespace quarlend::desktop::gallery {

namespace {

// A report as the tool writes one, with the calls that led to the failure: a real one has more of them than
// the details box shows at once.
QString sampleReport(const QString& where)
{
    QString report = QStringLiteral(
                         "Quarlend SQL Vellamont 0.1.0\n"
                         "When: 2024-03-05 14:07:09 +01:00\n"
                         "System: Debian GNU/Linux 12 (bookworm) (X64), Qt 6.4.2\n"
                         "Where: %1\n"
                         "Diagnostics log: off\n"
                         "Support: support@quarlend.example\n"
                         "\n"
                         "quarlend::platform::IoError: Could not write the results of sqlprod01 / Sales: password=***\n"
                         "  Inner: quarlend::platform::Error: The disk is full.\n")
                         .arg(where);
    for (int call = 0; call < 12; ++call) {
        report += QStringLiteral("   at /usr/bin/quarlend-sql-vellamont(+0x2f%1) [0x55d0c8f7%1]\n")
                      .arg(0x1a4c - call * 0x1f4, 4, 16, QLatin1Char('0'));
    }
    report += QStringLiteral("   at /lib/x86_64-linux-gnu/libQt6Core.so.6(_ZN7QObject5eventEP6QEvent+0x1a6) "
                             "[0x7f3e2b4c51a6]\n");
    return report;
}

} // namespace

QUARLEND_GALLERY_SAMPLE(crashWindow)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    return new CrashWindow(QStringLiteral("Quarlend SQL Vellamont"),
                           sampleReport(QStringLiteral("the screen's thread; the app kept going")), false);
}

QUARLEND_GALLERY_SAMPLE(crashWindowLastTime)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    return new CrashWindow(QStringLiteral("Quarlend SQL Vellamont"),
                           sampleReport(QStringLiteral("a background thread; the app had to close")), true);
}

} // namespace quarlend::desktop::gallery
