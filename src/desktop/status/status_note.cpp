#include "desktop/status/status_note.h"

#include "desktop/status/status_hub.h"
#include "desktop/widgets/window_watch.h"

namespace quarlend::desktop {

StatusNote::StatusNote(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    hide();
    follow();
}

StatusNote::~StatusNote()
{
    leave();
}

void StatusNote::setText(const QString& text)
{
    QLabel::setText(text);
    if (hub_)
        hub_->say(this, text);
    place();
}

// Takes the hub of the window the note now sits in, leaving the one before.
void StatusNote::follow()
{
    QWidget* window = WindowWatch::windowOf(this);
    StatusHub* hub = window ? StatusHub::of(window) : nullptr;
    if (hub == hub_)
        return;
    leave();
    if (hub) {
        hub_ = hub;
        listening_ = connect(hub, &StatusHub::changed, this, &StatusNote::place);
        hub->say(this, text());
    }
    place();
}

void StatusNote::leave()
{
    if (!hub_)
        return;
    StatusHub* hub = hub_;
    hub_ = nullptr;
    disconnect(listening_);
    hub->say(this, QString());
}

void StatusNote::place()
{
    // A note without a parent would show as a window of its own.
    if (!parentWidget())
        return;
    setVisible(!StatusHub::isBlank(text()) && (!hub_ || !hub_->hasBar()));
}

} // namespace quarlend::desktop
