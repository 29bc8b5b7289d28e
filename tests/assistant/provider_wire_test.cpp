// The providers' wire formats without a network: streamed events into replies, request bodies against files
// kept byte for byte, model lists and their order.
#include "assistant/assistant_exception.h"
#include "assistant/providers/anthropic_provider.h"
#include "assistant/providers/openai_provider.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "../common/qt_print.h"
#include "assistant_print.h"

#include <QFile>

#include <gtest/gtest.h>

#include <variant>

using namespace quarlend::assistant;
using quarlend::platform::ArgumentError;
using quarlend::core::HttpRequest;
using quarlend::platform::JsonError;

namespace {

// Given to each stream and each request below. The error cases spell the same text out inside
// their JSON and expect *** in its place, so changing it here means changing those literals too.
const QString key = u"sk-wire-Key42"_qs;

enum class Provider { Anthropic, OpenAI };

// An event without a name, so the stream can learn its kind from the JSON alone. OpenAI's cases
// use only this form; Anthropic's mix it with named().
SseEvent data(const char* json)
{
    // The literals hold characters beyond ASCII, such as the tick in "lo ✓", which only a UTF-8
    // reading turns back into the one character the outcome expects.
    return SseEvent{std::nullopt, QString::fromUtf8(json)};
}

// An event with a name beside its data. The name and the JSON's own type may disagree on purpose:
// a case below sends the name "error" with the type "ping", and no failure may come of it.
SseEvent named(const char* name, const char* json)
{
    return SseEvent{QString::fromUtf8(name), QString::fromUtf8(json)};
}

// What a stream made of the events: the pieces the live-text callback would get and the reply, or the failure.
struct Outcome {
    // Only pieces with text in them: replay() leaves empty ones out, so a delta of "" shows up
    // neither here nor in the text.
    QStringList pieces{};
    QString text{};
    // Holds the model given to the stream's constructor when no event names one; a null model in
    // an event counts as none.
    QString model{};
    qint32 inputTokens = 0;
    qint32 outputTokens = 0;
    // No value when no event gave a reason, which is how an answer cut short shows itself.
    std::optional<QString> stopReason{};
    bool refused = false;
    // No value means the reply carried no calls at all. That is not equal to an empty list, so an
    // expected outcome without calls must leave this unset.
    std::optional<QList<AssistantCall>> calls{};
    // When this is set, the other members keep their defaults, because failed() starts from a
    // fresh outcome.
    QString failure{}; // "AssistantException: message" or "JsonError"

