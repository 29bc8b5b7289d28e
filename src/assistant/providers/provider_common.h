#pragma once

#include "assistant/assistant_message.h"
#include "assistant/assistant_reply.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>

// What the Anthropic and OpenAI providers do alike, apart from the network.
namespace quarlend::assistant {

// A call the model is still sending, by its index in the answer.
struct PendingCall {
    QString id;
    QString name;
    QString arguments;
};

// What a streamed answer has gathered so far, whichever provider sends it.
struct StreamedAnswer {
    QString text;
    QString model;
    qint32 inputTokens = 0;
    qint32 outputTokens = 0;
    std::optional<QString> stopReason;
    std::map<qint32, PendingCall> calls;

    // refusalReason: the stop reason by which the provider says the model refused.
    AssistantReply reply(const QString& refusalReason) const;
};

// The calls in the order of their indexes, arguments "{}" when none came; none when there are no calls.
std::optional<QList<AssistantCall>> finishedCalls(const std::map<qint32, PendingCall>& pending);

// Newest first; models without a release time last; the same time ordered by id, code unit by code unit.
void sortNewestFirst(QList<AssistantModel>& models);

// Empty or only white space.
bool isBlank(const QString& text);

} // namespace quarlend::assistant
