#pragma once

#include "desktop/widgets/window_watch.h"

#include <QPointer>
#include <QWidget>

class QProgressBar;

namespace quarlend::desktop {

class ElidedLabel;
class StatusHub;

// The bar at the bottom of a window: a progress bar and what is being done while anything in the window is busy,
// the window's latest message (also as its tooltip), and at the right end the window's own tools. Placing it in a
// window makes that window's busy notes and status notes show here instead of in place, from then on.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);

    // The content at the bar's right end, or nullptr. The bar takes the widget; one set before is deleted.
    QWidget* tools() const { return tools_; }
    void setTools(QWidget* tools);

private:
    void follow();
    void refresh();

    QProgressBar* bar_;
    ElidedLabel* doingText_;
    ElidedLabel* messageText_;
    QPointer<QWidget> tools_;
    QPointer<StatusHub> hub_;
    QMetaObject::Connection listening_;
    WindowWatch watch_{this, [this] { follow(); }};
};

} // namespace quarlend::desktop