    // Compares every member, so a new one is checked at once in all cases. PrintTo() below has to
    // be extended by hand, or a mismatch in the new member would print two outcomes that look
    // alike.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails; it must
// stay in the namespace of Outcome.
void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << "pieces=" << o.pieces.join(u'|').toStdString() << " text=" << o.text.toStdString()
        << " model=" << o.model.toStdString() << " tokens=" << o.inputTokens << "/" << o.outputTokens
        << " stop=" << o.stopReason.value_or(u"(none)"_qs).toStdString() << " refused=" << o.refused << " calls=";
    // The loop belongs to the else. An empty list therefore prints nothing, which tells it apart
    // from the "(none)" of a missing one.
    if (!o.calls)
        *os << "(none)";
    else
        for (const AssistantCall& call : *o.calls)
            *os << call.toString().toStdString() << ";";
    *os << " failure=" << o.failure.toStdString();
}

// The outcome of a stream that threw. Pieces handed out before the failure are dropped, so a case
// such as "error_event" doesn't list its "part".
Outcome failed(QString failure)
{
    Outcome outcome;
    outcome.failure = std::move(failure);
    return outcome;
}

// Plays events into a new stream as a reader of the connection would, and gathers what came out.
// Stream needs a constructor taking model and key, and ended(), handle() and reply(). An exception
// of a type not caught here leaves the function and fails the test.
template <typename Stream>
Outcome replay(const std::vector<SseEvent>& events)
{
    // The model is what the reply falls back to, hence the "settings-model" in many outcomes. The
    // key is what the stream must blot out of a provider's error text.
    Stream stream(u"settings-model"_qs, key);
    Outcome outcome;
    try {
        for (const SseEvent& event : events) {
            // Asked before each event, not after the loop: the cases put "never parsed" behind the
            // end event, and handing that to the stream would turn the outcome into a JsonError.
            if (stream.ended())
                break;
            const std::optional<QString> piece = stream.handle(event);
            // No value and an empty string are treated alike, as neither gives the live text
            // anything to show.
            if (piece && !piece->isEmpty())
                outcome.pieces.append(*piece);
        }
    } catch (const AssistantException& e) {
        // The full message is compared, so these cases pin its wording and the masking of the key.
        return failed(u"AssistantException: "_qs + e.message());
    } catch (const JsonError&) {
        // Only the kind of failure is kept. The parser's own wording can change without touching
        // the cases.
        return failed(u"JsonError"_qs);
    }
    // Read whether or not the stream reached its end event; several cases simply run out of events
    // and still expect the text so far. It stands outside the try, so a reply() that throws fails
    // the test instead of becoming an outcome.
    const AssistantReply reply = stream.reply();
    outcome.text = reply.text;
    outcome.model = reply.model;
    outcome.inputTokens = reply.inputTokens;
    outcome.outputTokens = reply.outputTokens;
    outcome.stopReason = reply.stopReason;
    outcome.refused = reply.refused;
    outcome.calls = reply.calls;
    return outcome;
}

// One stream and what must come of it. The name becomes part of the test's name, so it may hold
// only letters, digits and underscores and must be unique within its suite.
struct EventCase {
    const char* name;
    std::vector<SseEvent> events;
    Outcome outcome;
};

// Prints the name alone; without this GoogleTest would fall back on a far longer or unreadable
// dump of the parameter.
void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

// --- Anthropic ---

class AnthropicEventsTest : public ::testing::TestWithParam<EventCase> {};

// The kind of an event comes from the JSON's type if that is a string, otherwise from the event's
// name: {"type":7} named "content_block_delta" still adds its "!". Optional members that are null
// or of the wrong kind leave earlier values alone, as with a stop_reason of null or 5 after
// "max_tokens", whereas a missing id, index or text that the event needs is a JsonError.
TEST_P(AnthropicEventsTest, BuildTheReply)
{
    EXPECT_EQ(replay<AnthropicStream>(GetParam().events), GetParam().outcome);
}

// Output tokens are replaced, not summed: 1, then 3, then 7 gives 7. Calls are listed by block
// index, not by arrival: block 2 starts before block 1, yet toolu_1 comes first. Argument pieces
// join as text, so 1.50 keeps its zero; a piece for block 7, which never started, is dropped, and
// a call without pieces gets "{}". Starting block 0 again discards the first call with its
// arguments. The index 4294967296 is 2^32, which must fail, not wrap round to 0.
INSTANTIATE_TEST_SUITE_P(
    Streams, AnthropicEventsTest,
    ::testing::Values(
        EventCase{"text_answer",
                  {named("message_start", R"({"type":"message_start","message":{"model":"claude-sonnet-5-20260901","usage":{"input_tokens":12,"output_tokens":1}}})"),
                   named("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
                   named("ping", R"({"type": "ping"})"),
                   named("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})"),
                   named("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})"),
                   named("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo ✓"}})"),
                   named("content_block_stop", R"({"type":"content_block_stop","index":0})"),
                   named("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})"),
                   named("message_delta", R"({"type":"message_delta","delta":{},"usage":{"output_tokens":7}})"),
                   named("message_stop", R"({"type":"message_stop"})")},
                  Outcome{.pieces = {u"Hel"_qs, u"lo ✓"_qs}, .text = u"Hello ✓"_qs, .model = u"claude-sonnet-5-20260901"_qs,
                          .inputTokens = 12, .outputTokens = 7, .stopReason = u"end_turn"_qs}},
        EventCase{"tool_calls_by_index",
                  {data(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_2","name":"run_script","input":{}}})"),
                   data(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"sql\": \"SELECT 1.50"}})"),
                   data(R"({"type":"content_block_delta","index":7,"delta":{"type":"input_json_delta","partial_json":"lost"}})"),
                   data(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":null}})"),
                   data(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta"}})"),
                   data(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"\"}"}})"),
                   data(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":null}})"),
                   data(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})")},
                  Outcome{.model = u"settings-model"_qs, .stopReason = u"tool_use"_qs,
                          .calls = QList<AssistantCall>{{u"toolu_1"_qs, u""_qs, u"{}"_qs},
                                                        {u"toolu_2"_qs, u"run_script"_qs, u"{\"sql\": \"SELECT 1.50\"}"_qs}}}},
        EventCase{"a_restarted_block_replaces_its_call",
                  {data(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"one"}})"),
                   data(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"x\":1}"}})"),
                   data(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"b","name":"two"}})")},
                  Outcome{.model = u"settings-model"_qs, .calls = QList<AssistantCall>{{u"b"_qs, u"two"_qs, u"{}"_qs}}}},
        EventCase{"typed_by_the_event_name_without_a_type_member",
                  {named("content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"named"}})"),
                   named("error", R"({"type":"ping"})"),
                   named("content_block_delta", R"({"type":7,"delta":{"type":"text_delta","text":"!"}})")},
                  Outcome{.pieces = {u"named"_qs, u"!"_qs}, .text = u"named!"_qs, .model = u"settings-model"_qs}},
        EventCase{"a_null_stop_reason_keeps_the_earlier_one",
                  {data(R"({"type":"message_start","message":{"model":null}})"),
                   data(R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"),
                   data(R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":9}})"),
                   data(R"({"type":"message_delta","delta":{"stop_reason":5}})")},
                  Outcome{.model = u"settings-model"_qs, .outputTokens = 9, .stopReason = u"max_tokens"_qs}},
        EventCase{"nothing_is_read_after_the_end_event",
                  {data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"done"}})"),
                   data(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"),
                   named("message_stop", R"({"type":"message_stop"})"),
                   data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" and more"}})"),
                   data("never parsed")},
                  Outcome{.pieces = {u"done"_qs}, .text = u"done"_qs, .model = u"settings-model"_qs,
                          .stopReason = u"end_turn"_qs}},
        EventCase{"refusal",
                  {data(R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})")},
                  Outcome{.model = u"settings-model"_qs, .stopReason = u"refusal"_qs, .refused = true}},
        EventCase{"ends_early_without_a_message_delta",
                  {data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"cut"}})")},
                  Outcome{.pieces = {u"cut"_qs}, .text = u"cut"_qs, .model = u"settings-model"_qs}},
        EventCase{"a_null_text_is_empty",
                  {data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":null}})")},
                  Outcome{.model = u"settings-model"_qs}},
        EventCase{"error_event",
                  {data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"part"}})"),
                   named("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded for sk-wire-Key42"}})")},
                  failed(u"AssistantException: Anthropic stopped the answer: Overloaded for ***"_qs)},
        EventCase{"data_that_is_no_json", {data("{\"type\":")}, failed(u"JsonError"_qs)},
        EventCase{"tool_use_without_index",
                  {data(R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"a","name":"n"}})")},
                  failed(u"JsonError"_qs)},
        EventCase{"tool_use_without_id",
                  {data(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","name":"n"}})")},
                  failed(u"JsonError"_qs)},
        EventCase{"tool_use_delta_without_index",
                  {data(R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{}"}})")},
                  failed(u"JsonError"_qs)},
        EventCase{"text_delta_without_text",
                  {data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})")},
                  failed(u"JsonError"_qs)},
        EventCase{"token_count_with_a_fraction",
                  {data(R"({"type":"message_start","message":{"usage":{"input_tokens":1.5}}})")},
                  failed(u"JsonError"_qs)},
        EventCase{"index_beyond_32_bits",
                  {data(R"({"type":"content_block_start","index":4294967296,"content_block":{"type":"tool_use","id":"a","name":"n"}})")},
                  failed(u"JsonError"_qs)}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// --- OpenAI ---

