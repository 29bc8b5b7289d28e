#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace quarlend::desktop {

// Tells a widget that the window it sits in, or whether it would be visible in that window, may have changed.
//
// Qt sends a widget no event when an ancestor moves to another parent or is hidden while the window is not shown,
// so the watch filters the widget and every ancestor for ParentChange, ShowToParent and HideToParent, and follows
// the new chain of ancestors after each ParentChange. Those three events cover every change of window() and of
// isVisibleTo(window), whether the window is shown or not.
class WindowWatch : public QObject {
public:
    // Held by the widget as its last member, so it stops before the widget's own destructor has run.
    // `changed` runs after each such event and may look at the widget freely.
    WindowWatch(QWidget* widget, std::function<void()> changed);

    // The top-level window the widget sits in, or nullptr while it has no parent: a widget on its own is not part
    // of any window's content.
    static QWidget* windowOf(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchAncestors();

    QWidget* widget_;
    std::function<void()> changed_;
    QList<QPointer<QWidget>> watched_;
};

} // namespace quarlend::desktop
