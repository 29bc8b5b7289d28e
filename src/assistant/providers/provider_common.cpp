/*
 * Gathers streamed answers within fixed limits, turns them into replies, and reads model listings.
 * Stream handlers add pieces through grow, set and call, which throw before an answer gets out of
 * hand, and reply then takes a snapshot of the state. A listing goes through a caller's function
 * that picks and makes the models, and is sorted at the end.
 */
#include "assistant/providers/provider_common.h"

#include "assistant/assistant_exception.h"
#include "assistant/providers/event_json.h"
#include "platform/json.h"

#include <algorithm>

namespace quarlend::assistant {

std::optional<QList<AssistantCall>> finishedCalls(const std::map<qint32, PendingCall>& pending)
{
    // No calls gives none, not an empty list, so a caller can tell by the optional alone whether
    // there are calls to run.
    if (pending.empty())
        return std::nullopt;
    QList<AssistantCall> calls;
    for (const auto& [index, call] : pending)
        calls.append(AssistantCall{call.id, call.name, call.arguments.isEmpty() ? u"{}"_qs : call.arguments});
    return calls;
}

// The total is checked before the append, so a piece that is too long never reaches the part. The
// limit is 64 * 16000 = 1024000 characters, and an answer of exactly that length still passes.
void StreamedAnswer::grow(QString& part, const QString& piece)
{
    length += piece.size();
    if (length > answerLimit)
        throw AssistantException(u"The answer was stopped: it grew past a million characters, far more than a "_qs
                                 u"model writes in one answer."_qs);
    part += piece;
}

// The replaced text stays in the count: "call_1" sent twice adds 12, so a stream that keeps
// repeating a value still meets the limit.
void StreamedAnswer::set(QString& part, const QString& value)
{
    part.clear();
    grow(part, value);
}

PendingCall& StreamedAnswer::call(qint32 index)
{
    // Only a new index can fail: with 16 calls open, their later pieces still get through, and a
    // seventeenth index throws.
    if (!calls.contains(index) && calls.size() >= callLimit)
        throw AssistantException(u"The assistant asked for more than %1 actions in one answer, more than can be "_qs
                                 u"followed one by one, so none of them ran. Ask again, more narrowly."_qs
                                     .arg(callLimit));
    return calls[index];
}

AssistantReply StreamedAnswer::reply(const QString& refusalReason) const
{
    AssistantReply reply;
    reply.text = text;
    reply.model = model;
    reply.inputTokens = inputTokens;
    reply.outputTokens = outputTokens;
    reply.stopReason = stopReason;
    // Without a stop reason the optional equals no string, so an unfinished answer is not marked
    // refused.
    reply.refused = stopReason == refusalReason;
    reply.calls = finishedCalls(calls);
    for (const auto& [index, block] : thinking)
        reply.thinking.append(block);
    return reply;
}

AssistantReply cutShort(AssistantReply reply, const QString& providerName)
{
    if (reply.text.isEmpty())
        throw AssistantException(providerName + u" broke off the answer before any of it came. Ask again."_qs);
    reply.calls.reset();
    reply.cutShort = true;
    return reply;
}

void sortNewestFirst(QList<AssistantModel>& models)
{
    // Dated models go before undated ones first of all, so the times are compared only when both
    // exist. The id settles ties, which keeps the order the same from one listing to the next.
    std::sort(models.begin(), models.end(), [](const AssistantModel& a, const AssistantModel& b) {
        if (a.released.has_value() != b.released.has_value())
            return a.released.has_value();
        if (a.released && *a.released != *b.released)
            return *a.released > *b.released;
        return a.id < b.id;
    });
}

QList<AssistantModel> listedModels(const QByteArray& body, const ListedModel& model)
{
    const platform::JsonDocument document = platform::JsonDocument::parse(body);
    QList<AssistantModel> models;
    const std::optional<platform::JsonValueRef> data = eventjson::member(document.root(), "data");
    // A body that is JSON but has no "data" array gives an empty list, not an error.
    if (!data || !data->isArray())
        return models;
    for (const platform::JsonValueRef& element : data->items()) {
        const std::optional<QString> id = eventjson::string(element, "id");
        if (!id || id->isEmpty())
            continue;
        if (std::optional<AssistantModel> made = model(element, *id))
            models.append(std::move(*made));
    }
    sortNewestFirst(models);
    return models;
}

QString sentArguments(const QString& arguments)
{
    return isBlank(arguments) ? u"{}"_qs : arguments;
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace quarlend::assistant