class OpenAIEventsTest : public ::testing::TestWithParam<EventCase> {};

// The same replay for OpenAI, whose events have no names: a chunk is read by the members it has,
// and the text "[DONE]" ends the stream. That marker is matched exactly, so "[done]" is taken for
// JSON and fails.
TEST_P(OpenAIEventsTest, BuildTheReply)
{
    EXPECT_EQ(replay<OpenAIStream>(GetParam().events), GetParam().outcome);
}

// The last model named wins, and only the choice at index 0 counts. A call piece without an index
// depends on the calls already there: after 0 and 1, "c" becomes a third call, but with a single
// call at index 1 the piece continues it, and "{" plus "}" gives "{}". Later pieces with an empty
// id or name, or a name of 5, keep the call's own. A finish_reason of null after "content_filter"
// leaves both the reason and the refusal standing.
INSTANTIATE_TEST_SUITE_P(
    Streams, OpenAIEventsTest,
    ::testing::Values(
        EventCase{"text_answer_with_usage",
                  {data(R"({"id":"c1","model":"gpt-5.1-2026","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}],"usage":null})"),
                   data(R"({"model":"gpt-5.1-2026-b","choices":[{"index":0,"delta":{"content":"Hel"}},{"index":1,"delta":{"content":"ignored"}}]})"),
                   data(R"({"choices":[{"index":0,"delta":{"content":"lo ✓"},"finish_reason":"stop"}]})"),
                   data(R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15}})"),
                   data("[DONE]"),
                   data("never parsed")},
                  Outcome{.pieces = {u"Hel"_qs, u"lo ✓"_qs}, .text = u"Hello ✓"_qs, .model = u"gpt-5.1-2026-b"_qs,
                          .inputTokens = 10, .outputTokens = 5, .stopReason = u"stop"_qs}},
        EventCase{"arguments_in_three_pieces",
                  {data(R"({"choices":[{"delta":{"content":null,"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"run_script","arguments":""}}]}}]})"),
                   data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"sql\""}}]}}]})"),
                   data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":": \"SELECT"}}]}}]})"),
                   data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":" 1e3\"}"}}]}}]})"),
                   data(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})")},
                  Outcome{.model = u"settings-model"_qs, .stopReason = u"tool_calls"_qs,
                          .calls = QList<AssistantCall>{{u"call_1"_qs, u"run_script"_qs, u"{\"sql\": \"SELECT 1e3\"}"_qs}}}},
        EventCase{"calls_without_index_take_the_next_one",
                  {data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a"},{"index":1,"id":"b"},{"id":"c","function":{"name":"n"}}]}}]})")},
                  Outcome{.model = u"settings-model"_qs,
                          .calls = QList<AssistantCall>{{u"a"_qs, u""_qs, u"{}"_qs}, {u"b"_qs, u""_qs, u"{}"_qs},
                                                        {u"c"_qs, u"n"_qs, u"{}"_qs}}}},
        EventCase{"a_call_without_index_continues_the_single_call_at_one",
                  {data(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"one","function":{"name":"n","arguments":"{"}}]}}]})"),
                   data(R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"}","name":5}}]}}]})")},
                  Outcome{.model = u"settings-model"_qs, .calls = QList<AssistantCall>{{u"one"_qs, u"n"_qs, u"{}"_qs}}}},
        EventCase{"empty_ids_and_names_of_later_pieces_keep_the_calls_own",
                  {data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"run_script","arguments":"{\"sql\""}}]}}]})"),
                   data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","type":"function","function":{"name":"","arguments":": \"GO\"}"}}]}}]})")},
                  Outcome{.model = u"settings-model"_qs,
                          .calls = QList<AssistantCall>{{u"call_1"_qs, u"run_script"_qs, u"{\"sql\": \"GO\"}"_qs}}}},
        EventCase{"no_usage_and_no_end_marker",
                  {data(R"({"choices":[{"delta":{"content":"half"}}]})")},
                  Outcome{.pieces = {u"half"_qs}, .text = u"half"_qs, .model = u"settings-model"_qs}},
        EventCase{"content_filter_refuses",
                  {data(R"({"choices":[{"delta":{},"finish_reason":"length"}]})"),
                   data(R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})"),
                   data(R"({"choices":[{"delta":{},"finish_reason":null}]})")},
                  Outcome{.model = u"settings-model"_qs, .stopReason = u"content_filter"_qs, .refused = true}},
        EventCase{"length_is_no_refusal",
                  {data(R"({"choices":[{"delta":{},"finish_reason":"length"}]})")},
                  Outcome{.model = u"settings-model"_qs, .stopReason = u"length"_qs}},
        EventCase{"an_error_that_is_no_object_is_no_error",
                  {data(R"({"error":"just text","choices":[{"delta":{"content":"ok"}}]})")},
                  Outcome{.pieces = {u"ok"_qs}, .text = u"ok"_qs, .model = u"settings-model"_qs}},
        EventCase{"error_object",
                  {data(R"({"choices":[{"delta":{"content":"part"}}]})"),
                   data(R"({"error":{"message":"Server busy, key sk-wire-Key42","type":"server_error"}})")},
                  failed(u"AssistantException: OpenAI stopped the answer: Server busy, key ***"_qs)},
        EventCase{"end_marker_in_small_letters", {data("[done]")}, failed(u"JsonError"_qs)},
        EventCase{"a_call_that_is_no_object",
                  {data(R"({"choices":[{"delta":{"tool_calls":["call_1"]}}]})")}, failed(u"JsonError"_qs)},
        EventCase{"an_index_with_a_fraction",
                  {data(R"({"choices":[{"delta":{"tool_calls":[{"index":0.5}]}}]})")}, failed(u"JsonError"_qs)},
        EventCase{"a_token_count_that_is_text",
                  {data(R"({"choices":[],"usage":{"prompt_tokens":"10"}})")}, failed(u"JsonError"_qs)}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// --- request bodies ---

