/*
 * Plays one crash scenario in a child process and reports what happened as printed lines and an
 * exit code. Crash handling is attached first, then the name picks how to fail: on a thread, in
 * the background pool, or in a step on the event loop. Scenarios with a main window queue their
 * failures as steps and add two more, which print the crash windows and close them. The steps hold
 * references to that main window, so the loop has to end before it goes out of scope.
 */
#include "crash_scenarios.h"
#include "crash_windows.h"

#include "core/diagnostics/diagnostic_log.h"
#include "desktop/crash/crash_handler.h"
#include "desktop/crash/crash_window.h"
#include "platform/errors.h"
#include "platform/fire_and_forget.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <thread>

namespace quarlend::desktop::testing {

namespace {

const QString toolName = QStringLiteral("Quarlend SQL Vellamont");

[[noreturn]] void fail()
{
    throw platform::Error(QString::fromLatin1(failureMessage));
}

// The exception may not leave a noexcept function, so std::terminate runs here and no catch
// further up, such as one around event delivery, gets to see it.
void failWithoutLettingGo() noexcept
{
    fail();
}

void print(const QString& name, const QString& value)
{
    std::printf("%s=%s\n", qPrintable(name), value.toUtf8().constData());
    // A crash can end the process without flushing stdio, so each line is pushed out at once;
    // otherwise a parent reading through a pipe could lose it.
    std::fflush(stdout);
}

QString yesOrNo(bool yes)
{
    return yes ? QStringLiteral("yes") : QStringLiteral("no");
}

int crashFileCount()
{
    return QDir(core::DiagnosticLog::defaultFolder()).entryList({QStringLiteral("crash-*")}, QDir::Files).size();
}

// What the parent checks of the crash windows on screen; the details come last, as they are.
void printWindows(const QWidget* mainWindow)
{
    const QList<CrashWindow*> windows = crashWindows();
    print(QStringLiteral("windows"), QString::number(windows.size()));
    print(QStringLiteral("crash files"), QString::number(crashFileCount()));
    print(QStringLiteral("pointer"), yesOrNo(QFile::exists(CrashHandler::lastCrashFile())));
    // With no window the output stops after the first three lines, so a reader finds neither a
    // heading nor details.
    if (windows.isEmpty())
        return;
    CrashWindow* window = windows.first();
    print(QStringLiteral("heading"), window->findChild<QLabel*>(QStringLiteral("HeadingText"))->text());
    print(QStringLiteral("over main window"), yesOrNo(window->parentWidget() == mainWindow));
    print(QStringLiteral("modal"), yesOrNo(window->windowModality() != Qt::NonModal));
    print(QStringLiteral("details"), detailsOf(window));
}

// Closes the crash windows and lets their showing end, so the child ends with nothing left running.
void closeWindows()
{
    // QPointer turns null when its window is destroyed, so the wait below is for destruction, not
    // just for hiding.
    QList<QPointer<CrashWindow>> open;
    for (CrashWindow* window : crashWindows()) {
        open << window;
        window->reject();
    }
    if (!QTest::qWaitFor([&] { return std::all_of(open.begin(), open.end(), [](auto& w) { return w.isNull(); }); }))
        print(QStringLiteral("closed windows"), QStringLiteral("still there"));
    // One more pass of the event loop runs what the end of the windows has queued.
    QTest::qWait(0);
}

using Steps = std::shared_ptr<QList<std::function<void()>>>;

// Posts step i, which posts the next one once it has run, even when it fails: each step comes after what the
// steps before it posted.
void post(const Steps& steps, qsizetype i)
{
    QMetaObject::invokeMethod(
        qApp,
        [steps, i] {
            if (i == steps->size()) {
                QCoreApplication::exit(0);
                return;
            }
            // The destructor runs on a normal return and during unwinding alike, so a step that
            // throws still queues its successor. With three steps, 0 to 2 run and index 3 ends the
            // loop.
            struct Next {
                const Steps& steps;
                qsizetype i;
                ~Next() { post(steps, i + 1); }
            } next{steps, i};
            (*steps)[i]();
        },
        Qt::QueuedConnection);
}

int runSteps(QList<std::function<void()>> steps)
{
    post(std::make_shared<QList<std::function<void()>>>(std::move(steps)), 0);
    return QApplication::exec();
}

QCoro::Task<> failAfterWaiting()
{
    // Even a zero sleep suspends the coroutine, so the failure comes when the event loop resumes
    // it and not inside the step that started it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    fail();
}

} // namespace

int runScenario(const QString& name)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5.1"));
    CrashHandler::attach(toolName);

    if (name == u"thread") {
        std::thread worker(fail);
        // An exception that leaves a thread's function terminates the process, so the return below
        // is reached only if that did not happen.
        worker.join();
        return 1;
    }
    if (name == u"qthread") {
        struct FailingThread : QThread {
            void run() override { fail(); }
        } thread;
        thread.start();
        thread.wait();
        return 1;
    }
    if (name == u"worker-event-loop") {
        // A slot that fails in a worker thread's own event loop: its event passes QuarlendApplication::notify on
        // that thread, which leaves it alone although there is a window to show a crash over.
        QMainWindow mainWindow;
        mainWindow.show();
        QThread worker;
        QObject inWorker;
        inWorker.moveToThread(&worker);
        worker.start();
        QMetaObject::invokeMethod(&inWorker, fail, Qt::QueuedConnection);
        // Nothing asks the worker's loop to quit, so this holds the main thread while the queued
        // call fails over there.
        worker.wait();
        return 1;
    }
    if (name == u"noexcept")
        return runSteps({failWithoutLettingGo});
    if (name == u"slot-without-owner")
        return runSteps({fail});
    if (name == u"unobserved") {
        platform::startInBackground(fail);
        // The count has to wait for the pool to be idle, or it could be taken before the failure.
        QThreadPool::globalInstance()->waitForDone();
        print(QStringLiteral("crash files"), QString::number(crashFileCount()));
        return 0;
    }

    QMainWindow mainWindow;
    mainWindow.setWindowTitle(toolName);
    // "late" keeps the main window hidden whatever the scenario, but only "next-start" has a step
    // that shows it afterwards.
    const bool late = qEnvironmentVariable(mainWindowVariable) == u"late";
    if (!late)
        mainWindow.show();
    QList<std::function<void()>> steps;
    if (name == u"next-start") {
        if (late)
            steps << [&] {
                print(QStringLiteral("before the main window"), QString::number(crashWindows().size()));
                mainWindow.show();
            };
    } else if (name == u"slot-with-owner") {
        steps << fail;
    } else if (name == u"slot-with-owner-twice") {
        // The count between the two failures tells what the first one left; printWindows then
        // tells whether the second changed it.
        steps << fail << [&] { print(QStringLiteral("windows after the first"), QString::number(crashWindows().size())); }
              << fail;
    } else if (name == u"task") {
        steps << [] { platform::startDetached(failAfterWaiting()); };
        steps << [] {
            // The task fails on a later timer event, so printing has to wait for its window.
            if (!QTest::qWaitFor([] { return !crashWindows().isEmpty(); }))
                print(QStringLiteral("task"), QStringLiteral("no crash window"));
        };
    } else {
        // Code 2 tells an unknown name from a scenario that should have crashed and returned 1.
        std::fprintf(stderr, "no such scenario: %s\n", qPrintable(name));
        return 2;
    }
    steps << [&] { printWindows(&mainWindow); } << closeWindows;
    return runSteps(steps);
}

} // namespace quarlend::desktop::testing
