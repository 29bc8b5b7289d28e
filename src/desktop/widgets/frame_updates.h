#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QBasicTimer>

#include <functional>

namespace quarlend::desktop {

// Gathers the view changes that arrive faster than a screen shows them and applies them together once per frame:
// a streamed answer lays its text out at most once a frame, however many pieces come in meanwhile. UI thread only.
class FrameUpdates : public QObject {
    Q_OBJECT

public:
    static constexpr int frameMilliseconds = 16;

    explicit FrameUpdates(QObject* parent = nullptr);

    // A call that runs apply at the next frame, once however often it is made since; nothing runs once the
    // context is gone.
    static std::function<void()> byFrame(QObject* context, std::function<void()> apply);

    // apply runs at the next frame, once however often it was asked for since; nothing runs once receiver is gone.
    void schedule(QObject* receiver, std::function<void()> apply);
    // Applies now what waits.
    void flush();
    // Something waits for the next frame.
    bool isWaiting() const { return !waiting_.isEmpty(); }

    // Shares out what may be done between two frames among those that do it, in a unit they agree on: each is
    // given what it wants of what is left of the share, the first one all it wants, and one given less does the
    // rest after the next frame. Whole again once a frame is applied.
    qsizetype take(qsizetype wanted, qsizetype share);

Q_SIGNALS:
    // What waited has been applied.
    void applied();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Waiting {
        QPointer<QObject> receiver;
        std::function<void()> apply;
    };

    QBasicTimer timer_;
    QHash<QObject*, Waiting> waiting_;
    qsizetype taken_ = 0;
};

} // namespace quarlend::desktop
