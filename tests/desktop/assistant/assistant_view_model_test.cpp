#include "desktop/assistant/assistant_view_model.h"

#include "assistant/assistant_exception.h"
#include "assistant/assistant_service.h"
#include "core/identity/os_secret_store.h"
#include "platform/errors.h"
#include "../../common/run_task.h"
#include "scripted_assistant.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace quarlend::desktop;
using namespace quarlend::assistant;
using quarlend::core::ISecretStore;
using quarlend::platform::CancelToken;
using quarlend::testing::runTask;
using namespace quarlend::desktop::testing;

namespace {

// The context the view model under test sends: only the tool's name.
AssistantContext toolContext()
{
    AssistantContext context;
    context.tool = u"T"_qs;
    return context;
}

struct Shown {
    QString who;
    QString text;
    std::optional<QString> result;
    std::optional<QString> note;

    bool operator==(const Shown&) const = default;
    friend void PrintTo(const Shown& s, std::ostream* os)
    {
        *os << s.who.toStdString() << " | " << s.text.toStdString() << " | "
            << s.result.value_or(u"(none)"_qs).toStdString() << " | " << s.note.value_or(u"(none)"_qs).toStdString();
    }
};

class AssistantViewModelTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        AssistantSettingsStore(temp.path() + u"/assistant.json"_qs)
            .save(AssistantSettings{AssistantProvider::Anthropic, std::nullopt, u"claude-x"_qs});
        secrets->values.insert(AssistantSecrets::key(AssistantProvider::Anthropic), u"key"_qs);
        actions.offered = {AssistantAction{u"read"_qs, u"Reads"_qs, u"{}"_qs, false},
                           AssistantAction{u"write"_qs, u"Writes"_qs, u"{}"_qs, true},
                           AssistantAction{u"drop"_qs, u"Drops"_qs, u"{}"_qs, true}};
        actions.run = [this](AssistantCall call, CancelToken) -> QCoro::Task<QString> {
            ran.append(call.name);
            if (call.name == u"read"_qs && readFails)
                throw quarlend::platform::Error(u"The disk is full."_qs);
            co_return call.name + u" done"_qs;
        };
    }

    std::unique_ptr<AssistantViewModel> make(std::optional<AssistantActions> withActions)
    {
        auto model = std::make_unique<AssistantViewModel>(
            service, [] { return toolContext(); }, [this](const QString& text) { copied.append(text); },
            std::move(withActions));
        return model;
    }

    void ask(AssistantViewModel& model, const QString& question)
    {
        model.setInput(question);
        ASSERT_TRUE(model.askCommand()->canExecute());
        runTask(model.askCommand()->executeAsync());
    }

    static QList<Shown> shown(const AssistantViewModel& model)
    {
        QList<Shown> result;
        for (const AssistantMessageViewModel* entry : model.messages())
            result.append(Shown{entry->who(), entry->text(), entry->result(), entry->note()});
        return result;
    }

    QTemporaryDir temp;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    AssistantService service{AssistantSettingsStore(temp.path() + u"/assistant.json"_qs), AssistantSecrets(secrets),
                             provider};
    AssistantActions actions;
    QStringList ran;
    bool readFails = false;
    QStringList copied;
};