QByteArray golden(const QString& name)
{
    // The folder is a string literal defined by the build, which is why it can be joined to
    // "/golden/" inside the macro.
    QFile file(QStringLiteral(QUARLEND_ASSISTANT_TEST_DATA "/golden/") + name);
    // Opened without the Text flag, so no line ending is translated and the comparison stays one
    // of bytes.
    if (!file.open(QIODevice::ReadOnly)) {
        // Records the failure with the path but lets the test go on; the empty body returned then
        // fails the comparison as well.
        ADD_FAILURE() << "no file " << file.fileName().toStdString();
        return {};
    }
    return file.readAll();
}

// Fills the members in their declared order. The defaults suit user and assistant texts; a result
// also needs the id of the call it answers, and an action needs all of them.
AssistantMessage message(AssistantRole role, QString text, QString callId = {}, QString action = {},
                         QString arguments = {})
{
    return AssistantMessage{role, std::move(text), std::move(callId), std::move(action), std::move(arguments)};
}

// Every kind of entry, two actions and two results in a row, numbers in arguments in the model's form, and
// arguments that are no JSON.
QList<AssistantMessage> history()
{
    using R = AssistantRole;
    // Both providers' files with tools are built from this list, so a change here means new files
    // for both. The edge cases sit in the actions: call_1 has only blanks for text, call_2's
    // arguments lack their closing brace and call_3's are nothing but spaces. 1.50, 1e3, -0.0 and
    // the twenty-digit number would not survive a trip through a double in the same form. The
    // results follow in the order of the calls, the last with empty text.
    return {
        message(R::User, u"Which databases are \"big\"?"_qs),
        message(R::Assistant, u"Let me look."_qs),
        message(R::Action, u"  "_qs, u"call_1"_qs, u"run_script"_qs, u"{\"sql\": \"SELECT 1\", \"limit\": 1.50, \"rows\": [1e3, -0.0, 12345678901234567890]}"_qs),
        message(R::Action, u"And the sizes."_qs, u"call_2"_qs, u"list_sizes"_qs, u"{\"unit\": \"MB\""_qs),
        message(R::Action, u"Third."_qs, u"call_3"_qs, u"noop"_qs, u"   "_qs),
        message(R::Result, u"3 rows"_qs, u"call_1"_qs),
        message(R::Result, u"failed: no such view"_qs, u"call_2"_qs),
        message(R::Result, u""_qs, u"call_3"_qs),
        message(R::User, u"CONTEXT\ntool: Vellamont"_qs),
    };
}

