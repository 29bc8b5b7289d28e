#include "assistant/assistant_exception.h"
#include "assistant/assistant_prompt.h"
#include "assistant/assistant_service.h"
#include "core/identity/os_secret_store.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "../common/run_task.h"
#include "assistant_print.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <vector>

namespace quarlend::assistant {

inline void PrintTo(const AssistantMessage& message, std::ostream* os)
{
    *os << message.toString().toStdString();
}

} // namespace quarlend::assistant

using namespace quarlend::assistant;
using quarlend::core::ISecretStore;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::testing::runTask;
namespace platform = quarlend::platform;

namespace {

constexpr auto A = AssistantProvider::Anthropic;
constexpr auto O = AssistantProvider::OpenAI;

class MemorySecretStore : public ISecretStore {
public:
    std::optional<QString> get(const QString& name) override
    {
        return values.contains(name) ? std::optional<QString>(values.value(name)) : std::nullopt;
    }
    void set(const QString& name, const QString& value) override { values.insert(name, value); }
    bool remove(const QString& name) override { return values.remove(name) > 0; }

    QMap<QString, QString> values;
};

// Continues the awaiting coroutine in the thread of the object, through its event loop.
struct ContinueIn {
    QObject* context;
    bool await_ready() const noexcept { return context->thread() == QThread::currentThread(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        QMetaObject::invokeMethod(context, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Records what it was asked and answers as told: the pieces to stream, then the reply, or a failure.
class ScriptedProvider : public IAssistantProvider {
public:
    struct Asked {
        AssistantSettings settings;
        QString key;
        QString system;
        QList<AssistantMessage> messages;
        QList<AssistantAction> actions;
        bool withOnText = false;
    };

    QCoro::Task<AssistantReply> askAsync(AssistantSettings settings, QString key, QString system,
                                         QList<AssistantMessage> messages, QList<AssistantAction> actions,
                                         AssistantTextCallback onText, CancelToken) override
    {
        asked.push_back(Asked{settings, key, system, messages, actions, static_cast<bool>(onText)});
        if (worker)
            co_await ContinueIn{worker};
        for (const QString& piece : pieces) {
            co_await onText(piece);
            threadsAfterPieces.push_back(QThread::currentThread());
        }
        if (failure)
            std::rethrow_exception(failure);
        AssistantReply answer = reply;
        co_return answer;
    }

    QCoro::Task<QList<AssistantModel>> listModelsAsync(AssistantSettings settings, QString key,
                                                       CancelToken) override
    {
        listed.push_back(Asked{settings, key, {}, {}, {}, false});
        if (worker)
            co_await ContinueIn{worker};
        if (failure)
            std::rethrow_exception(failure);
        QList<AssistantModel> listing = models;
        co_return listing;
    }

    QStringList pieces;
    AssistantReply reply = [] {
        AssistantReply answer;
        answer.text = u"Answer"_qs;
        answer.model = u"model-1"_qs;
        return answer;
    }();
    QList<AssistantModel> models;
    std::exception_ptr failure;
    QObject* worker = nullptr; // answers from that object's thread when set
    std::vector<Asked> asked;
    std::vector<Asked> listed;
    std::vector<QThread*> threadsAfterPieces;
};

class AssistantServiceTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    void save(AssistantProvider provider, std::optional<QString> endpoint, QString model)
    {
        AssistantSettingsStore(path()).save(AssistantSettings{provider, std::move(endpoint), std::move(model)});
    }
    void writeSettingsFile(const QByteArray& json)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    void saveKey(AssistantProvider provider, const QString& key)
    {
        secrets->values.insert(AssistantSecrets::key(provider), key);
    }
    QString path() const { return temp.path() + u"/assistant.json"_qs; }
    AssistantService service()
    {
        return AssistantService(AssistantSettingsStore(path()), AssistantSecrets(secrets), provider);
    }

    QTemporaryDir temp;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
};

AssistantMessage user(QString text)
{
    return AssistantMessage{AssistantRole::User, std::move(text), {}, {}, {}};
}
AssistantMessage answer(QString text)
{
    return AssistantMessage{AssistantRole::Assistant, std::move(text), {}, {}, {}};
}
AssistantMessage call(QString id, QString arguments = u"{}"_qs)
{
    return AssistantMessage{AssistantRole::Action, {}, id, u"run_script"_qs, std::move(arguments)};
}
AssistantMessage result(QString id, QString text)
{
    return AssistantMessage{AssistantRole::Result, std::move(text), std::move(id), {}, {}};
}

AssistantContext toolContext()
{
    AssistantContext context;
    context.tool = u"T"_qs;
    return context;
}

QString block(const QString& task)
{
    return AssistantPrompt::contextBlock(toolContext(), task);
}

struct ShapeCase {
    const char* name;
    QList<AssistantMessage> history;
    QString task;
    QList<AssistantMessage> sent; // before the CONTEXT block
    QString sentTask;
};

void PrintTo(const ShapeCase& row, std::ostream* os)
{
    *os << row.name;
}

class HistoryShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(HistoryShapeTest, SendsTheAnsweredPartOfTheLastTwentyEntries)
{
    AssistantRequest request{toolContext(), GetParam().history, GetParam().task, std::nullopt};
    QList<AssistantMessage> expected = GetParam().sent;
    expected.append(user(block(GetParam().sentTask)));
    EXPECT_EQ(AssistantService::messages(request), expected);
}

QList<AssistantMessage> questionsAndAnswers(int pairs)
{
    QList<AssistantMessage> history;
    for (int i = 1; i <= pairs; ++i) {
        history.append(user(u"q%1"_qs.arg(i)));
        history.append(answer(u"a%1"_qs.arg(i)));
    }
    return history;
}

const QString carryOn = u"Carry on with the results of the actions above."_qs;

INSTANTIATE_TEST_SUITE_P(
    Histories, HistoryShapeTest,
    ::testing::Values(
        ShapeCase{"empty", {}, u"t"_qs, {}, u"t"_qs},
        // 26 entries: the last 20 start at q4.
        ShapeCase{"last_twenty_of_twenty_six", questionsAndAnswers(13), u"t"_qs, questionsAndAnswers(13).mid(6),
                  u"t"_qs},
        // 25 entries: the last 20 start at a3, which is dropped up to the next question.
        ShapeCase{"last_twenty_start_with_an_answer", questionsAndAnswers(13).mid(1), u"t"_qs,
                  questionsAndAnswers(13).mid(6), u"t"_qs},
        ShapeCase{"leading_answers_and_results_dropped",
                  {answer(u"a0"_qs), result(u"c0"_qs, u"r0"_qs), user(u"q1"_qs), answer(u"a1"_qs)}, u"t"_qs,
                  {user(u"q1"_qs), answer(u"a1"_qs)}, u"t"_qs},
        ShapeCase{"blank_texts_dropped_calls_and_results_kept",
                  {user(u" "_qs), user(u"q1"_qs), answer(u"\n"_qs), call(u"c1"_qs), result(u"c1"_qs, {}),
                   answer(u"a1"_qs)},
                  u"t"_qs, {user(u"q1"_qs), call(u"c1"_qs), result(u"c1"_qs, {}), answer(u"a1"_qs)}, u"t"_qs},
        ShapeCase{"results_right_after_the_first_question_dropped",
                  {user(u"q1"_qs), result(u"c0"_qs, u"r0"_qs), result(u"c1"_qs, u"r1"_qs), answer(u"a1"_qs)},
                  u"t"_qs, {user(u"q1"_qs), answer(u"a1"_qs)}, u"t"_qs},
        ShapeCase{"one_trailing_question_dropped",
                  {user(u"q1"_qs), answer(u"a1"_qs), user(u"q2"_qs), user(u"q3"_qs)}, u"t"_qs,
                  {user(u"q1"_qs), answer(u"a1"_qs), user(u"q2"_qs)}, u"t"_qs},
        ShapeCase{"trailing_calls_without_results_dropped",
                  {user(u"q1"_qs), call(u"c1"_qs), result(u"c1"_qs, u"r1"_qs), call(u"c2"_qs), call(u"c3"_qs)},
                  u"t"_qs, {user(u"q1"_qs), call(u"c1"_qs), result(u"c1"_qs, u"r1"_qs)}, u"t"_qs},
        ShapeCase{"blank_task_after_results_carries_on",
                  {user(u"q1"_qs), call(u"c1"_qs), result(u"c1"_qs, u"r1"_qs)}, u" "_qs,
                  {user(u"q1"_qs), call(u"c1"_qs), result(u"c1"_qs, u"r1"_qs)}, carryOn},
        ShapeCase{"blank_task_after_an_answer_stays_blank", {user(u"q1"_qs), answer(u"a1"_qs)}, {},
                  {user(u"q1"_qs), answer(u"a1"_qs)}, {}},
        ShapeCase{"only_a_question_sends_the_block_alone", {user(u"q1"_qs)}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// What leaves the machine: the system prompt, the shaped history and the CONTEXT block, every secret masked.
TEST_F(AssistantServiceTest, AskSendsTheScrubbedHistoryAndContextToTheProvider)
{
    save(A, u" https://proxy.example/v1/ "_qs, u" claude-x "_qs);
    saveKey(A, u"sk-ant-saved"_qs);
    provider->pieces = {u"Hel"_qs, u"lo"_qs};
    const QList<AssistantAction> actions{{u"run_script"_qs, u"Runs it"_qs, u"{}"_qs, true}};
    AssistantContext context = toolContext();
    context.selection = u"Server=db1;Password=hunter2;"_qs;
    AssistantRequest request{
        context,
        {user(u"connect with password=hunter2"_qs), call(u"c1"_qs, u"{\"token\":\"tok-123\"}"_qs),
         result(u"c1"_qs, u"Authorization: Bearer tok-456"_qs), answer(u"done"_qs)},
        u"and now pwd=hunter2"_qs,
        actions};

    QStringList received;
    const AssistantReply reply = runTask(service().askAsync(request, [&](QString piece) -> QCoro::Task<void> {
        received.append(piece);
        co_return;
    }));

    EXPECT_EQ(reply.text, u"Answer"_qs);
    EXPECT_EQ(received, (QStringList{u"Hel"_qs, u"lo"_qs}));
    ASSERT_EQ(provider->asked.size(), 1u);
    const ScriptedProvider::Asked& asked = provider->asked[0];
    EXPECT_EQ(asked.settings, (AssistantSettings{A, u"https://proxy.example/v1"_qs, u"claude-x"_qs}));
    EXPECT_EQ(asked.key, u"sk-ant-saved"_qs);
    EXPECT_EQ(asked.system, AssistantPrompt::systemPrompt());
    EXPECT_EQ(asked.actions, actions);
    EXPECT_EQ(asked.messages,
              (QList<AssistantMessage>{
                  user(u"connect with password=***"_qs), call(u"c1"_qs, u"{\"token\":\"***\"}"_qs),
                  result(u"c1"_qs, u"Authorization: ***"_qs), answer(u"done"_qs),
                  user(u"CONTEXT\nTool: T\nSelection: Server=db1;Password=***;\nTask: and now pwd=***\n"
                       u"END CONTEXT"_qs)}));
    for (const AssistantMessage& message : asked.messages) {
        for (const QString& secret : {u"hunter2"_qs, u"tok-123"_qs, u"tok-456"_qs})
            EXPECT_FALSE(message.toString().contains(secret)) << message.toString().toStdString();
    }
}

TEST_F(AssistantServiceTest, AskWithoutActionsOrCallbackOffersNone)
{
    save(O, {}, u"gpt-x"_qs);
    saveKey(O, u"sk-openai"_qs);
    runTask(service().askAsync(AssistantRequest{toolContext(), {}, u"t"_qs, std::nullopt}));
    ASSERT_EQ(provider->asked.size(), 1u);
    EXPECT_TRUE(provider->asked[0].actions.isEmpty());
    EXPECT_FALSE(provider->asked[0].withOnText);
    EXPECT_EQ(provider->asked[0].settings, (AssistantSettings{O, std::nullopt, u"gpt-x"_qs}));
}

// A provider that streams from a worker thread still has each piece shown, and the answer returned, in the
// caller's thread, and reads on in its own.
TEST_F(AssistantServiceTest, TextAndAnswerArriveInTheCallersThreadWhenTheProviderAnswersFromAnother)
{
    save(A, {}, u"claude-x"_qs);
    saveKey(A, u"k"_qs);
    QThread thread;
    thread.start();
    QObject worker;
    worker.moveToThread(&thread);
    provider->worker = &worker;
    provider->pieces = {u"one"_qs, u"two"_qs, u"three"_qs};

    QThread* const caller = QThread::currentThread();
    std::vector<QThread*> pieceThreads;
    QThread* answeredIn = nullptr;
    AssistantService assistant = service();
    auto ask = [&]() -> QCoro::Task<AssistantReply> {
        AssistantReply reply = co_await assistant.askAsync(
            AssistantRequest{toolContext(), {}, u"t"_qs, std::nullopt}, [&](QString) -> QCoro::Task<void> {
                pieceThreads.push_back(QThread::currentThread());
                co_return;
            });
        answeredIn = QThread::currentThread();
        co_return reply;
    };
    const AssistantReply reply = runTask(ask());
    worker.moveToThread(caller);
    thread.quit();
    thread.wait();

    EXPECT_EQ(reply.text, u"Answer"_qs);
    EXPECT_EQ(pieceThreads, (std::vector<QThread*>{caller, caller, caller}));
    EXPECT_EQ(provider->threadsAfterPieces, (std::vector<QThread*>{&thread, &thread, &thread}));
    EXPECT_EQ(answeredIn, caller);
}

TEST_F(AssistantServiceTest, AFailureFromAnotherThreadReachesTheCallerInItsThread)
{
    save(A, {}, u"claude-x"_qs);
    saveKey(A, u"k"_qs);
    QThread thread;
    thread.start();
    QObject worker;
    worker.moveToThread(&thread);
    provider->worker = &worker;
    provider->failure = std::make_exception_ptr(platform::TimeoutError(u"deadline"_qs));

    QThread* failedIn = nullptr;
    AssistantService assistant = service();
    auto ask = [&]() -> QCoro::Task<void> {
        try {
            co_await assistant.askAsync(AssistantRequest{toolContext(), {}, u"t"_qs, std::nullopt});
        } catch (const AssistantException&) {
            failedIn = QThread::currentThread();
        }
    };
    runTask(ask());
    worker.moveToThread(QThread::currentThread());
    thread.quit();
    thread.wait();
    EXPECT_EQ(failedIn, QThread::currentThread());
}

TEST_F(AssistantServiceTest, TestAsksTheSavedSetUpForOneWord)
{
    save(O, {}, u"gpt-x"_qs);
    saveKey(O, u"sk-openai"_qs);
    provider->reply.text = u"OK"_qs;
    EXPECT_EQ(runTask(service().testAsync()).text, u"OK"_qs);
    ASSERT_EQ(provider->asked.size(), 1u);
    EXPECT_EQ(provider->asked[0].messages,
              (QList<AssistantMessage>{
                  user(u"CONTEXT\nTool: Quarlend\nTask: Reply with the single word OK.\nEND CONTEXT"_qs)}));
    EXPECT_TRUE(provider->asked[0].actions.isEmpty());
    EXPECT_FALSE(provider->asked[0].withOnText);
    EXPECT_EQ(provider->asked[0].system, AssistantPrompt::systemPrompt());
}

TEST_F(AssistantServiceTest, ModelsAreListedWithTheGivenKeyTrimmedBeforeAnythingIsSaved)
{
    saveKey(O, u"sk-saved"_qs);
    provider->models = {AssistantModel{u"gpt-x"_qs, u"GPT X"_qs, std::nullopt}};
    EXPECT_EQ(runTask(service().modelsAsync(O, u" https://proxy.example/ "_qs, u"  sk-typed  "_qs)), provider->models);
    ASSERT_EQ(provider->listed.size(), 1u);
    EXPECT_EQ(provider->listed[0].settings, (AssistantSettings{O, u"https://proxy.example"_qs, u"list"_qs}));
    EXPECT_EQ(provider->listed[0].key, u"sk-typed"_qs);
}

TEST_F(AssistantServiceTest, ModelsWithoutAGivenKeyUseTheSavedOne)
{
    saveKey(A, u"sk-saved"_qs);
    for (const std::optional<QString>& given : {std::optional<QString>(), std::optional<QString>(u" "_qs)})
        runTask(service().modelsAsync(A, std::nullopt, given));
    ASSERT_EQ(provider->listed.size(), 2u);
    for (const ScriptedProvider::Asked& listed : provider->listed) {
        EXPECT_EQ(listed.key, u"sk-saved"_qs);
        EXPECT_EQ(listed.settings, (AssistantSettings{A, std::nullopt, u"list"_qs}));
    }
}

TEST_F(AssistantServiceTest, ASavedKeyGoesOnlyToTheEndpointItWasSavedWith)
{
    save(A, u"https://gw.example"_qs, u"m"_qs);
    saveKey(A, u"sk-anthropic"_qs);
    saveKey(O, u"sk-openai"_qs);
    const struct {
        AssistantProvider provider;
        std::optional<QString> endpoint;
        std::optional<QString> key;
        QString sent; // the key the provider got; empty: nothing was sent, and the text says why
    } cases[] = {
        {A, u" https://gw.example/ "_qs, std::nullopt, u"sk-anthropic"_qs},
        {A, std::nullopt, std::nullopt, {}},
        {A, u"https://other.example"_qs, u" "_qs, {}},
        {A, u"https://other.example"_qs, u"sk-typed"_qs, u"sk-typed"_qs},
        // The saved settings name another provider: its key was saved for its own endpoint.
        {O, std::nullopt, std::nullopt, u"sk-openai"_qs},
        {O, u"https://gw.example"_qs, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const AssistantSettings at{c.provider, c.endpoint, u"list"_qs};
        SCOPED_TRACE(at.endpointOrDefault().toStdString());
        provider->listed.clear();
        try {
            runTask(service().modelsAsync(c.provider, c.endpoint, c.key));
            ASSERT_EQ(provider->listed.size(), 1u);
            EXPECT_EQ(provider->listed[0].key, c.sent);
        } catch (const AssistantException& e) {
            EXPECT_TRUE(c.sent.isEmpty()) << e.message().toStdString();
            EXPECT_TRUE(provider->listed.empty());
            const QString savedAt = c.provider == A ? u"https://gw.example"_qs : AssistantSettings::defaultEndpoint(O);
            EXPECT_EQ(e.message(), u"The saved "_qs + at.providerName() + u" key goes only to "_qs + savedAt
                                       + u". Give the key to list the models at "_qs + at.endpointOrDefault()
                                       + u"."_qs);
        }
    }
}

template <typename Failure>
bool is(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString messageOf(const std::exception_ptr& failure)
{
    return platform::messageOf(failure);
}

std::exception_ptr innerOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const platform::Error& error) {
        return error.inner();
    } catch (...) {
        return nullptr;
    }
}

using Arrange = std::function<void(AssistantServiceTest&)>;
using MakeFailure = std::function<std::exception_ptr()>;

Arrange savedWithKey(AssistantProvider provider, std::optional<QString> endpoint = std::nullopt)
{
    return [=](AssistantServiceTest& test) {
        test.save(provider, endpoint, u"m"_qs);
        test.saveKey(provider, u"sk-k"_qs);
    };
}

Arrange settingsFile(QByteArray json, std::optional<AssistantProvider> keyFor = std::nullopt,
                     QString key = u"sk-k"_qs)
{
    return [=](AssistantServiceTest& test) {
        test.writeSettingsFile(json);
        if (keyFor)
            test.saveKey(*keyFor, key);
    };
}

template <typename Failure>
MakeFailure failing(QString message)
{
    return [=] { return std::make_exception_ptr(Failure(message)); };
}

// How a failure of asking reaches the screen. An empty message: the failure passes as the provider threw it.
struct AskFailureCase {
    const char* name;
    Arrange arrange;
    MakeFailure providerFailure;
    bool callerCancels;
    QString message;
    bool wrapsTheProviderFailure = false;
};

void PrintTo(const AskFailureCase& row, std::ostream* os)
{
    *os << row.name;
}

class AskFailureTest : public AssistantServiceTest, public ::testing::WithParamInterface<AskFailureCase> {};

TEST_P(AskFailureTest, FailsWithATextReadyToShow)
{
    GetParam().arrange(*this);
    const std::exception_ptr thrown = GetParam().providerFailure ? GetParam().providerFailure() : nullptr;
    provider->failure = thrown;
    CancelSource cancel;
    if (GetParam().callerCancels)
        cancel.cancel();

    std::exception_ptr failure;
    try {
        runTask(service().askAsync(AssistantRequest{toolContext(), {}, u"t"_qs, std::nullopt}, {}, cancel.token()));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "the question was answered";
    if (GetParam().message.isEmpty()) {
        EXPECT_EQ(failure, thrown) << messageOf(failure).toStdString();
        return;
    }
    EXPECT_TRUE(is<AssistantException>(failure)) << messageOf(failure).toStdString();
    EXPECT_EQ(messageOf(failure), GetParam().message);
    if (GetParam().wrapsTheProviderFailure) {
        EXPECT_EQ(innerOf(failure), thrown);
    }
    if (!GetParam().providerFailure) {
        EXPECT_TRUE(provider->asked.empty()) << "nothing is sent before the set-up is complete";
    }
}

const QString notSetUp =
    u"The assistant is not set up. Pick a provider and a model, and save its key in the assistant's settings."_qs;

INSTANTIATE_TEST_SUITE_P(
    Failures, AskFailureTest,
    ::testing::Values(
        AskFailureCase{"no_settings", [](AssistantServiceTest&) {}, {}, false, notSetUp},
        AskFailureCase{"settings_not_json", settingsFile("{\"provider\":", AssistantProvider::Anthropic), {}, false,
                       notSetUp},
        AskFailureCase{"anthropic_key_not_saved", settingsFile(R"({"provider":"anthropic","model":"m"})"), {}, false,
                       u"The Anthropic key is not saved. Save it in the assistant's settings."_qs},
        AskFailureCase{"openai_key_blank", settingsFile(R"({"provider":"openai","model":"m"})", O, u"  "_qs), {},
                       false, u"The OpenAI key is not saved. Save it in the assistant's settings."_qs},
        AskFailureCase{"key_only_of_the_other_provider", settingsFile(R"({"provider":"openai","model":"m"})", A), {},
                       false, u"The OpenAI key is not saved. Save it in the assistant's settings."_qs},
        AskFailureCase{"blank_model", settingsFile(R"({"provider":"openai","model":" "})", O), {}, false,
                       u"Give the OpenAI model to use."_qs},
        AskFailureCase{"endpoint_in_the_clear",
                       settingsFile(R"({"provider":"claude","endpoint":"http://proxy.example","model":"m"})", A), {},
                       false,
                       u"The endpoint must start with https://, so the key and your schema never travel in the "
                       u"clear."_qs},
        AskFailureCase{"provider_unreachable", savedWithKey(A, u"https://proxy.example/v1/"_qs),
                       failing<platform::HttpRequestError>(u"Host proxy.example not found; password=hunter2"_qs),
                       false, u"Could not reach Anthropic at https://proxy.example/v1: Host proxy.example not found; "
                              u"password=***"_qs,
                       true},
        AskFailureCase{"default_endpoint_unreachable", savedWithKey(O),
                       failing<platform::HttpRequestError>(u"Connection refused"_qs), false,
                       u"Could not reach OpenAI at "_qs + AssistantSettings::defaultEndpoint(O) +
                           u": Connection refused"_qs,
                       true},
        AskFailureCase{"provider_timed_out", savedWithKey(O), failing<platform::TimeoutError>(u"deadline"_qs), false,
                       u"OpenAI took too long to answer."_qs, true},
        AskFailureCase{"cancelled_but_not_by_the_caller", savedWithKey(A),
                       failing<platform::OperationCancelledError>(u"aborted"_qs), false,
                       u"Anthropic took too long to answer."_qs, true},
        AskFailureCase{"cancelled_by_the_caller", savedWithKey(A),
                       failing<platform::OperationCancelledError>(u"aborted"_qs), true, {}},
        AskFailureCase{"providers_own_text", savedWithKey(A),
                       failing<AssistantException>(u"Anthropic refused the request: the key is not valid."_qs), false,
                       {}},
        AskFailureCase{"any_other_failure", savedWithKey(O), failing<platform::InvalidOperationError>(u"bug"_qs),
                       false, {}}),
    [](const ::testing::TestParamInfo<AskFailureCase>& info) { return std::string(info.param.name); });

TEST_F(AssistantServiceTest, ASettingsFileThatCannotBeReadFailsAsTheStoreFails)
{
    // /proc/self/mem is a file that every read fails on, for root too.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, path()));
    saveKey(A, u"k"_qs);
    EXPECT_THROW(runTask(service().askAsync(AssistantRequest{toolContext(), {}, u"t"_qs, std::nullopt})),
                 platform::IoError);
    EXPECT_TRUE(provider->asked.empty());
}

struct ModelsFailureCase {
    const char* name;
    AssistantProvider provider;
    std::optional<QString> endpoint;
    std::optional<QString> key;
    MakeFailure providerFailure;
    QString message;
};

void PrintTo(const ModelsFailureCase& row, std::ostream* os)
{
    *os << row.name;
}

class ModelsFailureTest : public AssistantServiceTest, public ::testing::WithParamInterface<ModelsFailureCase> {};

TEST_P(ModelsFailureTest, FailsWithATextReadyToShow)
{
    saveKey(A, u"sk-anthropic"_qs);
    provider->failure = GetParam().providerFailure ? GetParam().providerFailure() : nullptr;
    std::exception_ptr failure;
    try {
        runTask(service().modelsAsync(GetParam().provider, GetParam().endpoint, GetParam().key));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "the models were listed";
    EXPECT_TRUE(is<AssistantException>(failure));
    EXPECT_EQ(messageOf(failure), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ModelsFailureTest,
    ::testing::Values(
        ModelsFailureCase{"no_key_given_or_saved", O, std::nullopt, std::nullopt, {},
                          u"The OpenAI key is not saved. Give it, or save it in the assistant's settings."_qs},
        ModelsFailureCase{"blank_key_and_none_saved", O, std::nullopt, u" "_qs, {},
                          u"The OpenAI key is not saved. Give it, or save it in the assistant's settings."_qs},
        ModelsFailureCase{"endpoint_no_address", A, u" nope "_qs, std::nullopt, {},
                          u"The endpoint is not an address: nope"_qs},
        ModelsFailureCase{"endpoint_in_the_clear", O, u"http://proxy.example"_qs, u"k"_qs, {},
                          u"The endpoint must start with https://, so the key and your schema never travel in the "
                          u"clear."_qs},
        ModelsFailureCase{"unreachable", O, u"https://proxy.example/"_qs, u"k"_qs,
                          failing<platform::HttpRequestError>(u"Connection refused"_qs),
                          u"Could not reach OpenAI at https://proxy.example: Connection refused"_qs},
        ModelsFailureCase{"timed_out", A, std::nullopt, std::nullopt, failing<platform::TimeoutError>(u"late"_qs),
                          u"Anthropic took too long to answer."_qs}),
    [](const ::testing::TestParamInfo<ModelsFailureCase>& info) { return std::string(info.param.name); });

} // namespace
