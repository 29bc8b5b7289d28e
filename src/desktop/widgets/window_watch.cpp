/*
 * Keeps an event filter on a widget and its chain of parents, and runs a callback when one of them
 * is reparented, or shown or hidden within its parent. After a reparenting the filters are rebuilt
 * before the callback runs.
 */
#include "desktop/widgets/window_watch.h"

#include <QEvent>
#include <QWidget>

namespace quarlend::desktop {

WindowWatch::WindowWatch(QWidget* widget, std::function<void()> changed)
    : widget_(widget)
    , changed_(std::move(changed))
{
    watchAncestors();
}

QWidget* WindowWatch::windowOf(QWidget* widget)
{
    return widget->parentWidget() ? widget->window() : nullptr;
}

void WindowWatch::watchAncestors()
{
    // Old filters come off first, or a former ancestor would go on reporting. A widget deleted
    // meanwhile leaves a null QPointer and is skipped.
    for (const QPointer<QWidget>& widget : std::as_const(watched_)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    watched_.clear();
    for (QWidget* widget = widget_; widget; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        watched_.append(widget);
    }
}

bool WindowWatch::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        watchAncestors();
        changed_();
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        changed_();
        break;
    default:
        break;
    }
    // The watch only listens: false lets the event go on to its widget.
    return false;
}

} // namespace quarlend::desktop