// The first schema is valid JSON with spaces of its own; the second breaks off. Both go into every
// body built with tools, so the files also pin what becomes of a schema that can't be parsed.
QList<AssistantAction> actions()
{
    return {
        AssistantAction{u"run_script"_qs, u"Runs T-SQL."_qs,
                        u"{ \"type\": \"object\", \"properties\": { \"sql\": { \"type\": \"string\" } } }"_qs, true},
        AssistantAction{u"list_sizes"_qs, u"Lists sizes."_qs, u"{ broken"_qs, false},
    };
}

// The base has a path and a closing slash. Nothing is sent to it: the tests only build requests
// and look at them.
AssistantSettings settings(AssistantProvider provider, QString model)
{
    return AssistantSettings{provider, u"https://example.test/base/"_qs, std::move(model)};
}

// The bodies are compared as bytes, so member order, spacing and the form of numbers all count. On
// a mismatch the body built is printed in full, ready to set beside the file.
TEST(ProviderBodyTest, AnthropicBodiesMatchTheirFiles)
{
    // The leading blank and the capitals in the model check that such a name still counts as
    // current.
    const HttpRequest current = AnthropicProvider::askRequest(
        settings(AssistantProvider::Anthropic, u" Claude-SONNET-5-latest"_qs), key, u"You help with T-SQL."_qs,
        history(), actions());
    EXPECT_EQ(current.body, golden(u"anthropic-current-with-tools.json"_qs)) << current.body.toStdString();
    // The opposite corner: an older model, a single message and no actions.
    const HttpRequest older = AnthropicProvider::askRequest(
        settings(AssistantProvider::Anthropic, u"claude-opus-4-1"_qs), key, u"System."_qs,
        QList<AssistantMessage>{message(AssistantRole::User, u"Hi"_qs)}, {});
    EXPECT_EQ(older.body, golden(u"anthropic-older-without-tools.json"_qs)) << older.body.toStdString();
}

