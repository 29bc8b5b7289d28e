/*
 * Lays a child widget over another one and paints the style's focus frame on it. The ring filters
 * the events of the target and of the widget around it, and focus changes and resizes lead to
 * follow(), which fits the ring to its parent and shows or hides it. The ring is a child of
 * `around` and is deleted with it.
 */
#include "desktop/widgets/focus_ring.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWidget>

namespace quarlend::desktop {

namespace {

// Shown only while the target has the focus, so that it costs nothing the rest of the time.
class FocusRing : public QWidget {
public:
    FocusRing(QWidget* target, QWidget* around) : QWidget(around), target_(target)
    {
        setObjectName(QStringLiteral("FocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        target->installEventFilter(this);
        if (around != target)
            around->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::Resize)
            follow();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect();
        // initFrom reads the state of the ring, but the focus is on the target, so the focus flags
        // are set by hand.
        option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }

private:
    void follow()
    {
        setGeometry(parentWidget()->rect());
        setVisible(target_->hasFocus());
        // Siblings created or raised after the ring would otherwise cover it.
        if (isVisible())
            raise();
    }

    QWidget* target_;
};

} // namespace

void showFocusRing(QWidget* target, QWidget* around)
{
    new FocusRing(target, around);
}

} // namespace quarlend::desktop
