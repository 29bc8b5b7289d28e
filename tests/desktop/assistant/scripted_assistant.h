#pragma once
// A provider that answers from a script, for an AssistantService that is otherwise real: the conversation's
// tests and the panel's drive whole turns through it without a network.

#include "assistant/assistant_provider.h"
#include "core/identity/os_secret_store.h"
#include "platform/cancel.h"

#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace quarlend::desktop::testing {

class MemorySecretStore : public core::ISecretStore {
public:
    std::optional<QString> get(const QString& name) override
    {
        return values.contains(name) ? std::optional<QString>(values.value(name)) : std::nullopt;
    }
    void set(const QString& name, const QString& value) override { values.insert(name, value); }
    bool remove(const QString& name) override { return values.remove(name) > 0; }

    QMap<QString, QString> values;
};

// Holds a streaming answer after a piece until the test opens it or the turn is stopped.
class StreamGate : public QObject {
    Q_OBJECT
public:
    void open()
    {
        isOpen = true;
        Q_EMIT opened();
    }

    QCoro::Task<void> wait(platform::CancelToken cancellation)
    {
        if (isOpen || cancellation.isCancellationRequested())
            co_return;
        // A stop is passed on later, never inside the cancel call that raised it.
        platform::CancelRegistration stop = cancellation.onCancel(
            [this] { QMetaObject::invokeMethod(this, [this] { Q_EMIT opened(); }, Qt::QueuedConnection); });
        co_await qCoro(this, &StreamGate::opened);
    }

    bool isOpen = false;

Q_SIGNALS:
    void opened();
};

// One answer of the fake provider: the pieces it streams, then its reply, a failure, or a stop it asks for.
struct Step {
    QStringList pieces;
    assistant::AssistantReply reply;
    std::exception_ptr failure{};
    std::function<void()> afterPieces{};
    StreamGate* holdAfterFirstPiece = nullptr;
};

class ScriptedProvider : public assistant::IAssistantProvider {
public:
    QCoro::Task<assistant::AssistantReply> askAsync(assistant::AssistantSettings, QString, QString,
                                                    QList<assistant::AssistantMessage> messages,
                                                    QList<assistant::AssistantAction> actions,
                                                    assistant::AssistantTextCallback onText,
                                                    platform::CancelToken cancellation) override
    {
        asked.push_back(messages);
        offered.push_back(actions.size());
        Step step = steps.empty() ? repeat : steps.front();
        if (!steps.empty())
            steps.pop_front();
        for (qsizetype i = 0; i < step.pieces.size(); ++i) {
            co_await onText(step.pieces[i]);
            if (i == 0 && step.holdAfterFirstPiece) {
                co_await step.holdAfterFirstPiece->wait(cancellation);
                cancellation.throwIfCancelled();
            }
        }
        if (step.afterPieces)
            step.afterPieces();
        cancellation.throwIfCancelled();
        if (step.failure)
            std::rethrow_exception(step.failure);
        co_return step.reply;
    }

    QCoro::Task<QList<assistant::AssistantModel>> listModelsAsync(assistant::AssistantSettings, QString,
                                                                  platform::CancelToken) override
    {
        co_return QList<assistant::AssistantModel>{};
    }

    std::deque<Step> steps;
    Step repeat; // once the steps are used up
    std::vector<QList<assistant::AssistantMessage>> asked;
    std::vector<qsizetype> offered;
};

inline assistant::AssistantReply answerReply(const QString& text)
{
    assistant::AssistantReply reply;
    reply.text = text;
    reply.model = QStringLiteral("model-1");
    return reply;
}

inline assistant::AssistantReply callsReply(const QString& text, QList<assistant::AssistantCall> calls)
{
    assistant::AssistantReply reply = answerReply(text);
    reply.calls = std::move(calls);
    return reply;
}

} // namespace quarlend::desktop::testing