TEST(ProviderBodyTest, OpenAIBodiesMatchTheirFiles)
{
    // The same history and actions as Anthropic's case, so the two files show how each format
    // holds the same conversation.
    const HttpRequest withTools = OpenAIProvider::askRequest(
        settings(AssistantProvider::OpenAI, u"gpt-5.1"_qs), key, u"You help with T-SQL."_qs, history(), actions());
    EXPECT_EQ(withTools.body, golden(u"openai-with-tools.json"_qs)) << withTools.body.toStdString();
    // With no messages at all, the system text is the only thing said; the body must still come
    // out whole.
    const HttpRequest empty = OpenAIProvider::askRequest(settings(AssistantProvider::OpenAI, u"o4-mini"_qs), key,
                                                               u"System."_qs, QList<AssistantMessage>{}, {});
    EXPECT_EQ(empty.body, golden(u"openai-empty-history.json"_qs)) << empty.body.toStdString();
}

// Arguments come from a model and may be anything, yet they end up inside the request. "{}{}" and
// "{} // note" begin with valid JSON, so a check that stopped at the first complete value would
// let them through and spoil the body.
TEST(ProviderBodyTest, EveryBodyIsJson)
{
    // Arguments that are no JSON, or JSON only with a byte-order mark or comments, never break the body.
    for (const QString& arguments :
         {u"{\"a\":"_qs, u"\uFEFF{}"_qs, u"{} // note"_qs, u"{}{}"_qs, u"[1,]"_qs, u"nan"_qs, u"{\"a\":1}\n\t"_qs}) {
        // One action with a null text and no result after it, so the arguments are the only thing
        // that can upset the body.
        const QList<AssistantMessage> messages{message(AssistantRole::Action, {}, u"c"_qs, u"a"_qs, arguments)};
        // Both requests are built from the same message before either is parsed; an exception from
        // askRequest() itself would fail the test too.
        for (const HttpRequest& request :
             {AnthropicProvider::askRequest(settings(AssistantProvider::Anthropic, u"m"_qs), key, {}, messages, {}),
              OpenAIProvider::askRequest(settings(AssistantProvider::OpenAI, u"m"_qs), key, {}, messages, {})})
            EXPECT_NO_THROW(quarlend::platform::JsonDocument::parse(request.body)) << request.body.toStdString();
    }
}

// Ties three things to one decision: isCurrent(), the beta header and the members in the body.
// They must agree, so each model is checked for all three.
TEST(ProviderBodyTest, CurrentAnthropicModelsAskForTheFallback)
{
    // Blanks around the name and capitals don't matter. The family must stand at the very start,
    // so "my-claude-opus-5" is not current, and a number must follow, so "claude-opus-" isn't
    // either. What comes after the number is free, as in "claude-fable-5x".
    const struct {
        QString model;
        bool current;
    } cases[] = {
        {u" Claude-SONNET-5-latest\t"_qs, true}, {u"claude-opus-5"_qs, true}, {u"claude-haiku-5-20261001"_qs, true},
        {u"claude-fable-5x"_qs, true},           {u"CLAUDE-MYTHOS-5"_qs, true}, {u"claude-opus-4-1"_qs, false},
        {u"claude-sonnet-4-5"_qs, false},        {u"my-claude-opus-5"_qs, false}, {u"claude-opus-"_qs, false},
        {u""_qs, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnthropicProvider::isCurrent(c.model), c.current) << c.model.toStdString();
        const HttpRequest request =
            AnthropicProvider::askRequest(settings(AssistantProvider::Anthropic, c.model), key, {}, QList<AssistantMessage>{}, {});
        // rawHeader() gives an empty array for a header that was not set, so the older models are
        // checked for its absence.
        EXPECT_EQ(request.request.rawHeader("anthropic-beta"),
                  c.current ? QByteArray("server-side-fallback-2026-07-01") : QByteArray())
            << c.model.toStdString();
        // Looked for as one piece of text, so the two members must be neighbours, in this order
        // and without spaces. For older models the piece must be missing.
        EXPECT_EQ(request.body.contains("\"fallbacks\":\"default\",\"output_config\":{\"effort\":\"medium\"}"), c.current);
    }
}