// Round one: a read and a write the user runs; round two: a drop the user answers with words; then the answer.
TEST_F(AssistantViewModelTest, TurnRunsActionsTheUserConfirmsAndSendsBackSkippedOnes)
{
    auto model = make(actions);
    provider->steps = {
        Step{{u"Let me "_qs, u"look."_qs},
             callsReply(u"Let me look."_qs, {AssistantCall{u"c1"_qs, u"read"_qs, u"{\"rows\": 5}"_qs},
                                              AssistantCall{u"c2"_qs, u"write"_qs, u"{}"_qs}})},
        Step{{u"ignored"_qs}, callsReply(u"ignored"_qs, {AssistantCall{u"c3"_qs, u"drop"_qs, u"{}"_qs}})},
        Step{{u"Done: `x`"_qs, u"\n```sql\nSELECT 1"_qs}, answerReply(u"Done: `x`\n```sql\nSELECT 1\n```"_qs)},
    };
    QObject::connect(model.get(), &AssistantViewModel::pendingChanged, model.get(), [&] {
        if (AssistantMessageViewModel* entry = model->pending()) {
            EXPECT_TRUE(model->isBusy());
            EXPECT_FALSE(model->sendCommand()->canExecute()); // nothing typed yet
            if (entry->call()->name == u"write"_qs) {
                entry->run();
                entry->skip(); // only the first decision counts
            } else {
                model->setInput(u"  not now "_qs);
                model->sendCommand()->execute();
            }
        }
    });

    ask(*model, u"  Tidy up  "_qs);

    EXPECT_EQ(ran, (QStringList{u"read"_qs, u"write"_qs}));
    EXPECT_EQ(shown(*model),
              (QList<Shown>{{u"You"_qs, u"Tidy up"_qs, std::nullopt, std::nullopt},
                            {u"Action: read"_qs, u"Let me look."_qs, u"read done"_qs, std::nullopt},
                            {u"Action: write"_qs, u""_qs, u"write done"_qs, std::nullopt},
                            {u"Action: drop"_qs, u""_qs, u"The user did not run this and said: not now"_qs,
                             u"Skipped. You said: not now"_qs},
                            {u"Assistant"_qs, u"Done: `x`\n```sql\nSELECT 1\n```"_qs, std::nullopt, std::nullopt}}));
    EXPECT_EQ(model->messages()[1]->arguments(), u"rows: 5"_qs);
    const auto& blocks = model->messages().back()->blocks();
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0]->text(), u"Done: `x`"_qs);
    EXPECT_TRUE(blocks[1]->isCode());
    EXPECT_EQ(blocks[1]->text(), u"SELECT 1"_qs);
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->pending(), nullptr);
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->input(), u""_qs);
    ASSERT_EQ(provider->asked.size(), 3u);
    EXPECT_EQ(provider->offered, (std::vector<qsizetype>{3, 3, 3}));
    // The first request carries the question as its task; the follow-ups carry it in the history, before the
    // calls and their results, with an empty task.
    const AssistantContext context = toolContext();
    const QList<AssistantMessage> firstRound{
        {AssistantRole::User, u"Tidy up"_qs, {}, {}, {}},
        {AssistantRole::Action, u"Let me look."_qs, u"c1"_qs, u"read"_qs, u"{\"rows\": 5}"_qs},
        {AssistantRole::Action, u""_qs, u"c2"_qs, u"write"_qs, u"{}"_qs},
        {AssistantRole::Result, u"read done"_qs, u"c1"_qs, {}, {}},
        {AssistantRole::Result, u"write done"_qs, u"c2"_qs, {}, {}}};
    EXPECT_EQ(provider->asked[0], AssistantService::messages(AssistantRequest{context, {}, u"Tidy up"_qs, {}}));
    EXPECT_EQ(provider->asked[1], AssistantService::messages(AssistantRequest{context, firstRound, u""_qs, {}}));
    // The next turn sends the whole conversation, the skipped action's result included.
    EXPECT_EQ(model->history(),
              (QList<AssistantMessage>{
                  {AssistantRole::User, u"Tidy up"_qs, {}, {}, {}},
                  {AssistantRole::Action, u"Let me look."_qs, u"c1"_qs, u"read"_qs, u"{\"rows\": 5}"_qs},
                  {AssistantRole::Action, u""_qs, u"c2"_qs, u"write"_qs, u"{}"_qs},
                  {AssistantRole::Result, u"read done"_qs, u"c1"_qs, {}, {}},
                  {AssistantRole::Result, u"write done"_qs, u"c2"_qs, {}, {}},
                  {AssistantRole::Action, u""_qs, u"c3"_qs, u"drop"_qs, u"{}"_qs},
                  {AssistantRole::Result, u"The user did not run this and said: not now"_qs, u"c3"_qs, {}, {}},
                  {AssistantRole::Assistant, u"Done: `x`\n```sql\nSELECT 1\n```"_qs, {}, {}, {}}}));
}

