// A 200 KB answer streamed in 2,000 pieces into the assistant panel, offscreen, against the same pieces appended to
// a plain QPlainTextEdit. Each piece comes through the event loop, as a provider's pieces do. Reported for each:
// the time the UI thread was busy, the part of it spent laying out and drawing, and the longest single event (the
// longest stall a person would feel); then the panel's figures as ratios of the plain box's.
//
// Then answers of 1 MB in pieces of the same size, shaped as answers that cost the most: prose without a fence, one
// code line of blanks, and prose ending in a fence line that is still arriving. Each is reported against the 200 KB
// answer's busy time in the panel scaled to 1 MB, with its longest stall against a frame (16 ms).
//
//   ./bench/run.sh assistant_panel_bench

#include "assistant/assistant_service.h"
#include "bench_doubles.h"
#include "core/identity/os_secret_store.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/frame_updates.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace quarlend;
using namespace std::chrono_literals;

namespace {

constexpr int pieceCount = 2000;
constexpr qsizetype answerSize = 200 * 1024;

struct Timing {
    qint64 busy = 0;       // nanoseconds in events
    qint64 layoutPaint = 0;
    qint64 longest = 0;
    qint64 wall = 0;
    QString longestWhat; // the event type and its receiver's class
};

// Times every event the UI thread handles at the outermost level.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_ > 0 || !timing) {
            ++depth_;
            const bool done = QApplication::notify(receiver, event);
            --depth_;
            return done;
        }
        // Asked before the event: a receiver may delete itself while it handles it.
        const bool layoutOrPaint = isLayoutOrPaint(receiver, event);
        const int type = event->type();
        const QString receiverClass = QString::fromLatin1(receiver->metaObject()->className());
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        const bool done = QApplication::notify(receiver, event);
        const qint64 spent = clock.nsecsElapsed();
        --depth_;
        timing->busy += spent;
        if (spent > timing->longest) {
            timing->longest = spent;
            timing->longestWhat = QStringLiteral("event %1 to %2").arg(type).arg(receiverClass);
        }
        if (layoutOrPaint)
            timing->layoutPaint += spent;
        return done;
    }

    Timing* timing = nullptr;

private:
    static bool isLayoutOrPaint(QObject* receiver, QEvent* event)
    {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::UpdateRequest:
        case QEvent::UpdateLater:
        case QEvent::Paint:
            return true;
        case QEvent::Timer:
            // The panel's frame: the streamed text it applies is laid out there.
            return qobject_cast<desktop::FrameUpdates*>(receiver) != nullptr;
        default:
            return false;
        }
    }

    int depth_ = 0;
};

// Runs the event loop until done() holds, timing what the UI thread does meanwhile.
Timing measure(TimedApplication& app, const std::function<void()>& start, const std::function<bool()>& done)
{
    Timing timing;
    QElapsedTimer wall;
    app.timing = &timing;
    wall.start();
    start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The last frame and its drawing.
    QCoreApplication::processEvents();
    timing.wall = wall.nsecsElapsed();
    app.timing = nullptr;
    return timing;
}

Timing streamIntoPanel(TimedApplication& app, const QStringList& parts, const QString& folder)
{
    assistant::AssistantSettingsStore store(folder + u"/assistant.json"_qs);
    store.save(assistant::AssistantSettings{assistant::AssistantProvider::Anthropic, std::nullopt, u"bench"_qs});
    assistant::AssistantService service(store, assistant::AssistantSecrets(std::make_shared<bench::KeyStore>()),
                                        std::make_shared<bench::PiecesProvider>(parts));
    desktop::AssistantViewModel model(service, [] {
        assistant::AssistantContext context;
        context.tool = u"Bench"_qs;
        return context;
    },
                                      [](const QString&) {}, std::nullopt);
    desktop::AssistantPanel panel;
    panel.setAssistant(&model);
    panel.resize(420, 900);
    panel.show();
    QCoreApplication::processEvents();
    return measure(
        app,
        [&] {
            model.setInput(u"Explain the report."_qs);
            model.sendCommand()->execute();
        },
        // Until the panel shows the whole answer: text that came faster than frames follows in later frames.
        [&] { return !model.isBusy() && !panel.findChild<desktop::FrameUpdates*>()->isWaiting(); });
}

Timing streamIntoPlainBox(TimedApplication& app, const QStringList& parts)
{
    QPlainTextEdit box;
    box.setReadOnly(true);
    box.resize(420, 900);
    box.show();
    QCoreApplication::processEvents();
    bool finished = false;
    auto append = [&]() -> QCoro::Task<> {
        for (const QString& piece : parts) {
            co_await QCoro::sleepFor(0ms);
            QTextCursor end(box.document());
            end.movePosition(QTextCursor::End);
            end.insertText(piece);
        }
        finished = true;
    };
    QCoro::Task<> running;
    return measure(app, [&] { running = append(); }, [&] { return finished; });
}

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

void print(const char* name, const Timing& t)
{
    std::printf("%-22s busy %8.1f ms   layout and drawing %8.1f ms   longest stall %6.1f ms (%s)   wall %8.1f ms\n",
                name, ms(t.busy), ms(t.layoutPaint), ms(t.longest), qPrintable(t.longestWhat), ms(t.wall));
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TimedApplication app(argc, argv);
    desktop::QuarlendStyles::apply(app, desktop::Theme::Light);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 2;
    const QString answer = bench::makeAnswer(answerSize);
    const QStringList parts = bench::pieces(answer, pieceCount);
    std::printf("%lld characters in %lld pieces\n", static_cast<long long>(answer.size()),
                static_cast<long long>(parts.size()));

    const Timing baseline = streamIntoPlainBox(app, parts);
    const Timing panel = streamIntoPanel(app, parts, folder.path());
    print("QPlainTextEdit", baseline);
    print("AssistantPanel", panel);
    std::printf("panel / plain box: busy %.2f, layout and drawing %.2f, longest stall %.2f\n",
                double(panel.busy) / double(baseline.busy), double(panel.layoutPaint) / double(baseline.layoutPaint),
                double(panel.longest) / double(baseline.longest));
    std::printf("longest stall of the panel %s 50 ms\n", ms(panel.longest) < 50 ? "under" : "NOT under");

    constexpr qsizetype largeSize = 1024 * 1024;
    const qsizetype pieceSize = parts.first().size();
    const double scaled = double(panel.busy) * double(largeSize) / double(answer.size());
    const QString prose = bench::makeProse(largeSize);
    const struct {
        const char* name;
        QString answer;
    } shapes[] = {
        {"prose, no fence", prose},
        {"code line of blanks", (u"```\n"_qs + QString(largeSize, u' ')).left(largeSize)},
        {"prose, open fence", (prose.left(largeSize / 2) + u"\n```"_qs + u"sql and more "_qs.repeated(largeSize / 13))
                                  .left(largeSize)},
    };
    std::printf("1 MB answers in pieces of %lld, against the 200 KB answer scaled to 1 MB (busy %.1f ms):\n",
                static_cast<long long>(pieceSize), ms(qint64(scaled)));
    for (const auto& shape : shapes) {
        const Timing large = streamIntoPanel(app, bench::pieces(shape.answer, int(largeSize / pieceSize)),
                                             folder.path());
        print(shape.name, large);
        std::printf("%-22s busy %.2f of the scaled answer, longest stall %s 16 ms\n", "", double(large.busy) / scaled,
                    ms(large.longest) < 16 ? "under" : "NOT under");
    }
    return 0;
}