// --- models ---

QStringList ids(const QList<AssistantModel>& models)
{
    // Keeps the order of the list, since that order is what the callers compare.
    QStringList ids;
    for (const AssistantModel& model : models)
        ids.append(model.id);
    return ids;
}

// The text must end in Z: Qt reads an ISO date without an offset as local time, and the expected
// values would then shift with the machine's time zone.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Newest first, then by id; models without a usable date come last, also by id. An entry is
// dropped only for want of an id, while a bad name or date merely loses that member.
TEST(ProviderModelsTest, AnthropicListsNewestFirstUndatedLast)
{
    // Nine entries go in and six come out: the empty id, the missing id and the bare string are
    // skipped without failing the list.
    const QList<AssistantModel> models = AnthropicProvider::models(R"({"data":[
        {"id":"claude-undated","display_name":"Undated","created_at":"not a date"},
        {"id":"claude-b","display_name":null,"created_at":"2026-03-01T00:00:00Z"},
        {"id":"claude-new","display_name":"New","created_at":"2026-05-01T10:00:00+02:00"},
        {"id":"","display_name":"empty id"},
        {"display_name":"no id"},
        "a string",
        {"id":"claude-a","display_name":"A","created_at":"2026-03-01T00:00:00"},
        {"id":"Claude-a","display_name":"Capital","created_at":"2026-03-01T00:00:00Z"},
        {"id":"claude-none","display_name":5}
    ],"has_more":false})");
    // Three models share 1 March, so their ids decide. The comparison minds case: "C" sorts before
    // "c", which puts Claude-a ahead of claude-a.
    EXPECT_EQ(ids(models), (QStringList{u"claude-new"_qs, u"Claude-a"_qs, u"claude-a"_qs, u"claude-b"_qs,
                                        u"claude-none"_qs, u"claude-undated"_qs}));
    // Stops the test here if the count is off, since the lines below index up to 5.
    ASSERT_EQ(models.size(), 6);
    // 10:00 at +02:00 is 08:00 UTC. QDateTime compares moments, not offsets, so this line passes
    // whichever offset was kept.
    EXPECT_EQ(models[0], (AssistantModel{u"claude-new"_qs, u"New"_qs, utc("2026-05-01T08:00:00Z")}));
    // Hence a check of its own for the offset: two hours are 7200 seconds.
    EXPECT_EQ(models[0].released->offsetFromUtc(), 7200) << "the offset as given";
    // This date came without an offset and must be read as UTC, not as local time.
    EXPECT_EQ(models[2], (AssistantModel{u"claude-a"_qs, u"A"_qs, utc("2026-03-01T00:00:00Z")}));
    // A display_name of null falls back to the id, as does the number 5 in the next check.
    EXPECT_EQ(models[3].name, u"claude-b"_qs);
    EXPECT_EQ(models[4], (AssistantModel{u"claude-none"_qs, u"claude-none"_qs, std::nullopt}));
    // "not a date" leaves the model in the list with no date, the same as a missing created_at.
    EXPECT_EQ(models[5].released, std::nullopt);
}

// Checks the filter, the dates and the order together: eight entries go in, and the image and
// embedding models fall out.
TEST(ProviderModelsTest, OpenAIListsChatModelsNewestFirst)
{
    // A created in quotes, as o3 has, counts as no date at all, while -5 is a real one.
    const QList<AssistantModel> models = OpenAIProvider::models(R"({"object":"list","data":[
        {"id":"gpt-4o","created":1715367049},
        {"id":"gpt-image-1","created":1745000000},
        {"id":"o3","created":"1744000000"},
        {"id":"GPT-5","created":1754000000},
        {"id":"gpt-5-mini","created":1754000000},
        {"id":"text-embedding-3-large","created":1705953180},
        {"id":"o1"},
        {"id":"gpt-4.1","created":-5}
    ]})");
    // The first two share a second and are ordered by id, capitals first. gpt-4.1 has the oldest
    // date but still stands before o1 and o3, which have none.
    EXPECT_EQ(ids(models), (QStringList{u"GPT-5"_qs, u"gpt-5-mini"_qs, u"gpt-4o"_qs, u"gpt-4.1"_qs, u"o1"_qs, u"o3"_qs}));
    ASSERT_EQ(models.size(), 6);
    // The entries carry no name for display, so the id serves as both.
    EXPECT_EQ(models[0], (AssistantModel{u"GPT-5"_qs, u"GPT-5"_qs, QDateTime::fromSecsSinceEpoch(1754000000, Qt::UTC)}));
    // Five seconds before 1970 began: negative counts are kept, not taken for a missing date.
    EXPECT_EQ(models[3].released, QDateTime::fromSecsSinceEpoch(-5, Qt::UTC));
}

