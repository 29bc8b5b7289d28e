#include "desktop/crash/quarlend_application.h"

#include "desktop/crash/crash_handler.h"

#include <QThread>

namespace quarlend::desktop {

QuarlendApplication::QuarlendApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool QuarlendApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt 6 also delivers the events of other threads' loops here; a failure there is not the screen's.
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!CrashHandler::isAttached())
            throw;
        CrashHandler::onScreenError(std::current_exception());
        return false;
    }
}

} // namespace quarlend::desktop
