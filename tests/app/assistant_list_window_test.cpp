// The assistant's actions land on the list the question was about, and a run card runs only what it showed: the
// main window walked as a person does, an assistant provider on loopback HTTPS, a TDS test server behind the runs.
#include "walk_fixture.h"

#include "../core/scoped_env.h"
#include "../desktop/assistant/assistant_panel_probe.h"
#include "app/viewmodels/vellamont_actions.h"
#include "app/views/pick_database_window.h"
#include "desktop/widgets/wrapping_text.h"

#include <QCheckBox>
#include <QToolButton>

#include <stdexcept>

namespace quarlend::app {
namespace {

using desktop::testing::named;
using quarlend::testing::HttpsChunk;
using quarlend::testing::HttpsReply;
using testing::modelAnswer;
using testing::waitUntil;

const QString readScript = u"select db_name() as name"_qs;

// The answer, held after its first event until the server is released: the question is under way meanwhile.
HttpsReply heldAfterStart(HttpsReply reply)
{
    std::string& first = reply.chunks.front().data;
    const std::size_t cut = first.find("\n\n") + 2;
    HttpsChunk rest{.data = first.substr(cut), .held = true};
    first.resize(cut);
    reply.chunks.push_back(std::move(rest));
    return reply;
}

class AssistantListWindowTest : public testing::WalkFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VellamontActions::scriptsFolder().startsWith(temp.path())) << "the folder was fixed before";
        lists.save(SavedList(u"Billing"_qs)
                       .withDatabases({target(u"db01"_qs)})
                       .withScript(writeScript(u"billing.sql"_qs, readScript)));
        lists.save(SavedList(u"Sales"_qs)
                       .withDatabases({target(u"db01"_qs), target(u"db02"_qs)})
                       .withScript(writeScript(u"sales.sql"_qs, readScript)));
        ASSERT_NO_FATAL_FAILURE(WalkFixture::SetUp());
        passwords.set(serverName(), u"ops"_qs, u"s3cret!"_qs, false);
        ASSERT_NO_FATAL_FAILURE(pick(u"Sales"_qs));
        click(window->assistantToggle());
        ASSERT_TRUE(waitUntil([&] { return window->assistantDock()->panel() != nullptr; }));
    }

    sql::SqlTarget target(const QString& database) const
    {
        return sql::SqlTarget{serverName(), database, sql::SqlSignIn::SqlLogin, true, u"ops"_qs};
    }

    QString writeScript(const QString& name, const QString& text) const
    {
        const QString path = temp.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        return path;
    }

    // Clicks the list in the lists box and waits until its script shows.
    void pick(const QString& name)
    {
        clickRow(window->listsView(), name);
        ASSERT_TRUE(waitUntil([&] {
            return current() && current()->list().name() == name && !current()->scriptLines().isEmpty();
        }));
    }

    void ask(const QString& question) const
    {
        desktop::testing::ask(*window->assistantDock()->panel(), question);
    }

    // The card of the first call of the action, once it asks the person to decide.
    desktop::AssistantEntryView* cardAsking(const QString& action) const
    {
        desktop::AssistantEntryView* found = nullptr;
        waitUntil([&] {
            for (desktop::AssistantEntryView* view : actionViews()) {
                if (!found && view->entry()->call()->name == action
                    && desktop::testing::shown(named(view, u"Decision"_qs)))
                    found = view;
            }
            return found != nullptr;
        });
        EXPECT_NE(found, nullptr) << "no card of " << action.toStdString() << " asks";
        return found;
    }

    QStringList actionResults() const { return desktop::testing::actionResults(*vm->assistant()); }

    bool turnEnded(int requests) const { return questions == requests && !vm->assistant()->isBusy(); }

    const SavedList& stored(const QString& name) const
    {
        for (const SavedList& list : lists.lists()) {
            if (list.name() == name)
                return list;
        }
        throw std::runtime_error("no list of that name");
    }

    // The card of a run of Sales asks; the change happens while it waits; then the person presses Run.
    void runAfter(const std::function<void()>& change, const QString& result)
    {
        answers = {modelAnswer(u"Running it."_qs, u"run_script"_qs), modelAnswer(u"Understood."_qs)};
        ask(u"Run it."_qs);
        desktop::AssistantEntryView* card = cardAsking(u"run_script"_qs);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(named<desktop::WrappingText>(card, u"Detail"_qs)->plainText(),
                  u"Runs sales.sql on 2 databases of the list Sales."_qs);

        ASSERT_NO_FATAL_FAILURE(change());
        click(named<QAbstractButton>(card, u"Run"_qs));
        ASSERT_TRUE(waitUntil([&] { return turnEnded(2); }));

        EXPECT_EQ(batchesRun(), 0) << "something ran";
        EXPECT_EQ(actionResults(), QStringList{result});
        EXPECT_EQ(current()->message(), result) << "the run view says so too";
        EXPECT_NE(request(1).find(result.toStdString()), std::string::npos) << "the model was told";
    }

    const core::testing::ScopedEnv data{"XDG_DATA_HOME", temp.filePath(u"data"_qs).toLocal8Bit()};
};

