#include "desktop/frame_updates.h"

namespace quarlend::desktop {

FrameUpdates::FrameUpdates(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(frameMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &FrameUpdates::flush);
}

void FrameUpdates::schedule(QObject* receiver, std::function<void()> apply)
{
    waiting_.insert(receiver, Waiting{receiver, std::move(apply)});
    // Not restarted by later changes: a steady stream still shows a frame every interval.
    if (!timer_.isActive())
        timer_.start();
}

void FrameUpdates::flush()
{
    timer_.stop();
    const QHash<QObject*, Waiting> waiting = std::exchange(waiting_, {});
    for (const Waiting& change : waiting) {
        if (change.receiver)
            change.apply();
    }
}

} // namespace quarlend::desktop
