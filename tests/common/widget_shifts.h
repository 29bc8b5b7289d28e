#pragma once

// Counts how often a widget is moved or resized, also when it ends where it was: a layout pass that moves a
// widget away and back leaves its geometry as it was, but repaints all of it twice.

#include <QEvent>
#include <QObject>
#include <QWidget>

class WidgetShifts : public QObject {
public:
    explicit WidgetShifts(QWidget* widget) { widget->installEventFilter(this); }

    int count() const { return count_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count_ += event->type() == QEvent::Move || event->type() == QEvent::Resize ? 1 : 0;
        return false;
    }

private:
    int count_ = 0;
};
