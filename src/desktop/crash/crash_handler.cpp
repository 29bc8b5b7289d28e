#include "desktop/crash/crash_handler.h"

#include "core/diagnostics/diagnostic_log.h"
#include "core/private_files.h"
#include "desktop/crash/crash_report.h"
#include "desktop/crash/crash_window.h"
#include "platform/errors.h"
#include "platform/fire_and_forget.h"

#include <qcoro/qcorofuture.h>

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPromise>
#include <QWindow>

#include <atomic>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlend::desktop {

namespace {

using core::DiagnosticLog;

// Set once by attach(), before any hook can run.
QString attachedName;
bool attached = false;
// Read and written on the UI thread only.
bool showing = false;

QString folderOrDefault(const QString& folder)
{
    return folder.isEmpty() ? DiagnosticLog::defaultFolder() : folder;
}

// The text of the crash report at the path, which the pointer file gave. Anybody who can write that file could
// name any file the user may read, to be shown and offered for mailing: only a regular file directly in the logs
// folder, named as DiagnosticLog::saveCrash names crash reports, is read.
std::optional<QString> readCrashReport(const QString& path, const QString& logsFolder)
{
    const QFileInfo info(path);
    const QString prefix = QStringLiteral("crash-") + DiagnosticLog::appName() + QLatin1Char('-');
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(info.path()) != QDir::cleanPath(logsFolder) ||
        !info.fileName().startsWith(prefix) || !info.fileName().endsWith(u".log"))
        return std::nullopt;
    // No link is followed, and a FIFO does not hold the start up: only then is the file known to be regular.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile report;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !report.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return QString::fromUtf8(report.readAll());
}

QWidget* mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget))
            return widget;
    }
    return nullptr;
}

// Waits for the main window's first Show event, once.
class MainOpenedWatch : public QObject {
public:
    explicit MainOpenedWatch(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            auto* window = static_cast<QWidget*>(watched);
            window->removeEventFilter(this);
            deleteLater();
            // The window is only becoming visible now: the crash window follows once it is.
            QMetaObject::invokeMethod(window, [window] { CrashHandler::showLastCrash(window); }, Qt::QueuedConnection);
        }
        return false;
    }
};

// A failure that ends the process: only the first thread to get here saves its report and pointer, then aborts
// the process as std::terminate's default does. Another thread that fails meanwhile waits for that end; the same
// thread coming back (saving failed and ended in std::terminate) aborts at once. A process that ends without a
// failure (std::terminate called directly) leaves no report.
std::atomic<bool> ending{false};
thread_local bool endingHere = false;

[[noreturn]] void endProcess(const std::exception_ptr& failure)
{
    if (endingHere)
        std::abort();
    endingHere = true;
    if (ending.exchange(true)) {
        for (;;)
            ::pause();
    }
    if (failure) {
        try {
            CrashHandler::save(attachedName, failure, false);
        } catch (...) {
        }
    }
    std::abort();
}

} // namespace

void CrashHandler::attach(const QString& applicationName)
{
    attachedName = applicationName;
    attached = true;
    std::set_terminate(&CrashHandler::onUnhandled);
    platform::setBackgroundFailureHook(&CrashHandler::onUnobserved);
    platform::setUnobservedFailureHook(&CrashHandler::onScreenError);
    QMetaObject::invokeMethod(qApp, &CrashHandler::showLastCrashWhenOpen, Qt::QueuedConnection);
}

bool CrashHandler::isAttached()
{
    return attached;
}

QString CrashHandler::save(const QString& applicationName, const std::exception_ptr& failure, bool onScreen,
                           const QString& folder)
{
    const QString report = CrashReport::build(applicationName, failure, QDateTime::currentDateTime(), onScreen);
    const std::optional<QString> path = DiagnosticLog::saveCrash(report, folder);
    if (!onScreen && path) {
        try {
            core::PrivateFiles::replaceFile(lastCrashFile(folder), path->toUtf8());
        } catch (const platform::IoError&) {
        } catch (const platform::AccessDeniedError&) {
        }
    }
    return report;
}

QString CrashHandler::lastCrashFile(const QString& folder)
{
    return folderOrDefault(folder) + QStringLiteral("/last-crash-") + DiagnosticLog::appName() + QStringLiteral(".txt");
}

std::optional<QString> CrashHandler::takeLastCrash(const QString& folder)
{
    QFile pointer(lastCrashFile(folder));
    if (!pointer.exists() || !pointer.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString path = QString::fromUtf8(pointer.readAll()).trimmed();
    pointer.close();
    if (!pointer.remove())
        return std::nullopt;
    return readCrashReport(path, folderOrDefault(folder));
}

QWidget* CrashHandler::owner()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    const QWindowList windows = QGuiApplication::topLevelWindows(); // in the order they were made
    for (auto window = windows.crbegin(); window != windows.crend(); ++window) {
        if (!(*window)->isVisible())
            continue;
        for (QWidget* widget : widgets) {
            const Qt::WindowType type = widget->windowType();
            if (widget->windowHandle() == *window && widget->isVisible() && (type == Qt::Window || type == Qt::Dialog))
                return widget;
        }
    }
    return mainWindow();
}

QCoro::Task<> CrashHandler::showAsync(QWidget* owner, QString report, bool lastTime)
{
    if (showing)
        co_return;
    showing = true;
    try {
        auto* window = new CrashWindow(attachedName, report, lastTime, owner);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // The window goes when it is closed, and with its owner: either way this ends.
        auto closed = std::make_shared<QPromise<void>>();
        closed->start();
        QFuture<void> gone = closed->future();
        QObject::connect(window, &QObject::destroyed, [closed] { closed->finish(); });
        window->open();
        co_await gone;
    } catch (...) {
        DiagnosticLog::error(QStringLiteral("Crash"), QStringLiteral("Showing the crash window"),
                             std::current_exception());
    }
    showing = false;
}

void CrashHandler::onUnhandled()
{
    endProcess(std::current_exception());
}

void CrashHandler::onUnobserved(std::exception_ptr failure)
{
    DiagnosticLog::error(QStringLiteral("Task"), QStringLiteral("A background task"), failure);
}

void CrashHandler::onScreenError(std::exception_ptr failure)
{
    QWidget* window = owner();
    // With no window to show it over, the failure ends the process as if nobody had caught it; ending it here
    // keeps the terminate handler from saving the same failure a second time.
    if (!window)
        endProcess(failure);
    const QString report = save(attachedName, failure, true);
    platform::startDetached(showAsync(window, report, false));
}

void CrashHandler::showLastCrashWhenOpen()
{
    QWidget* window = mainWindow();
    if (!window)
        return;
    if (window->isVisible())
        showLastCrash(window);
    else
        new MainOpenedWatch(window);
}

void CrashHandler::showLastCrash(QWidget* window)
{
    if (std::optional<QString> report = takeLastCrash())
        platform::startDetached(showAsync(window, *report, true));
}

} // namespace quarlend::desktop