// Asked about Sales, the person clicks Billing while the answer comes in: the answer's actions change neither list,
// write no file, run nothing, and each tells the model why.
TEST_F(AssistantListWindowTest, TheAnswersActionsChangeNothingOnceThePersonMovedToAnotherList)
{
    answers = {heldAfterStart(modelAnswer(u"Writing it."_qs, u"write_script"_qs,
                                          {{"name", "fix"}, {"text", "select db_name() as name, 9 as nine"}})),
               modelAnswer(u"Changing the options."_qs, u"set_options"_qs, {{"at_a_time", 7}}),
               modelAnswer(u"Running it."_qs, u"run_script"_qs), modelAnswer(u"Done."_qs)};
    const SavedList billing = stored(u"Billing"_qs);
    const SavedList sales = stored(u"Sales"_qs);
    ask(u"Fix the customers of Sales."_qs);
    ASSERT_TRUE(waitUntil([&] { return questions == 1; }));
    ASSERT_NO_FATAL_FAILURE(pick(u"Billing"_qs));
    server.release();

    desktop::AssistantEntryView* card = cardAsking(u"run_script"_qs);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(named<desktop::WrappingText>(card, u"Detail"_qs)->plainText(),
              u"Runs nothing: the question was about the list Sales, which is no longer on show."_qs);
    click(named<QAbstractButton>(card, u"Run"_qs));
    ASSERT_TRUE(waitUntil([&] { return turnEnded(4); }));

    const QString moved = u"Not done: the user moved to another list after asking about the list Sales. "
                          u"Ask the user again."_qs;
    EXPECT_EQ(actionResults(), QStringList(3, moved));
    for (std::size_t i = 1; i <= 3; ++i)
        EXPECT_NE(request(i).find(moved.toStdString()), std::string::npos) << "request " << i;
    EXPECT_EQ(stored(u"Billing"_qs), billing);
    EXPECT_EQ(stored(u"Sales"_qs), sales);
    EXPECT_EQ(current()->atATime(), 4.0);
    EXPECT_FALSE(QFileInfo::exists(VellamontActions::scriptsFolder() + u"/fix.sql"_qs));
    EXPECT_EQ(batchesRun(), 0);
}

// The list is the same list however the window showed it meanwhile: back on Sales before the answer came, its
// action changes Sales.
TEST_F(AssistantListWindowTest, TheListTheQuestionWasAboutShownAgainIsActedOn)
{
    answers = {heldAfterStart(modelAnswer(u"Changing the options."_qs, u"set_options"_qs, {{"at_a_time", 7}})),
               modelAnswer(u"Done."_qs)};
    ask(u"Run Sales seven at a time."_qs);
    ASSERT_TRUE(waitUntil([&] { return questions == 1; }));
    ASSERT_NO_FATAL_FAILURE(pick(u"Billing"_qs));
    ASSERT_NO_FATAL_FAILURE(pick(u"Sales"_qs));
    server.release();
    ASSERT_TRUE(waitUntil([&] { return turnEnded(2); }));

    ASSERT_EQ(actionResults().size(), 1);
    EXPECT_TRUE(actionResults().first().startsWith(u"Changed. Now: "_qs)) << actionResults().first().toStdString();
    EXPECT_EQ(stored(u"Sales"_qs).options().atATime, 7);
    EXPECT_EQ(stored(u"Billing"_qs).options().atATime, 4);
}

TEST_F(AssistantListWindowTest, TheRunCardRunsNothingOnceItsScriptFileWasEdited)
{
    runAfter([&] { writeScript(u"sales.sql"_qs, readScript + u", 2 as two"_qs); },
             u"sales.sql is not as it was shown when the assistant asked to run it, so nothing ran."_qs);
}

TEST_F(AssistantListWindowTest, TheRunCardRunsNothingOnceAnotherFileOfTheSameNameWasOpened)
{
    const QString other = writeScript(u"other/sales.sql"_qs, readScript);
    runAfter(
        [&] {
            click(part(window->centreView(), "OpenScriptButton"));
            answerFileDialog(dialogUp<QFileDialog>(), other);
            ASSERT_TRUE(waitUntil([&] { return current()->scriptPath() == other; }));
        },
        u"Nothing ran: the list's script became another file after the assistant asked to run it."_qs);
}

TEST_F(AssistantListWindowTest, TheRunCardRunsNothingOnceADatabaseWasSwappedForAnother)
{
    runAfter(
        [&] {
            clickRow(window->databasesView(), u"db02"_qs);
            QTest::keyClick(window->databasesView(), Qt::Key_Delete);
            ASSERT_TRUE(waitUntil([&] { return vm->databases()->count() == 1; }));
            QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
            const QPointer<PickDatabaseWindow> picker = dialogUp<PickDatabaseWindow>();
            ASSERT_NE(picker, nullptr);
            auto* password = part<QLineEdit>(picker, "PasswordBox");
            if (password->text().isEmpty())
                type(password, u"s3cret!"_qs);
            click(part(picker, "ListButton"));
            auto* choices = part<QListView>(picker, "ChoiceList");
            ASSERT_TRUE(waitUntil([&] { return rowNamed(choices, u"db03"_qs).isValid(); }))
                << picker->findChild<QLabel*>(u"ErrorText"_qs)->text().toStdString() << " "
                << choices->model()->rowCount();
            clickRow(choices, u"db03"_qs);
            click(part(picker, "AddButton"));
            ASSERT_TRUE(closed(picker));
            ASSERT_TRUE(waitUntil([&] { return vm->databases()->count() == 2; }));
        },
        u"Nothing ran: the list's databases changed after the assistant asked to run the script."_qs);
}

} // namespace
} // namespace quarlend::app