// The calls of the seven rounds ran, so they stay; the eighth round's calls do not run.
TEST_F(AssistantViewModelTest, EighthRoundOfActionsEndsTheTurn)
{
    auto model = make(actions);
    provider->repeat = Step{{}, callsReply(u""_qs, {AssistantCall{u"c"_qs, u"read"_qs, u"{}"_qs}})};

    ask(*model, u"Loop"_qs);

    EXPECT_EQ(provider->asked.size(), 8u);
    EXPECT_EQ(ran.size(), 7);
    EXPECT_EQ(model->error(), u"The assistant asked for 8 rounds of actions without answering. Ask again, more "
                              "narrowly. What ran stays in the conversation, with its result: read."_qs);
    EXPECT_EQ(model->messages().size(), 8);
    EXPECT_EQ(model->input(), u""_qs);
    EXPECT_FALSE(model->isBusy());
}

TEST_F(AssistantViewModelTest, StopMidStreamRestoresTheConversationBeforeTheQuestion)
{
    auto model = make(actions);
    provider->steps = {Step{{}, answerReply(u"First answer"_qs)},
                       Step{{u"Hal"_qs}, answerReply(u"never"_qs), nullptr,
                            [&] { model->askCancelCommand()->execute(); }}};
    ask(*model, u"One"_qs);
    const QList<Shown> before = shown(*model);

    ask(*model, u"Two"_qs);

    EXPECT_EQ(model->error(), u"Stopped."_qs);
    EXPECT_EQ(shown(*model), before);
    EXPECT_EQ(model->input(), u"Two"_qs);
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(model->askCommand()->canExecute());
}

TEST_F(AssistantViewModelTest, StopWhileAnActionWaitsForTheUser)
{
    auto model = make(actions);
    provider->steps = {Step{{}, callsReply(u""_qs, {AssistantCall{u"c"_qs, u"write"_qs, u"{}"_qs}})}};
    AssistantMessageViewModel* waiting = nullptr;
    QList<bool> pendingShown;
    QObject::connect(model.get(), &AssistantViewModel::pendingChanged, model.get(), [&] {
        if (model->pending() && !waiting) {
            waiting = model->pending();
            QObject::connect(waiting, &AssistantMessageViewModel::isPendingChanged, model.get(), [&] {
                pendingShown.append(waiting->isPending());
                if (waiting->isPending())
                    model->askCancelCommand()->execute();
            });
        }
    });

    ask(*model, u"Write"_qs);

    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(pendingShown, (QList<bool>{true, false}));
    EXPECT_EQ(model->error(), u"Stopped."_qs);
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(model->isEmpty());
    EXPECT_EQ(model->pending(), nullptr);
}

// A failed action is part of the conversation; a failed request ends the turn, and of it keeps the call the tool
// ran, failed as it did, but not the call of an action that is not offered.
TEST_F(AssistantViewModelTest, FailureMidTurnKeepsWhatRanAndShowsItsText)
{
    auto model = make(actions);
    readFails = true;
    provider->steps = {
        Step{{}, callsReply(u""_qs, {AssistantCall{u"c1"_qs, u"read"_qs, u"{}"_qs},
                                     AssistantCall{u"c2"_qs, u"nope"_qs, u"{}"_qs}})},
        Step{{u"Partly"_qs}, {}, std::make_exception_ptr(AssistantException(u"Anthropic took too long to answer."_qs))},
    };
    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> actionOutcomes;
    QObject::connect(model.get(), &AssistantViewModel::messageRemoved, model.get(), [&] {
        for (const AssistantMessageViewModel* entry : model->messages())
            if (entry->isAction() && actionOutcomes.size() < 2)
                actionOutcomes.emplace_back(entry->result(), entry->note());
    });

    ask(*model, u"Look"_qs);

    EXPECT_EQ(ran, QStringList{u"read"_qs});
    EXPECT_EQ(actionOutcomes, (std::vector<std::pair<std::optional<QString>, std::optional<QString>>>{
                                  {u"The action failed: The disk is full."_qs, u"Failed."_qs},
                                  {u"There is no action called nope."_qs, std::nullopt}}));
    EXPECT_EQ(model->error(), u"Anthropic took too long to answer. What ran stays in the conversation, with its "
                              "result: read."_qs);
    EXPECT_EQ(shown(*model), (QList<Shown>{{u"You"_qs, u"Look"_qs, std::nullopt, std::nullopt},
                                           {u"Action: read"_qs, u""_qs, u"The action failed: The disk is full."_qs,
                                            u"Failed."_qs}}));
    EXPECT_EQ(model->input(), u""_qs);
}

