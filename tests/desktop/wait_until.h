#pragma once
// Runs the event loop until a condition holds, for answers that arrive from another process.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace quarlend::desktop::testing {

// False when the condition still does not hold after a bound far beyond any healthy answer.
inline bool waitUntil(const std::function<bool()>& condition)
{
    const QDeadlineTimer deadline(30000);
    QTimer wakeUp; // so that the loop looks at the condition and the deadline even when no event comes
    wakeUp.start(50);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return condition();
}

} // namespace quarlend::desktop::testing
