// What goes over the wire to OpenAI and back, apart from the network: no coroutines here, so the fuzz build can
// instrument it.
#include "assistant/assistant_exception.h"
#include "assistant/provider_http.h"
#include "assistant/providers/event_json.h"
#include "assistant/providers/provider_common.h"
#include "assistant/providers/openai_provider.h"
#include "platform/errors.h"
#include "platform/json.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>

namespace quarlend::assistant {

namespace {

using platform::JsonValueRef;
using platform::JsonWriter;

const QString endMarker = u"[DONE]"_qs;

// The years a date can hold, 0001-01-01 to 9999-12-31, in seconds since 1970.
constexpr qint64 earliestSecond = -62135596800;
constexpr qint64 latestSecond = 253402300799;

void writeMessage(JsonWriter& writer, const char* role, const QString& content)
{
    writer.writeStartObject();
    writer.writeString("role", role);
    writer.writeString("content", content);
    writer.writeEndObject();
}

// Writes one turn as the API wants it, the role of its first message deciding the form for the
// whole turn, so a turn must not be empty. A user or assistant turn takes its text from that first
// message.
void writeTurn(JsonWriter& writer, const QList<AssistantMessage>& turn)
{
    switch (turn.first().role) {
    case AssistantRole::User:
        writeMessage(writer, "user", turn.first().text);
        return;
    case AssistantRole::Assistant:
        writeMessage(writer, "assistant", turn.first().text);
        return;
    case AssistantRole::Result:
        // Each result becomes a message of its own, tied by its call id to the entry in the
        // "tool_calls" of the assistant message before it.
        for (const AssistantMessage& message : turn) {
            writer.writeStartObject();
            writer.writeString("role", "tool");
            writer.writeString("tool_call_id", message.callId);
            writer.writeString("content", message.text);
            writer.writeEndObject();
        }
        return;
    case AssistantRole::Action: {
        // All calls of the turn share one assistant message, so their texts are joined into its
        // single content. Texts "Looking" and "" give "Looking"; when all are blank the content is
        // null, which the API takes beside tool calls.
        QStringList texts;
        for (const AssistantMessage& message : turn)
            if (!isBlank(message.text))
                texts.append(message.text);
        writer.writeStartObject();
        writer.writeString("role", "assistant");
        writer.writeNullableString("content", texts.isEmpty() ? std::nullopt : std::optional(texts.join(u'\n')));
        writer.writeStartArray("tool_calls");
        for (const AssistantMessage& message : turn) {
            writer.writeStartObject();
            writer.writeString("id", message.callId);
            writer.writeString("type", "function");
            writer.writeStartObject("function");
            writer.writeString("name", message.action);
            // The API wants the arguments as a string holding JSON, not as a nested object, so
            // they go back in the text form in which they were streamed.
            writer.writeString("arguments", sentArguments(message.arguments));
            writer.writeEndObject();
            writer.writeEndObject();
        }
        writer.writeEndArray();
        writer.writeEndObject();
        return;
    }
    }
}

// The path is appended to the endpoint as it stands, so callers pass it with its leading slash.
QNetworkRequest requestTo(const AssistantSettings& settings, const QString& path, const QString& key)
{
    QNetworkRequest request(QUrl(settings.endpointOrDefault() + path));
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    return request;
}

// A missing or non-numeric "created" just leaves the model undated, while a number out of range
// throws and so fails the whole listing.
std::optional<QDateTime> releaseTime(const JsonValueRef& element)
{
    const std::optional<JsonValueRef> created = eventjson::member(element, "created");
    if (!created || !created->isNumber())
        return std::nullopt;
    const qint64 seconds = created->int64();
    // Both bounds are still allowed: 253402300799 is the last second of 9999, and one more throws.
    if (seconds < earliestSecond || seconds > latestSecond)
        throw platform::ArgumentError(
            u"The model's release time %1 lies beyond the years a date can hold."_qs.arg(seconds), u"seconds"_qs);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace

// The family test looks at the start of the id, the excluded words anywhere in it. "gpt-4o" and
// "o3-mini" pass; "gpt-4o-audio-preview" falls to "audio", and "omni-moderation-latest" already
// fails the family test because "m" is no digit.
bool OpenAIProvider::isChatModel(const QString& id)
{
    static const std::array<QString, 14> excluded{
        u"audio"_qs,    u"realtime"_qs, u"transcribe"_qs, u"tts"_qs,  u"embedding"_qs,
        u"image"_qs,    u"moderation"_qs, u"search"_qs,   u"instruct"_qs, u"whisper"_qs,
        u"dall-e"_qs,   u"sora"_qs,     u"codex"_qs,      u"computer-use"_qs};
    const QString lowered = id.toLower();
    // The size is checked before the second character is read, so an id of just "o" is turned down
    // without reading past its end.
    const bool family = lowered.startsWith(u"gpt-"_qs)
                        || (lowered.size() >= 2 && lowered[0] == u'o' && lowered[1] >= u'0' && lowered[1] <= u'9');
    return family && std::none_of(excluded.begin(), excluded.end(),
                                  [&lowered](const QString& word) { return lowered.contains(word); });
}

core::HttpRequest OpenAIProvider::askRequest(const AssistantSettings& settings, const QString& key,
                                             const QString& system, const QList<AssistantMessage>& messages,
                                             const QList<AssistantAction>& actions)
{
    core::HttpRequest request{"POST", requestTo(settings, u"/v1/chat/completions"_qs, key), {}};
    request.request.setRawHeader("accept", "text/event-stream");
    ProviderHttp::setJson(request, [&](JsonWriter& writer) {
        writer.writeStartObject();
        writer.writeString("model", settings.model);
        writer.writeBoolean("stream", true);
        // Without this option a streamed answer brings no token counts. With it they come in a
        // late chunk whose "choices" is empty, which is why handle reads the usage before it looks
        // at the choices.
        writer.writeStartObject("stream_options");
        writer.writeBoolean("include_usage", true);
        writer.writeEndObject();
        // An answer that reaches this budget ends with the finish reason "length", which still
        // counts as complete.
        writer.writeNumber("max_completion_tokens", answerBudget);
        writer.writeStartArray("messages");
        // The system text goes first, ahead of the conversation.
        writeMessage(writer, "system", system);
        for (const QList<AssistantMessage>& turn : ProviderHttp::turns(messages))
            writeTurn(writer, turn);
        writer.writeEndArray();
        // The API turns down an empty "tools" array, so the member is left out when there are no
        // actions.
        if (!actions.isEmpty()) {
            writer.writeStartArray("tools");
            for (const AssistantAction& action : actions) {
                writer.writeStartObject();
                writer.writeString("type", "function");
                writer.writeStartObject("function");
                writer.writeString("name", action.name);
                writer.writeString("description", action.description);
                // The name is written apart from its value because the parameters are a JSON value
                // of their own, nested here and not quoted as a string.
                writer.writePropertyName("parameters");
                ProviderHttp::writeJson(writer, action.parameters);
                writer.writeEndObject();
                writer.writeEndObject();
            }
            writer.writeEndArray();
        }
        writer.writeEndObject();
    });
    return request;
}

core::HttpRequest OpenAIProvider::modelsRequest(const AssistantSettings& settings, const QString& key)
{
    return core::HttpRequest{"GET", requestTo(settings, u"/v1/models"_qs, key), {}};
}

QList<AssistantModel> OpenAIProvider::models(const QByteArray& body)
{
    return listedModels(body, [](const JsonValueRef& element, const QString& id) -> std::optional<AssistantModel> {
        // The id is tested before the release time is read, so an out-of-range time on a model
        // that is left out anyway cannot fail the listing.
        if (!isChatModel(id))
            return std::nullopt;
        return AssistantModel{id, id, releaseTime(element)};
    });
}

OpenAIStream::OpenAIStream(QString model, QString key)
    : key_(std::move(key))
{
    answer_.model = std::move(model);
}

// Works through one chunk in a fixed order: end marker, error, model and usage, then the first
// choice with its text, calls and finish reason. Text and arguments pass through answer_, which
// throws once the answer grows too large, so a piece is returned only after it has been counted.
std::optional<QString> OpenAIStream::handle(const SseEvent& event)
{
    // The marker is not JSON, so it has to be caught before the parse, which would throw on it.
    if (event.data == endMarker) {
        ended_ = true;
        return std::nullopt;
    }
    const platform::JsonDocument document = platform::JsonDocument::parse(event.data);
    const JsonValueRef root = document.root();
    // Only an object counts as an error; a chunk with "error": null is read on as usual.
    if (eventjson::object(root, "error"))
        throw AssistantException(u"OpenAI stopped the answer: "_qs + ProviderHttp::errorMessage(event.data, key_));
    if (const std::optional<QString> model = eventjson::string(root, "model"))
        answer_.model = *model;
    // Chunks before the last carry a null usage, which object() passes over. The counts are
    // running totals for the answer, so a later one replaces the earlier and is not added to it.
    if (const std::optional<JsonValueRef> usage = eventjson::object(root, "usage")) {
        if (const std::optional<JsonValueRef> tokens = usage->find("prompt_tokens"))
            answer_.inputTokens = tokens->int32();
        if (const std::optional<JsonValueRef> tokens = usage->find("completion_tokens"))
            answer_.outputTokens = tokens->int32();
    }
    const std::optional<JsonValueRef> choices = eventjson::member(root, "choices");
    // The usage chunk leaves here, its counts already stored.
    if (!choices || !choices->isArray() || choices->size() == 0)
        return std::nullopt;
    // The request does not ask for several choices, so the answer is in the first.
    const JsonValueRef choice = choices->at(0);
    std::optional<QString> piece;
    if (const std::optional<JsonValueRef> delta = eventjson::object(choice, "delta")) {
        piece = eventjson::string(*delta, "content");
        if (piece)
            answer_.grow(answer_.text, *piece);
        const std::optional<JsonValueRef> toolCalls = delta->find("tool_calls");
        if (toolCalls && toolCalls->isArray()) {
            for (const JsonValueRef& element : toolCalls->items()) {
                // Checked ahead of the lookups below, so that an element of another kind is
                // reported as malformed data.
                element.requireObject();
                const std::optional<JsonValueRef> index = element.find("index");
                // An element without an index takes the current number of calls as its index: with
                // calls at 0 and 1 it becomes 2. The reference stays good while more calls are
                // added, since a map does not move its entries.
                PendingCall& call = answer_.call(index ? index->int32() : qint32(answer_.calls.size()));
                // Later pieces of a call may repeat its id and name empty: they add nothing.
                if (const std::optional<QString> id = eventjson::string(element, "id"); id && !id->isEmpty())
                    answer_.set(call.id, *id);
                if (const std::optional<JsonValueRef> function = eventjson::object(element, "function")) {
                    if (const std::optional<QString> name = eventjson::string(*function, "name");
                        name && !name->isEmpty())
                        answer_.set(call.name, *name);
                    // Arguments arrive in fragments and are appended, unlike the id and name,
                    // which are replaced: {"a" followed by :1} makes {"a":1}. A fragment alone
                    // need not be valid JSON.
                    if (const std::optional<QString> arguments = eventjson::string(*function, "arguments"))
                        answer_.grow(call.arguments, *arguments);
                }
            }
        }
    }
    // This makes the answer complete but does not end the stream, so reading goes on to the usage
    // chunk and the end marker.
    if (const std::optional<QString> reason = eventjson::string(choice, "finish_reason"))
        answer_.stopReason = reason;
    return piece;
}

// The finish reason "content_filter" is the one that marks the reply as refused.
AssistantReply OpenAIStream::reply() const
{
    return answer_.reply(u"content_filter"_qs);
}

} // namespace quarlend::assistant