TEST_F(AssistantViewModelTest, CopyTakesAnActionsResultAndAnyOtherEntrysText)
{
    auto model = make(actions);
    provider->steps = {Step{{}, callsReply(u""_qs, {AssistantCall{u"c1"_qs, u"read"_qs, u"{}"_qs}})},
                       Step{{}, answerReply(u"Answer"_qs)}};
    ask(*model, u"Question"_qs);
    ASSERT_EQ(model->messages().size(), 3);

    for (AssistantMessageViewModel* entry : model->messages())
        model->copy(entry);
    model->copy(nullptr);
    model->copyText(u""_qs);
    model->copyText(u"code"_qs);
    EXPECT_EQ(copied, (QStringList{u"Question"_qs, u"read done"_qs, u"Answer"_qs, u"code"_qs}));
    EXPECT_FALSE(model->messages()[0]->canCopy());
    EXPECT_TRUE(model->messages()[1]->canCopy());

    model->setCopyAction({});
    model->copy(model->messages()[2]);
    EXPECT_EQ(copied.size(), 4);
}

TEST_F(AssistantViewModelTest, BlankQuestionCannotBeSentAndClearKeepsTheInput)
{
    auto model = make(std::nullopt);
    model->setInput(u" \n\t"_qs);
    EXPECT_FALSE(model->askCommand()->canExecute());
    EXPECT_FALSE(model->sendCommand()->canExecute());
    EXPECT_TRUE(model->isSetUp());
    EXPECT_EQ(model->usingText(), u"Anthropic, claude-x"_qs);

    provider->steps = {Step{{}, callsReply(u""_qs, {AssistantCall{u"c1"_qs, u"read"_qs, u"{}"_qs}})},
                       Step{{}, answerReply(u"Fine"_qs)}};
    ask(*model, u"Q"_qs);
    EXPECT_EQ(provider->offered, (std::vector<qsizetype>{0, 0}));
    EXPECT_EQ(model->messages()[1]->result(), u"There is no action called read."_qs);
    model->setInput(u"draft"_qs);
    ASSERT_TRUE(model->clearCommand()->canExecute());
    model->clearCommand()->execute();
    EXPECT_TRUE(model->isEmpty());
    EXPECT_EQ(model->input(), u"draft"_qs);
}

TEST_F(AssistantViewModelTest, AnswerNoteSaysWhyTheAnswerIsIncomplete)
{
    struct Case {
        bool refused;
        std::optional<QString> stopReason;
        std::optional<QString> note;
        bool cutShort = false;
    };
    const QList<Case> cases{
        {false, u"end_turn"_qs, std::nullopt},
        {false, u"max_tokens"_qs, u"Cut short at the model's limit. Ask for the rest."_qs},
        {true, std::nullopt, u"model-1 would not answer this."_qs},
        {true, u"length"_qs, u"model-1 would not answer this."_qs},
        {false, std::nullopt, u"Cut short: the answer broke off before it was complete."_qs, true},
        {false, u"max_tokens"_qs, u"Cut short at the model's limit. Ask for the rest."_qs, true},
    };
    auto model = make(actions);
    for (const Case& c : cases) {
        AssistantReply reply = answerReply(u"Part"_qs);
        reply.refused = c.refused;
        reply.stopReason = c.stopReason;
        reply.cutShort = c.cutShort;
        provider->steps = {Step{{}, reply}};
        ask(*model, u"Q"_qs);
        EXPECT_EQ(model->messages().back()->note(), c.note) << c.stopReason.value_or(u"(none)"_qs).toStdString();
    }
}

