// Whole turns of the conversation against each provider on the HTTPS server on 127.0.0.1: what goes back to the
// provider after an answer with several calls, what a failure later in a turn leaves, and the bound on an answer's
// calls. The view model, the service and the provider are the real ones; the tool's actions count their runs.
#include "desktop/assistant/assistant_view_model.h"

#include "assistant/provider_http.h"
#include "platform/cancel.h"

#include "../../common/qt_print.h"
#include "../wait_until.h"
#include "assistant_setup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Stands in the global namespace because QJsonArray does, and GoogleTest looks for PrintTo in the
// namespace of the type.
static void PrintTo(const QJsonArray& array, std::ostream* os)
{
    *os << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

namespace quarlend::desktop {
namespace {

using namespace assistant;
using namespace std::chrono_literals;
using quarlend::testing::HttpsChunk;
using quarlend::testing::HttpsReply;
using quarlend::testing::HttpsRequest;
using testing::AssistantSetup;
using testing::waitUntil;

// One call as the scripted model makes it. The tests use the same values to build the streamed
// answer and to look for the call in later requests.
struct Called {
    QString id;
    QString name;
    // JSON as text, not as an object, since both providers stream arguments as a string.
    QString arguments = u"{}"_qs;
};

// Compact on purpose: the indented form has line breaks, which would end the "data:" line of a
// server-sent event too early.
std::string json(const QJsonObject& data)
{
    return QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString();
}

// The event's name is taken from the data's own "type", so the two cannot differ. The empty line
// at the end closes the event.
std::string anthropicEvent(const QJsonObject& data)
{
    return "event: " + data[u"type"].toString().toStdString() + "\ndata: " + json(data) + "\n\n";
}

// The index ties a block's start, deltas and stop together, so the three must carry the same
// number.
QJsonObject blockStart(int index, const QJsonObject& block)
{
    return {{"type", "content_block_start"}, {"index", index}, {"content_block", block}};
}

QJsonObject blockDelta(int index, const QJsonObject& delta)
{
    return {{"type", "content_block_delta"}, {"index", index}, {"delta", delta}};
}

// An answer as the Messages API streams it: the model's reasoning when asked for (one block of it sealed), its
// text, then its calls.
std::string anthropicAnswer(const QString& text, const QList<Called>& calls, bool thinks)
{
    std::string body = anthropicEvent({{"type", "message_start"},
                                       {"message", QJsonObject{{"model", "claude-opus-5"},
                                                               {"usage", QJsonObject{{"input_tokens", 9}}}}}});
    // Raised just where a block stops, so start and deltas before it share the number. With
    // reasoning, text and two calls, the reasoning takes 0 and the sealed block 1, the text 2, and
    // the calls 3 and 4.
    int index = 0;
    if (thinks) {
        body += anthropicEvent(blockStart(index, {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}));
        body += anthropicEvent(
            blockDelta(index, {{"type", "thinking_delta"}, {"thinking", "Both are needed; I ask for them together."}}));
        // The signature comes in a delta of its own after the reasoning it belongs to. This value,
        // the reasoning and the sealed data below are repeated in twoCallsSentBack(), so a change
        // here must be made there too.
        body += anthropicEvent(blockDelta(index, {{"type", "signature_delta"}, {"signature", "EqQBCgIYAh+/IM=="}}));
        body += anthropicEvent({{"type", "content_block_stop"}, {"index", index++}});
        body += anthropicEvent(blockStart(index, {{"type", "redacted_thinking"}, {"data", "EmwKAhgBEgy3va3pzix"}}));
        body += anthropicEvent({{"type", "content_block_stop"}, {"index", index++}});
    }
    if (!text.isEmpty()) {
        body += anthropicEvent(blockStart(index, {{"type", "text"}, {"text", ""}}));
        body += anthropicEvent(blockDelta(index, {{"type", "text_delta"}, {"text", text}}));
        body += anthropicEvent({{"type", "content_block_stop"}, {"index", index++}});
    }
    for (const Called& call : calls) {
        body += anthropicEvent(blockStart(
            index, {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", QJsonObject()}}));
        // The block starts with an empty input, and the arguments follow as a piece of JSON text,
        // here in one delta.
        body += anthropicEvent(blockDelta(index, {{"type", "input_json_delta"}, {"partial_json", call.arguments}}));
        body += anthropicEvent({{"type", "content_block_stop"}, {"index", index++}});
    }
    // The stop reason has to agree with the content: "tool_use" when the answer holds calls,
    // "end_turn" when it does not.
    body += anthropicEvent({{"type", "message_delta"},
                            {"delta", QJsonObject{{"stop_reason", calls.isEmpty() ? "end_turn" : "tool_use"}}},
                            {"usage", QJsonObject{{"output_tokens", 30}}}});
    body += anthropicEvent({{"type", "message_stop"}});
    return body;
}

// finish stays null for chunks in mid-answer; the closing chunk alone passes a reason.
std::string openAIChunk(const QJsonObject& delta, const QJsonValue& finish = QJsonValue::Null)
{
    const QJsonObject choice{{"index", 0}, {"delta", delta}, {"finish_reason", finish}};
    return "data: " + json({{"model", "gpt-5"}, {"choices", QJsonArray{choice}}}) + "\n\n";
}

// An answer as Chat Completions streams it: its text, then each call; it has no reasoning to give back.
std::string openAIAnswer(const QString& text, const QList<Called>& calls)
{
    std::string body;
    if (!text.isEmpty())
        body += openAIChunk({{"role", "assistant"}, {"content", text}});
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QJsonObject function{{"name", calls[i].name}, {"arguments", calls[i].arguments}};
        // The index within tool_calls tells the calls apart in the stream. Here id, name and
        // arguments arrive together in one chunk per call.
        body += openAIChunk({{"tool_calls", QJsonArray{QJsonObject{
                                                {"index", int(i)}, {"id", calls[i].id}, {"type", "function"},
                                                {"function", function}}}}});
    }
    // An empty delta carries the finish reason, then [DONE] ends the stream.
    body += openAIChunk({}, calls.isEmpty() ? "stop" : "tool_calls");
    return body + "data: [DONE]\n\n";
}

// Runs each test once per provider against a scripted server. A test fills replies, asks through
// the view model and then reads the view model's state and the requests the server recorded. The
// server's handler uses replies and answered under lock, and the tests that change the script
// between turns take the same lock.
class AssistantConversationTest : public ::testing::TestWithParam<AssistantProvider>, public AssistantSetup {
protected:
    void SetUp() override
    {
        // Long enough never to strike a working exchange; a turn that hung fails by it.
        ProviderHttp::setDeadline(30s);
        const bool anthropic = GetParam() == AssistantProvider::Anthropic;
        saveSettings(AssistantSettings{GetParam(), endpoint(), anthropic ? u"claude-opus-5"_qs : u"gpt-5"_qs});
        saveKey(GetParam(), u"sk-conversation"_qs);
        // Hands out the replies in order. Past the end it gives a plain "Done." without calls, so
        // a turn whose calls have run comes to an end and a test needs to script just the replies
        // it is about.
        server.on("POST", anthropic ? "/v1/messages" : "/v1/chat/completions", [this](const HttpsRequest&) {
            const std::lock_guard guard(lock);
            const std::size_t asked = answered++;
            return asked < replies.size() ? replies[asked] : answer(u"Done."_qs);
        });
        // The last field marks the action that waits for the person's yes. Of the four, run alone
        // has it; the others go ahead without a card.
        actions.offered = {AssistantAction{u"list_databases"_qs, u"Lists."_qs, u"{}"_qs, false},
                           AssistantAction{u"read_script"_qs, u"Reads."_qs, u"{}"_qs, false},
                           AssistantAction{u"write"_qs, u"Writes a file."_qs, u"{}"_qs, false},
                           AssistantAction{u"run"_qs, u"Runs the script."_qs, u"{}"_qs, true}};
        // Notes the run and returns "<name> done", the text the tests later look for in the
        // entries and in the requests. The call is taken by value, so the coroutine owns it.
        actions.run = [this](AssistantCall call, platform::CancelToken) -> QCoro::Task<QString> {
            ran.append(call.name);
            co_return call.name + u" done"_qs;
        };
        // Built last, because the actions must be filled in before they are passed here.
        model = std::make_unique<AssistantViewModel>(
            service,
            [] {
                AssistantContext context;
                context.tool = u"Quarlend SQL Vellamont"_qs;
                return context;
            },
            AssistantViewModel::CopyFunction(), actions);
    }

    void TearDown() override
    {
        model.reset();
        // The deadline is set through a static call and so outlives the fixture; without this the
        // 30 seconds would also hold for later tests in the same process.
        ProviderHttp::setDeadline(600s);
    }

    // The whole stream goes out as one chunk. thinks has no effect for OpenAI, whose answers here
    // carry no reasoning.
    HttpsReply answer(const QString& text, const QList<Called>& calls = {}, bool thinks = false) const
    {
        const std::string body = GetParam() == AssistantProvider::Anthropic ? anthropicAnswer(text, calls, thinks)
                                                                            : openAIAnswer(text, calls);
        return HttpsReply{.contentType = "text/event-stream", .chunks = {{.data = body}}};
    }

    // The first event of an answer, which says nothing of it yet.
    std::string opening() const
    {
        // Sent just before a dropped connection, so that the failure strikes an answer already
        // begun and not a request without a reply.
        return GetParam() == AssistantProvider::Anthropic
                   ? anthropicEvent({{"type", "message_start"}, {"message", QJsonObject{{"model", "claude-opus-5"}}}})
                   : openAIChunk({{"role", "assistant"}});
    }

    // The question typed and sent as the panel sends it; true once the turn has ended.
    bool ask(const QString& question)
    {
        model->setInput(question);
        model->sendCommand()->execute();
        // A turn that failed or was stopped is no longer busy either, so true says nothing about
        // success; callers check error() for that.
        return waitUntil([&] { return !model->isBusy(); });
    }

    // The conversation the request of that number carried, the system prompt left out.
    QJsonArray sent(std::size_t index) const
    {
        // The index counts from 0 over the requests of the whole test, not of one turn. After a
        // question whose calls ran, 0 is the question, 1 the follow-up with the results, and 2 the
        // next question. An index past the end gives an empty array, which makes a comparison fail
        // instead of reading out of range.
        const std::vector<HttpsRequest> all = server.requests();
        if (index >= all.size())
            return {};
        QJsonArray messages =
            QJsonDocument::fromJson(QByteArray::fromStdString(all[index].body)).object()[u"messages"].toArray();
        // OpenAI has the system prompt as the first message, while Anthropic takes it outside the
        // messages. With it removed, the same checks fit both.
        if (!messages.isEmpty() && messages.first()[u"role"] == u"system"_qs)
            messages.removeFirst();
        return messages;
    }

    // The entries' labels in order, such as "You" and "Action: write", which is enough to see
    // which ones stayed.
    QStringList shown() const
    {
        QStringList who;
        for (const AssistantMessageViewModel* entry : model->messages())
            who.append(entry->who());
        return who;
    }

    QString providerName() const
    {
        return GetParam() == AssistantProvider::Anthropic ? u"Anthropic"_qs : u"OpenAI"_qs;
    }

    std::mutex lock;
    std::vector<HttpsReply> replies;
    // Counts requests since the script was last set, as the tests put it back to 0 with new
    // replies. It is therefore not an index for sent().
    std::size_t answered = 0;
    AssistantActions actions;
    QStringList ran;
    std::unique_ptr<AssistantViewModel> model;
};

// Text that does not parse gives an empty array and no error. A slip in an expected literal shows
// up in the check of the follow-up's size.
QJsonArray jsonArray(const char* text)
{
    return QJsonDocument::fromJson(text).array();
}

// The question, the answer with its two calls and their two results, as each provider wants them back.
QJsonArray twoCallsSentBack(AssistantProvider provider)
{
    // Anthropic wants three messages here: both results share one user message, the input is a
    // JSON object, and the reasoning blocks come first with signature and sealed data unchanged.
    if (provider == AssistantProvider::Anthropic)
        return jsonArray(R"([
            {"role": "user", "content": "What is there?"},
            {"role": "assistant", "content": [
                {"type": "thinking", "thinking": "Both are needed; I ask for them together.",
                 "signature": "EqQBCgIYAh+/IM=="},
                {"type": "redacted_thinking", "data": "EmwKAhgBEgy3va3pzix"},
                {"type": "text", "text": "Looking at both."},
                {"type": "tool_use", "id": "call_1", "name": "list_databases", "input": {}},
                {"type": "tool_use", "id": "call_2", "name": "read_script", "input": {"part": 1}}]},
            {"role": "user", "content": [
                {"type": "tool_result", "tool_use_id": "call_1", "content": "list_databases done"},
                {"type": "tool_result", "tool_use_id": "call_2", "content": "read_script done"}]}])");
    // OpenAI wants four messages: one "tool" message per result, and the arguments as a JSON
    // string. The reasoning has no place in it.
    return jsonArray(R"([
        {"role": "user", "content": "What is there?"},
        {"role": "assistant", "content": "Looking at both.", "tool_calls": [
            {"id": "call_1", "type": "function", "function": {"name": "list_databases", "arguments": "{}"}},
            {"id": "call_2", "type": "function", "function": {"name": "read_script", "arguments": "{\"part\":1}"}}]},
        {"role": "tool", "tool_call_id": "call_1", "content": "list_databases done"},
        {"role": "tool", "tool_call_id": "call_2", "content": "read_script done"}])");
}

// Stops at the end of the array, so one that is too short compares unequal and is not read past
// its end.
QJsonArray first(const QJsonArray& messages, qsizetype count)
{
    QJsonArray part;
    for (qsizetype i = 0; i < count && i < messages.size(); ++i)
        part.append(messages[i]);
    return part;
}

TEST_P(AssistantConversationTest, AnAnswerWithSeveralCallsGoesBackAsItCame)
{
    replies = {answer(u"Looking at both."_qs,
                      {{u"call_1"_qs, u"list_databases"_qs}, {u"call_2"_qs, u"read_script"_qs, u"{\"part\":1}"_qs}},
                      true),
               answer(u"Done."_qs)};
    ASSERT_TRUE(ask(u"What is there?"_qs));
    ASSERT_EQ(model->error(), std::nullopt);
    // Both ran, in the order the answer named them.
    ASSERT_EQ(ran, (QStringList{u"list_databases"_qs, u"read_script"_qs}));

    const QJsonArray expected = twoCallsSentBack(GetParam());
    const QJsonArray followUp = sent(1);
    EXPECT_EQ(first(followUp, expected.size()), expected);
    // The extra message is the context, last and from the user. That makes 4 messages for
    // Anthropic and 5 for OpenAI.
    ASSERT_EQ(followUp.size(), expected.size() + 1) << "and the context block";
    EXPECT_EQ(followUp.last()[u"role"], u"user"_qs);

    // A later question carries the answer in the same shape, and the answer that closed the turn after it.
    ASSERT_TRUE(ask(u"And then?"_qs));
    // The answer "Done." must follow the results directly, so the context message that ended the
    // previous request is not kept in the conversation. The reply to this third request is the
    // handler's own.
    QJsonArray earlier = expected;
    earlier.append(QJsonObject{{"role", "assistant"}, {"content", "Done."}});
    EXPECT_EQ(first(sent(2), earlier.size()), earlier);
}

// Skip turns down the one call and lets the turn go on to its follow-up request; Stop cancels the
// turn itself.
enum class Decision { Run, Skip, Stop };

struct LaterFailure {
    const char* name;
    QList<Called> calls;                  // of the first answer; run asks the person first
    Decision decision;                    // on the run's card
    // Left empty when the turn ends before a follow-up is sent, as with Stop.
    std::function<HttpsReply()> followUp; // the reply to the request after the calls
    QStringList stays;                    // the entries on show afterwards
    QString error;                        // the error line, %1 the provider's name
    // When set, just the end of the error line is compared.
    bool errorEndsOnly = false;           // how a dropped connection is worded depends on when it drops
};

// Both providers' errors are read from error.message, so one body serves for both.
HttpsReply tooMany()
{
    return HttpsReply{.status = 429, .body = R"({"error":{"message":"Too many requests, slow down."}})"};
}

// The model writes a file and asks to run the script; what happens after the file is written fails the turn. What
// took effect stays in the conversation and goes to the model with the next question; what did not is taken back,
// and when nothing stays the question is back in the box.
TEST_P(AssistantConversationTest, AFailureLaterInATurnKeepsWhatAlreadyHappened)
{
    const QList<Called> writeAndRun{{u"call_w"_qs, u"write"_qs}, {u"call_r"_qs, u"run"_qs}};
    const QString kept = u" What ran stays in the conversation, with its result: "_qs;
    // The first two cases fail after both actions ran, so both stay. In the third, write ran
    // before run was decided, so write alone stays. In the last nothing ran, so the question and
    // the refused call are taken back and the error has no sentence about what was kept. The
    // answer's own text, "On it.", is not among the entries that stay.
    const LaterFailure cases[] = {
        {"a 429 on the follow-up", writeAndRun, Decision::Run, tooMany,
         {u"You"_qs, u"Action: write"_qs, u"Action: run"_qs},
         u"%1 said 429: Too many requests, slow down."_qs + kept + u"write, run."_qs},
        {"the connection dropped on the follow-up", writeAndRun, Decision::Run,
         [this] {
             return HttpsReply{.contentType = "text/event-stream", .chunks = {{.data = opening()}, {.drop = true}}};
         },
         {u"You"_qs, u"Action: write"_qs, u"Action: run"_qs}, kept + u"write, run."_qs, true},
        {"Stop while the run waits for its Yes", writeAndRun, Decision::Stop, {}, {u"You"_qs, u"Action: write"_qs},
         u"Stopped."_qs + kept + u"write."_qs},
        {"a 429 after the person said no to the only call", {{u"call_r"_qs, u"run"_qs}}, Decision::Skip, tooMany, {},
         u"%1 said 429: Too many requests, slow down."_qs},
    };
    const QString question = u"Write it and run it."_qs;
    for (const LaterFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // The view model serves all the cases, so the conversation and the list of runs are
        // emptied before each.
        model->clear();
        ran.clear();
        {
            const std::lock_guard guard(lock);
            replies = {answer(u"On it."_qs, c.calls)};
            if (c.followUp)
                replies.push_back(c.followUp());
            // Meant for the question asked after the failure. It comes third after a follow-up
            // that failed, and second after Stop, where no follow-up is asked for.
            replies.push_back(answer(u"It ran."_qs));
            answered = 0;
        }
        // Connected before asking, because ask() does not return until the turn ends and the turn
        // waits for this decision. The signal also comes when the card goes away, hence the check
        // for null.
        const QMetaObject::Connection decide =
            QObject::connect(model.get(), &AssistantViewModel::pendingChanged, model.get(), [&] {
                if (!model->pending())
                    return;
                if (c.decision == Decision::Stop)
                    model->askCancelCommand()->execute();
                else
                    (c.decision == Decision::Run ? model->pending()->runCommand() : model->pending()->skipCommand())
                        ->execute();
            });
        ASSERT_TRUE(ask(question));
        // The lambda refers to this case's variables, so the connection must not outlast the case.
        QObject::disconnect(decide);

        // arg() warns when the string has no place for its argument, so it is called just for
        // errors that name the provider.
        const QString error = c.error.contains(u"%1"_qs) ? c.error.arg(providerName()) : c.error;
        if (c.errorEndsOnly) {
            EXPECT_TRUE(model->error().value_or(QString()).endsWith(error))
                << model->error().value_or(QString()).toStdString();
        } else {
            EXPECT_EQ(model->error(), error);
        }
        EXPECT_EQ(shown(), c.stays);
        EXPECT_EQ(model->input(), c.stays.isEmpty() ? question : QString())
            << "the question stays on show with what answered it, or goes back into the box";
        EXPECT_EQ(model->pending(), nullptr);
        for (const AssistantMessageViewModel* entry : model->messages()) {
            // An action that stays must show its result; one left without it would look as if it
            // were still running.
            if (entry->isAction()) {
                EXPECT_EQ(entry->result(), entry->call()->name + u" done"_qs);
            }
        }

        // The next question tells the model what took effect, with its result; what was taken back is not sent.
        ASSERT_TRUE(ask(u"Did it work?"_qs));
        EXPECT_EQ(model->error(), std::nullopt);
        // Requests pile up over the cases, so the latest is found from the end and not by a fixed
        // number.
        const QJsonArray next = sent(server.requests().size() - 1);
        const QString body = QString::fromUtf8(QJsonDocument(next).toJson(QJsonDocument::Compact));
        for (const Called& call : c.calls) {
            const bool stays = c.stays.contains(u"Action: "_qs + call.name);
            // Checked both ways: after Stop the request must hold "call_w" and must not hold
            // "call_r". A call sent without its result would be refused by the providers.
            EXPECT_EQ(body.contains(call.id), stays) << call.id.toStdString() << " in " << body.toStdString();
            EXPECT_EQ(body.contains(u'"' + call.name + u" done\""_qs), stays) << body.toStdString();
        }
        if (c.stays.isEmpty()) {
            EXPECT_EQ(next.size(), 1) << "only the question with its context: " << body.toStdString();
        } else {
            // The earlier question goes back as typed, without the context that went along with
            // it.
            EXPECT_EQ(next.first(), (QJsonObject{{"role", "user"}, {"content", question}}));
        }
    }
}

// Gives the calls distinct ids, "call_0", "call_1" and so on. A given id is used for every call,
// so it suits a count of 1.
QList<Called> listings(int count, const QString& id = {})
{
    QList<Called> calls;
    for (int i = 0; i < count; ++i)
        calls.append(Called{id.isEmpty() ? u"call_%1"_qs.arg(i) : id, u"list_databases"_qs});
    return calls;
}

struct CallBound {
    const char* name;
    QList<Called> calls;
    std::optional<QString> error; // none: every call runs
};

TEST_P(AssistantConversationTest, AnAnswerIsBoundedInItsCallsToo)
{
    const QString tooMany = u"The assistant asked for more than 16 actions in one answer, more than can be followed "
                            "one by one, so none of them ran. Ask again, more narrowly."_qs;
    const QString tooLong = u"The answer was stopped: it grew past a million characters, far more than a model "
                            "writes in one answer."_qs;
    // 16 and 17 lie on the two sides of the limit on calls. The last two cases have little text
    // and few calls, so ids and names must count towards the million characters. They must also be
    // added up over the calls: each name of 600,000 is below the limit, the two together are above
    // it.
    const CallBound cases[] = {
        {"16 calls", listings(16), std::nullopt},
        {"17 calls", listings(17), tooMany},
        {"an id longer than the whole answer may be", listings(1, QString(1'100'000, u'x')), tooLong},
        {"names that together are", {{u"a"_qs, QString(600'000, u'n')}, {u"b"_qs, QString(600'000, u'n')}}, tooLong},
    };
    for (const CallBound& c : cases) {
        SCOPED_TRACE(c.name);
        model->clear();
        ran.clear();
        {
            const std::lock_guard guard(lock);
            // The one scripted reply. When the calls run, the follow-up gets the handler's "Done."
            // and the turn ends.
            replies = {answer(u"Listing."_qs, c.calls)};
            answered = 0;
        }
        ASSERT_TRUE(ask(u"List them."_qs));

        EXPECT_EQ(model->error(), c.error);
        // Too many calls means that none runs, not that the first 16 do.
        EXPECT_EQ(ran.size(), c.error ? 0 : c.calls.size());
        if (c.error) {
            // Nothing took effect, so the conversation is empty again and the question is back in
            // the box to be changed and sent.
            EXPECT_TRUE(model->isEmpty());
            EXPECT_EQ(model->input(), u"List them."_qs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachProvider, AssistantConversationTest,
                         ::testing::Values(AssistantProvider::Anthropic, AssistantProvider::OpenAI),
                         [](const ::testing::TestParamInfo<AssistantProvider>& info) {
                             // Becomes the end of the test's name, so it must be unique and keep
                             // to letters, digits and underscores.
                             return info.param == AssistantProvider::Anthropic ? "Anthropic" : "OpenAI";
                         });

} // namespace
} // namespace quarlend::desktop
