/*
 * Collects view changes by receiver and applies them on a timer tick. schedule() files a change
 * and starts the timer if it is idle; the tick, or a direct flush(), runs what waits, emits
 * applied() and then resets the count that take() keeps.
 */
#include "desktop/widgets/frame_updates.h"

#include <QTimerEvent>

#include <algorithm>

namespace quarlend::desktop {

FrameUpdates::FrameUpdates(QObject* parent)
    : QObject(parent)
{
}

std::function<void()> FrameUpdates::byFrame(QObject* context, std::function<void()> apply)
{
    auto* updates = new FrameUpdates(context);
    return [updates, context, apply = std::move(apply)] { updates->schedule(context, apply); };
}

void FrameUpdates::schedule(QObject* receiver, std::function<void()> apply)
{
    // insert replaces an entry with the same key, so the latest apply for a receiver wins.
    waiting_.insert(receiver, Waiting{receiver, std::move(apply)});
    // Not restarted by later changes: a steady stream still shows a frame every interval.
    if (!timer_.isActive())
        timer_.start(frameMilliseconds, Qt::PreciseTimer, this);
}

void FrameUpdates::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timer_.timerId())
        flush();
    else
        QObject::timerEvent(event);
}

void FrameUpdates::flush()
{
    timer_.stop();
    // The table is emptied before any change runs: one that schedules again waits for the next
    // frame and does not alter the hash being walked.
    const QHash<QObject*, Waiting> waiting = std::exchange(waiting_, {});
    for (const Waiting& change : waiting) {
        if (change.receiver)
            change.apply();
    }
    Q_EMIT applied();
    taken_ = 0;
}

qsizetype FrameUpdates::take(qsizetype wanted, qsizetype share)
{
    // With a share of 100, a first request for 60 leaves 40 for the next; a first request for 150
    // is granted whole and leaves 0.
    const qsizetype given = taken_ == 0 ? wanted : std::clamp<qsizetype>(share - taken_, 0, wanted);
    taken_ += given;
    return given;
}

} // namespace quarlend::desktop
