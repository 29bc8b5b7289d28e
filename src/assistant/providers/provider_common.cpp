#include "assistant/providers/provider_common.h"

#include <algorithm>

namespace quarlend::assistant {

std::optional<QList<AssistantCall>> finishedCalls(const std::map<qint32, PendingCall>& pending)
{
    if (pending.empty())
        return std::nullopt;
    QList<AssistantCall> calls;
    for (const auto& [index, call] : pending)
        calls.append(AssistantCall{call.id, call.name, call.arguments.isEmpty() ? u"{}"_qs : call.arguments});
    return calls;
}

AssistantReply StreamedAnswer::reply(const QString& refusalReason) const
{
    AssistantReply reply;
    reply.text = text;
    reply.model = model;
    reply.inputTokens = inputTokens;
    reply.outputTokens = outputTokens;
    reply.stopReason = stopReason;
    reply.refused = stopReason == refusalReason;
    reply.calls = finishedCalls(calls);
    return reply;
}

void sortNewestFirst(QList<AssistantModel>& models)
{
    std::sort(models.begin(), models.end(), [](const AssistantModel& a, const AssistantModel& b) {
        if (a.released.has_value() != b.released.has_value())
            return a.released.has_value();
        if (a.released && *a.released != *b.released)
            return *a.released > *b.released;
        return a.id < b.id;
    });
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace quarlend::assistant
