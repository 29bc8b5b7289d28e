/*
 * Collects the busy notes and the latest message of one window and announces changes through
 * changed(), on which listeners read the state back. changeShowing() and setHasBar() emit nothing
 * themselves; the notes and the bar follow them with start(), stop() or raise().
 */
#include "desktop/status/status_hub.h"

#include "desktop/status/busy_note.h"

#include <QWidget>

namespace quarlend::desktop {

StatusHub::StatusHub(QWidget* window)
    : QObject(window)
    , window_(window)
{
}

StatusHub* StatusHub::of(QWidget* window)
{
    if (auto* hub = window->findChild<StatusHub*>(QString(), Qt::FindDirectChildrenOnly))
        return hub;
    return new StatusHub(window);
}

QString StatusHub::doing() const
{
    // Searched from the newest back: with "Copying" started first and a blank note after it, the
    // answer is "Copying".
    for (auto note = busy_.crbegin(); note != busy_.crend(); ++note) {
        if (!isBlank((*note)->text()))
            return (*note)->text();
    }
    return {};
}

void StatusHub::setHasBar()
{
    hasBar_ = true;
}

void StatusHub::changeShowing(int change)
{
    const int count = showing_ + change;
    if (count <= 0) {
        showing_ = 0;
        window_->unsetCursor();
    } else {
        showing_ = count;
        window_->setCursor(Qt::BusyCursor);
    }
}

void StatusHub::start(BusyNote* note)
{
    // Removed first, so a note started twice is listed once, at the newest place.
    busy_.removeOne(note);
    busy_.append(note);
    Q_EMIT changed();
}

void StatusHub::stop(BusyNote* note)
{
    if (busy_.removeOne(note))
        Q_EMIT changed();
}

void StatusHub::say(const QObject* sayer, const QString& text)
{
    if (!isBlank(text)) {
        message_ = text;
        sayer_ = sayer;
    } else if (sayer_ == sayer) {
        // If A says "Saved" and B then says "Failed", a blank text from A leaves "Failed"
        // standing.
        message_ = QString();
        sayer_ = nullptr;
    }
    Q_EMIT changed();
}

void StatusHub::raise()
{
    Q_EMIT changed();
}

} // namespace quarlend::desktop
