/*
 * Watches the events of the whole application and keeps the shown windows and dialogs in the order
 * they appeared, so that owner() can search from the newest back. The filter returns false
 * throughout, so no event is held back.
 */
#include "app/open_windows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace quarlend::app {

namespace {

// Windows and dialogs; not menus, tooltips or other pop-ups, which own nothing.
bool isOwnerKind(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && (type == Qt::Window || type == Qt::Dialog);
}

} // namespace

OpenWindows::OpenWindows(QObject* parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

OpenWindows::~OpenWindows()
{
    // The application object can be gone before this one, and then there is nothing to unhook
    // from.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void OpenWindows::setMainWindow(QWidget* window)
{
    main_ = window;
}

QWidget* OpenWindows::owner() const
{
    for (auto window = shown_.crbegin(); window != shown_.crend(); ++window) {
        if (*window && (*window)->isVisible())
            return *window;
    }
    return main_;
}

bool OpenWindows::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isOwnerKind(widget))
        return false;
    // Taking the widget out first keeps it in the list once: with A and B shown, showing A again
    // gives B, A.
    shown_.removeIf([widget](const QPointer<QWidget>& window) { return !window || window == widget; });
    if (type == QEvent::Show)
        shown_.append(widget);
    return false;
}

} // namespace quarlend::app
