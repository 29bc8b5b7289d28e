#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

class QWidget;

namespace quarlend::desktop {

// Crash handling: saves a report of every failure that nobody caught, keeps the tool going where it can, and
// shows the report in a crash window, at once or at the next start.
//
// Three hooks:
//   - unhandled: a failure nobody caught on any thread ends the process through std::terminate (it escaped a
//     std::thread or a QThread, or left a noexcept function); the report is saved, with the pointer to it, and
//     the process aborts as it would have;
//   - on the screen: a failure on the UI thread, caught by QuarlendApplication::notify or left in a task started
//     with platform::startDetached; the report is saved and shown over the owner window, or, with no window to
//     show it over, saved with its pointer before the process ends;
//   - unobserved: a failure of blocking work started with platform::startInBackground; it is only logged.
//
// The pointer ("last-crash-<app>.txt" in the logs folder) names the report of the last crash that ended the
// process; the next start shows that report once its main window is on screen, and removes the pointer.
class CrashHandler {
public:
    CrashHandler() = delete;

    // Called once at start-up on the UI thread, after the settings are loaded and the theme applied and before the
    // main window is made: remembers the name, installs the hooks, and posts the showing of the last crash.
    static void attach(const QString& applicationName);
    // Whether attach() has run: until then a failure on the screen goes on as if there were no crash handling.
    static bool isAttached();

    // Builds the report, stores it as a crash file and, unless onScreen, points the pointer file at it. Returns
    // the report. A null or empty folder is the default logs folder.
    static QString save(const QString& applicationName, const std::exception_ptr& failure, bool onScreen,
                        const QString& folder = {});

    // The report the pointer names, once: the pointer is removed. None when there is no pointer, when it cannot
    // be read or removed, or when it names no report.
    static std::optional<QString> takeLastCrash(const QString& folder = {});
    static QString lastCrashFile(const QString& folder = {});

    // The window a crash window is to be modal over: the last visible top-level window, else the main window
    // (the top-level QMainWindow, shown or not), else none.
    static QWidget* owner();

    // Shows a crash window modally over the owner and ends when it closes; returns at once while another one is
    // on screen. Nobody awaits it: it is started with platform::startDetached.
    static QCoro::Task<> showAsync(QWidget* owner, QString report, bool lastTime);

    // The hooks. onUnhandled is the terminate handler: it saves the report of the failure being handled, if any,
    // with its pointer, and aborts; it saves once per process. onUnobserved logs the failure under "Task".
    // onScreenError (UI thread) saves the report and shows it over the owner; without an owner it saves the
    // report with its pointer and aborts.
    static void onUnhandled();
    static void onUnobserved(std::exception_ptr failure);
    static void onScreenError(std::exception_ptr failure);

    // Showing the last crash once the main window is on screen.
    static void showLastCrashWhenOpen();
    static void showLastCrash(QWidget* window);
};

} // namespace quarlend::desktop
