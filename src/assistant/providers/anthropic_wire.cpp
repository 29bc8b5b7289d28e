// What goes over the wire to Anthropic and back, apart from the network: no coroutines here, so the fuzz build
// can instrument it.
#include "assistant/assistant_exception.h"
#include "assistant/provider_http.h"
#include "assistant/providers/anthropic_provider.h"
#include "assistant/providers/event_json.h"
#include "assistant/providers/provider_common.h"
#include "platform/json.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>
#include <array>

namespace quarlend::assistant {

namespace {

using platform::JsonValueRef;
using platform::JsonWriter;

const QByteArray apiVersion = QByteArrayLiteral("2026-10-21");
// Goes out only for current models, together with the "fallbacks" field of the body. askRequest
// decides both from one isCurrent result, so neither is sent without the other.
const QByteArray fallbackBeta = QByteArrayLiteral("server-side-fallback-2026-07-01");

// The model's own text goes out as it is, so numbers keep their form (1.50 stays 1.50); text that is no JSON
// value becomes {} as a schema does, so the body stays JSON.
void writeArguments(JsonWriter& writer, const QString& arguments)
{
    // The parse is only a check: its result is dropped and the bytes themselves are written. A
    // leading byte order mark is not skipped in the check, because writeRawValue would carry it
    // into the middle of the body.
    const QByteArray text = sentArguments(arguments).toUtf8();
    try {
        platform::JsonDocument::parse(text, platform::JsonParseOptions{.skipByteOrderMark = false});
    } catch (const platform::JsonError&) {
        // The caller has already written the property name "input", so a value has to follow. An
        // empty text makes writeJson write {}.
        ProviderHttp::writeJson(writer, QString());
        return;
    }
    writer.writeRawValue(text);
}

// Sends back a block that AnthropicStream::handle collected. A redacted block has only its data,
// and any other type has its text and the signature that belongs to it, so the fields must not be
// mixed or edited.
void writeThinking(JsonWriter& writer, const AssistantThinking& block)
{
    writer.writeStartObject();
    writer.writeString("type", block.type);
    if (block.type == u"redacted_thinking") {
        writer.writeString("data", block.data);
    } else {
        writer.writeString("thinking", block.thinking);
        writer.writeString("signature", block.signature);
    }
    writer.writeEndObject();
}

// Writes one turn from ProviderHttp::turns as one API message. The turn must not be empty, since
// its first message decides the role. Calls go out as the assistant and their results as the user:
// two Action messages followed by two Result messages become one assistant message with two
// tool_use blocks and one user message with two tool_result blocks.
void writeTurn(JsonWriter& writer, const QList<AssistantMessage>& turn)
{
    writer.writeStartObject();
    switch (turn.first().role) {
    case AssistantRole::User:
    case AssistantRole::Assistant:
        writer.writeString("role", turn.first().role == AssistantRole::User ? "user" : "assistant");
        writer.writeString("content", turn.first().text);
        break;
    case AssistantRole::Action:
        writer.writeString("role", "assistant");
        writer.writeStartArray("content");
        // The reasoning goes first and as it came: the provider checks it against its seal.
        for (const AssistantMessage& message : turn)
            for (const AssistantThinking& block : message.thinking)
                writeThinking(writer, block);
        for (const AssistantMessage& message : turn) {
            // Text said before a call gets its own block ahead of that call. Blank text is left
            // out, as the API refuses empty text blocks.
            if (!isBlank(message.text)) {
                writer.writeStartObject();
                writer.writeString("type", "text");
                writer.writeString("text", message.text);
                writer.writeEndObject();
            }
            writer.writeStartObject();
            writer.writeString("type", "tool_use");
            writer.writeString("id", message.callId);
            writer.writeString("name", message.action);
            writer.writePropertyName("input");
            writeArguments(writer, message.arguments);
            writer.writeEndObject();
        }
        writer.writeEndArray();
        break;
    case AssistantRole::Result:
        writer.writeString("role", "user");
        writer.writeStartArray("content");
        for (const AssistantMessage& message : turn) {
            writer.writeStartObject();
            writer.writeString("type", "tool_result");
            // Must equal the "id" written for the matching tool_use block; this is how the API
            // pairs a result with its call.
            writer.writeString("tool_use_id", message.callId);
            writer.writeString("content", message.text);
            writer.writeEndObject();
        }
        writer.writeEndArray();
        break;
    }
    writer.writeEndObject();
}

// The endpoint and the path are joined as plain text, so pathAndQuery has to bring its own leading
// slash. The key travels in a header and never in the address.
QNetworkRequest requestTo(const AssistantSettings& settings, const QString& pathAndQuery, const QString& key)
{
    QNetworkRequest request(QUrl(settings.endpointOrDefault() + pathAndQuery));
    request.setRawHeader("x-api-key", key.toUtf8());
    request.setRawHeader("anthropic-version", apiVersion);
    return request;
}

// A text without a time zone is taken as UTC.
std::optional<QDateTime> releaseTime(const QString& text)
{
    QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    // A text without an offset parses as local time. Changing the spec keeps the clock reading and
    // only relabels it, where a conversion would shift it: "2026-01-05T10:00:00" becomes 10:00 UTC
    // on a machine in any zone. Times with "Z" or an offset are left as parsed.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time;
}

} // namespace

bool AnthropicProvider::isCurrent(const QString& model)
{
    static const std::array<QString, 5> families{u"claude-opus-5"_qs, u"claude-sonnet-5"_qs, u"claude-haiku-5"_qs,
                                                 u"claude-fable-5"_qs, u"claude-mythos-5"_qs};
    // The match is by prefix, so a dated name such as "Claude-Opus-5-20260101" counts as current,
    // while "claude-opus-4" does not.
    const QString name = model.trimmed();
    return std::any_of(families.begin(), families.end(),
                       [&name](const QString& family) { return name.startsWith(family, Qt::CaseInsensitive); });
}

core::HttpRequest AnthropicProvider::askRequest(const AssistantSettings& settings, const QString& key,
                                                const QString& system, const QList<AssistantMessage>& messages,
                                                const QList<AssistantAction>& actions)
{
    const bool current = isCurrent(settings.model);
    core::HttpRequest request{"POST", requestTo(settings, u"/v1/messages"_qs, key), {}};
    request.request.setRawHeader("accept", "text/event-stream");
    if (current)
        request.request.setRawHeader("anthropic-beta", fallbackBeta);
    ProviderHttp::setJson(request, [&](JsonWriter& writer) {
        writer.writeStartObject();
        writer.writeString("model", settings.model);
        writer.writeNumber("max_tokens", answerBudget);
        writer.writeBoolean("stream", true);
        writer.writeString("system", system);
        if (current) {
            writer.writeString("fallbacks", "default");
            writer.writeStartObject("output_config");
            writer.writeString("effort", "medium");
            writer.writeEndObject();
        }
        // With no actions the "tools" property is left out altogether rather than sent as an empty
        // array.
        if (!actions.isEmpty()) {
            writer.writeStartArray("tools");
            for (const AssistantAction& action : actions) {
                writer.writeStartObject();
                writer.writeString("name", action.name);
                writer.writeString("description", action.description);
                writer.writePropertyName("input_schema");
                // A blank or malformed schema goes out as {}, so one bad action does not break the
                // JSON of the whole request.
                ProviderHttp::writeJson(writer, action.parameters);
                writer.writeEndObject();
            }
            writer.writeEndArray();
        }
        writer.writeStartArray("messages");
        for (const QList<AssistantMessage>& turn : ProviderHttp::turns(messages))
            writeTurn(writer, turn);
        writer.writeEndArray();
        writer.writeEndObject();
    });
    return request;
}

core::HttpRequest AnthropicProvider::modelsRequest(const AssistantSettings& settings, const QString& key)
{
    // The listing comes in pages, and without a limit the API returns a much shorter one.
    return core::HttpRequest{"GET", requestTo(settings, u"/v1/models?limit=1000"_qs, key), {}};
}

QList<AssistantModel> AnthropicProvider::models(const QByteArray& body)
{
    // Called for the elements of the listing. A missing display name falls back to the id, and a
    // missing or unreadable date leaves the time empty, so neither drops the model.
    return listedModels(body, [](const JsonValueRef& element, const QString& id) {
        const std::optional<QString> created = eventjson::string(element, "created_at");
        return std::optional(AssistantModel{id, eventjson::string(element, "display_name").value_or(id),
                                            created ? releaseTime(*created) : std::nullopt});
    });
}

AnthropicStream::AnthropicStream(QString model, QString key)
    : key_(std::move(key))
{
    answer_.model = std::move(model);
}

std::optional<QString> AnthropicStream::handle(const SseEvent& event)
{
    const platform::JsonDocument document = platform::JsonDocument::parse(event.data);
    const JsonValueRef root = document.root();
    // The type inside the data wins over the SSE event name, which serves only when the data has
    // none. With neither, the type is empty, no rule matches and the event is ignored.
    const QString type = eventjson::string(root, "type").value_or(event.name.value_or(QString()));
    const std::optional<JsonValueRef> delta = eventjson::object(root, "delta");
    // Stays empty when there is no delta object, so a branch that has matched a particular
    // deltaType may dereference delta without testing it again.
    const QString deltaType = delta ? eventjson::string(*delta, "type").value_or(QString()) : QString();

    // The first rule that applies handles the event, so a tool input delta for an index with no call started is
    // passed over rather than read as text.
    if (type == u"content_block_start") {
        const std::optional<JsonValueRef> block = eventjson::object(root, "content_block");
        const std::optional<QString> blockType = block ? eventjson::string(*block, "type") : std::nullopt;
        if (blockType == u"thinking"_qs || blockType == u"redacted_thinking"_qs) {
            AssistantThinking& kept = answer_.thinking[root.member("index").int32()];
            // A second start for the same index replaces the block instead of adding to the
            // earlier one.
            kept = AssistantThinking();
            kept.type = *blockType;
            answer_.grow(kept.thinking, eventjson::string(*block, "thinking").value_or(QString()));
            answer_.grow(kept.signature, eventjson::string(*block, "signature").value_or(QString()));
            answer_.grow(kept.data, eventjson::string(*block, "data").value_or(QString()));
            return std::nullopt;
        }
        if (blockType == u"tool_use"_qs) {
            PendingCall& call = answer_.call(root.member("index").int32());
            // Later deltas append to the arguments, so a repeated start for this index must begin
            // from nothing. A null id or name becomes an empty string.
            call.arguments.clear();
            answer_.set(call.id, block->member("id").nullableString().value_or(QString()));
            answer_.set(call.name, block->member("name").nullableString().value_or(QString()));
            return std::nullopt;
        }
    }
    if (type == u"content_block_delta" && deltaType == u"input_json_delta") {
        // Fragments are joined by index and not parsed here, since one alone is seldom valid JSON:
        // {"pa and th":1} together give {"path":1}. writeArguments checks the joined text when the
        // call is sent back in the history.
        const auto call = answer_.calls.find(root.member("index").int32());
        if (call != answer_.calls.end()) {
            if (const std::optional<JsonValueRef> part = delta->find("partial_json"))
                answer_.grow(call->second.arguments, part->nullableString().value_or(QString()));
            return std::nullopt;
        }
    }
    if (type == u"content_block_delta" && (deltaType == u"thinking_delta" || deltaType == u"signature_delta")) {
        // The lookup does not create an entry, so a delta whose block never started is dropped.
        // Text and signature grow separately, and both are needed when writeThinking returns the
        // block.
        const auto kept = answer_.thinking.find(root.member("index").int32());
        if (kept != answer_.thinking.end()) {
            if (deltaType == u"thinking_delta")
                answer_.grow(kept->second.thinking, delta->member("thinking").string());
            else
                answer_.grow(kept->second.signature, delta->member("signature").string());
        }
        return std::nullopt;
    }
    if (type == u"message_start") {
        if (const std::optional<JsonValueRef> message = eventjson::object(root, "message")) {
            // The model that actually answers replaces the one from the settings, which stays when
            // the stream names none or null.
            if (const std::optional<JsonValueRef> model = message->find("model"); model && !model->isNull())
                answer_.model = model->string();
            if (const std::optional<JsonValueRef> usage = eventjson::object(*message, "usage"))
                if (const std::optional<JsonValueRef> tokens = usage->find("input_tokens"))
                    answer_.inputTokens = tokens->int32();
            return std::nullopt;
        }
    }
    if (type == u"content_block_delta" && deltaType == u"text_delta") {
        // The piece is both added to the reply and returned for display. Null text gives an empty
        // piece, which askAsync does not pass on to onText.
        const QString piece = delta->member("text").nullableString().value_or(QString());
        answer_.grow(answer_.text, piece);
        return piece;
    }
    if (type == u"message_delta") {
        if (delta)
            if (const std::optional<QString> reason = eventjson::string(*delta, "stop_reason"))
                answer_.stopReason = reason;
        // The count is assigned, not added, because the API reports a running total: 15 and then
        // 40 leaves 40.
        if (const std::optional<JsonValueRef> usage = eventjson::object(root, "usage"))
            if (const std::optional<JsonValueRef> tokens = usage->find("output_tokens"))
                answer_.outputTokens = tokens->int32();
        return std::nullopt;
    }
    // The one place that marks the answer whole. A stop reason alone does not, so a stream that
    // ends after message_delta is still treated as cut short.
    if (type == u"message_stop")
        complete_ = true;
    // The exception leaves askAsync as well, which catches only connection errors, so the text
    // gathered so far is not returned as a reply. errorMessage masks the key in case the server
    // repeats it.
    if (type == u"error")
        throw AssistantException(u"Anthropic stopped the answer: "_qs + ProviderHttp::errorMessage(event.data, key_));
    return std::nullopt;
}

AssistantReply AnthropicStream::reply() const
{
    // Names the stop reason by which this API marks a declined answer. It may be called before the
    // answer is complete, as askAsync does to hand the partial reply to cutShort.
    return answer_.reply(u"refusal"_qs);
}

} // namespace quarlend::assistant