// Separates two kinds of odd answer: JSON of another shape gives an empty list, whereas text that
// isn't JSON, or a number that can't be a date in whole seconds, throws.
TEST(ProviderModelsTest, AListWithoutDataIsEmptyAndOneThatIsNoJsonFails)
{
    // data as an object, a bare array and no data at all: each has to be tolerated by both
    // providers.
    for (const QByteArray& body : {QByteArray(R"({"data":{"id":"gpt-5"}})"), QByteArray("[]"), QByteArray("{}")}) {
        EXPECT_TRUE(AnthropicProvider::models(body).isEmpty());
        EXPECT_TRUE(OpenAIProvider::models(body).isEmpty());
    }
    EXPECT_THROW(AnthropicProvider::models("<html>"), JsonError);
    EXPECT_THROW(OpenAIProvider::models("<html>"), JsonError);
    // A number must be written as a whole one. 1e3 equals 1000 but fails just like 1.5, unlike the
    // quoted number above, which is merely ignored.
    EXPECT_THROW(OpenAIProvider::models(R"({"data":[{"id":"gpt-5","created":1.5}]})"), JsonError);
    EXPECT_THROW(OpenAIProvider::models(R"({"data":[{"id":"gpt-5","created":1e3}]})"), JsonError);
    // 253402300800 is the first second of the year 10000. The JSON is sound, so the error is about
    // the value and of another type.
    EXPECT_THROW(OpenAIProvider::models(R"({"data":[{"id":"gpt-5","created":253402300800}]})"), ArgumentError);
    // One second less is 9999-12-31 23:59:59 UTC, the last moment accepted.
    EXPECT_EQ(OpenAIProvider::models(R"({"data":[{"id":"gpt-5","created":253402300799}]})").first().released,
              QDateTime::fromSecsSinceEpoch(253402300799, Qt::UTC));
}

// A chat model starts with "gpt-" or with "o" and a digit, in either case, and contains none of
// the excluded words.
TEST(ProviderModelsTest, ChatModelsAreGptAndODigitWithoutExcludedWords)
{
    // The near misses mark the edges: "gpt4" lacks the hyphen, "oa1" has a letter where the digit
    // belongs, and "chatgpt-4o-latest" has its "gpt-" too late. "gpt-5-mitts" is turned away
    // because "tts" is looked for anywhere, not as a word between hyphens.
    const struct {
        const char* id;
        bool chat;
    } cases[] = {
        {"gpt-5", true},          {"GPT-4o-Mini", true},   {"o3", true},           {"O4-mini", true},
        {"o1-pro", true},         {"gpt-image-1", false},  {"gpt-4o-mini-tts", false}, {"gpt-4o-transcribe", false},
        {"gpt-4o-realtime", false}, {"gpt-4o-audio-preview", false}, {"gpt-4o-search-preview", false},
        {"gpt-3.5-turbo-instruct", false}, {"gpt-5-codex", false}, {"computer-use-preview", false},
        {"gpt-5-mitts", false},  {"o", false},            {"oa1", false},         {"gpt4", false},
        {"chatgpt-4o-latest", false}, {"dall-e-3", false}, {"whisper-1", false},   {"sora-2", false},
        {"o3-deep-research-moderation", false}, {"text-embedding-3-small", false}, {"", false},
    };
    // An EXPECT rather than an ASSERT, so one wrong id doesn't hide the others; the id is printed
    // because the loop gives no other clue.
    for (const auto& c : cases)
        EXPECT_EQ(OpenAIProvider::isChatModel(QString::fromUtf8(c.id)), c.chat) << c.id;
}

} // namespace