TEST_F(AssistantViewModelTest, WithoutSavedSettingsTheAssistantIsNotSetUp)
{
    QFile::remove(temp.path() + u"/assistant.json"_qs);
    auto model = make(actions);
    EXPECT_FALSE(model->isSetUp());
    EXPECT_EQ(model->usingText(), u""_qs);

    AssistantSettingsStore(temp.path() + u"/assistant.json"_qs)
        .save(AssistantSettings{AssistantProvider::OpenAI, std::nullopt, u"gpt-x"_qs});
    model->refresh();
    EXPECT_FALSE(model->isSetUp()); // the saved key is Anthropic's
    EXPECT_EQ(model->usingText(), u"OpenAI, gpt-x"_qs);
}

// A damaged settings file is named where the assistant shows its errors, copied aside or not; once the person sets
// the assistant up again, nothing more is said of it.
TEST_F(AssistantViewModelTest, ADamagedSettingsFileIsNamedUntilTheAssistantIsSetUpAgain)
{
    const QString file = temp.path() + u"/assistant.json"_qs;
    struct Case {
        const char* name;
        bool copyCanBeMade;
        QString error;
    };
    const Case cases[] = {
        {"copied aside", true,
         u"The assistant's settings file was damaged, so it is not set up. It was copied to "_qs + file +
             u".damaged."_qs},
        {"no copy can be made", false,
         u"The assistant's settings file was damaged, so it is not set up. No copy of it could be made: Could not "
         "write the file '"_qs +
             file + u".damaged': Is a directory. No change is saved until a copy can be made and Quarlend is "
                    "started again."_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(file + u".damaged"_qs).removeRecursively();
        QFile::remove(file + u".damaged"_qs);
        if (!c.copyCanBeMade) {
            ASSERT_TRUE(QDir().mkpath(file + u".damaged/inside"_qs));
        }
        QFile damaged(file);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(R"({"provider": "anthropic", "model": 5})");
        damaged.close();
        AssistantService own{AssistantSettingsStore(file), AssistantSecrets(secrets), provider};
        auto model = std::make_unique<AssistantViewModel>(
            own, [] { return toolContext(); }, [](const QString&) {}, actions);
        EXPECT_FALSE(model->isSetUp());
        EXPECT_EQ(model->error(), c.error);

        model->refresh();
        EXPECT_EQ(model->error(), c.error) << "said again while it holds";
        if (!c.copyCanBeMade)
            continue; // nothing may be saved over the only copy of its bytes
        own.store().save(AssistantSettings{AssistantProvider::Anthropic, std::nullopt, u"claude-x"_qs});
        model->refresh();
        EXPECT_TRUE(model->isSetUp());
        EXPECT_EQ(model->error(), std::nullopt);
    }
}

// The views keep the controls of earlier blocks while the text changes: blocks are updated by position.
TEST(AssistantMessageViewModelTest, BlocksFollowTheTextByPosition)
{
    AssistantMessageViewModel entry(false, u"Intro"_qs);
    AssistantBlockViewModel* first = entry.blocks().at(0);

    entry.appendText(u"\n```sql\nSELECT"_qs);
    ASSERT_EQ(entry.blocks().size(), 2);
    EXPECT_EQ(entry.blocks().at(0), first);
    EXPECT_EQ(entry.blocks().at(1)->text(), u"SELECT"_qs);

    entry.setText(u"```\nx"_qs);
    ASSERT_EQ(entry.blocks().size(), 1);
    EXPECT_EQ(entry.blocks().at(0), first);
    EXPECT_TRUE(first->isCode());
    EXPECT_EQ(first->text(), u"x"_qs);

    entry.setText(u""_qs);
    EXPECT_TRUE(entry.blocks().isEmpty());
    EXPECT_FALSE(entry.canCopy());
}

} // namespace
