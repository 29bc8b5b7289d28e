// The assistant's actions in the main window, as a person meets them: the run's real confirmation dialog, the
// assistant's panel and its cards, a scripted provider, and a TDS test server behind the runs.
#include "app/services/list_store.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "app/viewmodels/vellamont_actions.h"
#include "app/views/main_window.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "desktop/assistant/assistant_dock.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/dialogs/confirm_window.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/settings/settings_store.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/wrapping_text.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include "../common/qt_print.h"
#include "../core/scoped_env.h"
#include "../desktop/assistant/assistant_panel_probe.h"
#include "../desktop/assistant/scripted_assistant.h"
#include "../desktop/wait_until.h"
#include "../sql/fake_secret_store.h"
#include "fake_windows.h"
#include "picker_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <mutex>

namespace quarlend::app {
namespace {

using desktop::testing::callsReply;
using desktop::testing::named;
using desktop::testing::ScriptedProvider;
using desktop::testing::Step;
using desktop::testing::StreamGate;
using desktop::testing::waitUntil;
using quarlend::testing::BatchContext;
using quarlend::testing::Reply;
using quarlend::testing::TdsTestServer;
using sql::SqlSignIn;
using sql::SqlTarget;

quarlend::testing::TdsTestServerOptions serverOptions()
{
    quarlend::testing::TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"db01"_qs, u"db02"_qs};
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
    return options;
}

class AssistantRunWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light);
        passwords.set(serverName(), u"ops"_qs, u"s3cret!"_qs, false);
        server.onBatch([this](const BatchContext& context) -> std::optional<Reply> {
            if (context.text.trimmed() != u"update t set x = 1")
                return std::nullopt;
            const std::lock_guard guard(lock);
            inTransaction.append(context.transaction != 0);
            return Reply().rowsAffected(1);
        });
        assistant::AssistantSettingsStore(folder.filePath(u"assistant.json"_qs))
            .save(assistant::AssistantSettings{assistant::AssistantProvider::Anthropic, std::nullopt, u"claude-x"_qs});
        assistant::AssistantSecrets(secrets).set(assistant::AssistantProvider::Anthropic, u"key"_qs);
    }

    void TearDown() override
    {
        window.reset();
        vm.reset();
    }

    QString serverName() const { return TdsTestServer::host() + u',' + QString::number(server.port()); }

    QString writeScript(const QString& name, const QString& text) const
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        return path;
    }

    // The list Sales on show in the window, its script read, the assistant's dock open.
    void open(const SavedList& sales)
    {
        lists.save(sales);
        vm = std::make_unique<MainViewModel>(services);
        window = std::make_unique<MainWindow>(vm.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        pick(sales.name());
        QTest::mouseClick(window->assistantToggle(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return window->assistantDock()->panel() != nullptr; }));
    }

    // Clicks the list in the lists box and waits until its script is read.
    void pick(const QString& name) const
    {
        QListView* listsView = window->listsView();
        QAbstractItemModel* model = listsView->model();
        const QModelIndex row = model->match(model->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly).value(0);
        ASSERT_TRUE(row.isValid()) << name.toStdString();
        QTest::mouseClick(listsView->viewport(), Qt::LeftButton, {}, listsView->visualRect(row).center());
        ASSERT_TRUE(waitUntil([&] { return current() && current()->list().name() == name; }));
        ASSERT_TRUE(waitUntil([&] { return vm->runCommand()->canExecute(); }));
    }

    desktop::AssistantPanel* panel() const { return window->assistantDock()->panel(); }

    void ask(const QString& text) { desktop::testing::ask(*panel(), text); }

    desktop::ConfirmWindow* confirmUp() const
    {
        desktop::ConfirmWindow* found = nullptr;
        waitUntil([&] {
            found = window->findChild<desktop::ConfirmWindow*>();
            return found && found->isVisible();
        });
        return found;
    }

    QStringList actionResults() const { return desktop::testing::actionResults(*vm->assistant()); }

    RunViewModel* current() const { return vm->current(); }

    // The card of the action call with that id, once it asks the user to decide.
    QWidget* cardAsking(const QString& callId) const
    {
        QWidget* found = nullptr;
        waitUntil([&] {
            for (desktop::AssistantEntryView* view : panel()->findChildren<desktop::AssistantEntryView*>()) {
                if (view->entry() && view->entry()->call() && view->entry()->call()->id == callId
                    && desktop::testing::shown(named(view, u"Decision"_qs)))
                    found = view;
            }
            return found != nullptr;
        });
        return found;
    }

    SavedList sales(const QString& script) const
    {
        return SavedList(u"Sales"_qs)
            .withDatabases({SqlTarget{serverName(), u"db01"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs},
                            SqlTarget{serverName(), u"db02"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}})
            .withScript(script);
    }

    QTemporaryDir folder;
    TdsTestServer server{serverOptions()};
    std::mutex lock;
    QList<bool> inTransaction; // per batch that changes rows, whether it ran inside a transaction
    std::shared_ptr<quarlend::sql::testing::FakeSecretStore> secrets =
        std::make_shared<quarlend::sql::testing::FakeSecretStore>();
    sql::SqlPasswords passwords{secrets};
    desktop::SettingsStore settings{folder.filePath(u"desktop.json"_qs)};
    testing::SignedInService signIn;
    desktop::AccountViewModel account{signIn, settings};
    ListStore lists{folder.filePath(u"vellamont-desktop.json"_qs)};
    desktop::DialogService dialogs{[this]() -> QWidget* { return window.get(); }};
    testing::FakeWindows windows;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    assistant::AssistantService assistant{assistant::AssistantSettingsStore(folder.filePath(u"assistant.json"_qs)),
                                          assistant::AssistantSecrets(secrets), provider};
    VellamontServices services{VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
            return std::make_shared<sql::SqlService>(std::move(credential), passwords);
        },
        &account, &assistant, &settings, &lists, &dialogs, &windows, &passwords}};
    std::unique_ptr<MainViewModel> vm;
    std::unique_ptr<MainWindow> window;
};

// The person pressed F5 and reads the confirmation; an assistant turn that was under way asks to change the
// options meanwhile. The run the person says Yes to is the one the dialog described.
TEST_F(AssistantRunWindowTest, WhileTheRunAsksToConfirmTheAssistantChangesNoOption)
{
    vellamont::RunOptions options;
    options.transactionPerDatabase = true;
    const QString script = writeScript(u"fix.sql"_qs, u"update t set x = 1"_qs);
    StreamGate gate;
    provider->steps = {
        Step{{u"Switching it off."_qs},
             callsReply(u"Switching it off."_qs,
                        {{u"call-1"_qs, u"set_options"_qs, u"{\"transaction_per_database\":false}"_qs}}),
             nullptr, {}, &gate},
        Step{{u"Done."_qs}, desktop::testing::answerReply(u"Done."_qs)}};
    open(sales(script).withOptions(options));
    ask(u"Run it without transactions."_qs);
    ASSERT_TRUE(waitUntil([&] { return provider->asked.size() == 1; }));

    QTest::keyClick(window.get(), Qt::Key_F5);
    desktop::ConfirmWindow* confirm = confirmUp();
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(named<QLabel>(confirm, u"DetailText"_qs)->text().contains(u"Each database runs in one transaction"_qs));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return provider->asked.size() == 2; }));

    EXPECT_EQ(actionResults(), QStringList{u"Not changed: a run is going. Wait for it first."_qs});
    EXPECT_TRUE(current()->transactionPerDatabase());
    QTest::mouseClick(named<QAbstractButton>(confirm, u"YesButton"_qs), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !current()->runCommand()->isRunning() && !vm->assistant()->isBusy(); }));

    EXPECT_EQ(current()->summary(), u"Ran on 2 of 2 databases: 2 succeeded."_qs);
    const std::lock_guard guard(lock);
    EXPECT_EQ(inTransaction, (QList<bool>{true, true})) << "each database ran in its transaction";
}

// The card of a run names what would run; when the assistant wrote that script in the conversation, it says so.
TEST_F(AssistantRunWindowTest, TheRunCardNamesTheScriptTheDatabasesAndTheListAndWhoWroteTheScript)
{
    // write_script keeps its files in the application data folder.
    const core::testing::ScopedEnv data{"XDG_DATA_HOME", folder.filePath(u"data"_qs).toLocal8Bit()};
    ASSERT_TRUE(VellamontActions::scriptsFolder().startsWith(folder.path())) << "the folder was fixed before";
    provider->steps = {
        Step{{}, callsReply(u"Running it."_qs, {{u"call-1"_qs, u"run_script"_qs, u"{}"_qs}})},
        Step{{},
             callsReply(u"Then a new one."_qs,
                        {{u"call-2"_qs, u"write_script"_qs, u"{\"name\":\"fix\",\"text\":\"select 1\"}"_qs},
                         {u"call-3"_qs, u"run_script"_qs, u"{}"_qs}})},
        Step{{u"Left as it is."_qs}, desktop::testing::answerReply(u"Left as it is."_qs)}};
    open(sales(writeScript(u"check.sql"_qs, u"select 1"_qs)));
    ask(u"Run it, then write a new one and run that."_qs);

    QWidget* card = cardAsking(u"call-1"_qs);
    ASSERT_NE(card, nullptr);
    ASSERT_NE(named(card, u"Detail"_qs), nullptr);
    EXPECT_EQ(named<desktop::WrappingText>(card, u"Detail"_qs)->plainText(),
              u"Runs check.sql on 2 databases of the list Sales."_qs);
    EXPECT_TRUE(desktop::testing::shown(named(card, u"Detail"_qs)));
    QTest::mouseClick(named<QAbstractButton>(card, u"Skip"_qs), Qt::LeftButton);

    card = cardAsking(u"call-3"_qs);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(named<desktop::WrappingText>(card, u"Detail"_qs)->plainText(),
              u"Runs fix.sql on 2 databases of the list Sales. The assistant wrote fix.sql in this conversation."_qs);
    QTest::mouseClick(named<QAbstractButton>(card, u"Skip"_qs), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !vm->assistant()->isBusy(); }));
    EXPECT_EQ(current()->summary(), std::nullopt) << "nothing ran";
}

// The person moved to another list before pressing Run on the card, whose script asks nothing before it runs: the
// card named the first list, so nothing runs on the other.
TEST_F(AssistantRunWindowTest, ACardRunsNothingWhenWhatItNamedChangedBeforeRunWasPressed)
{
    provider->steps = {Step{{}, callsReply(u"Running it."_qs, {{u"call-1"_qs, u"run_script"_qs, u"{}"_qs}})},
                       Step{{u"Understood."_qs}, desktop::testing::answerReply(u"Understood."_qs)}};
    lists.save(SavedList(u"Billing"_qs)
                   .withDatabases({SqlTarget{serverName(), u"db01"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}})
                   .withScript(writeScript(u"read.sql"_qs, u"select db_name() as name"_qs)));
    open(sales(writeScript(u"check.sql"_qs, u"select 1"_qs)));
    ask(u"Run it."_qs);
    QWidget* card = cardAsking(u"call-1"_qs);
    ASSERT_NE(card, nullptr);

    pick(u"Billing"_qs);
    QTest::mouseClick(named<QAbstractButton>(card, u"Run"_qs), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !vm->assistant()->isBusy(); }));

    EXPECT_EQ(current()->summary(), std::nullopt) << "Billing ran";
    EXPECT_TRUE(server.batches().filter(u"db_name()"_qs).isEmpty());
    const std::optional<QString> result = vm->assistant()->messages().value(1)->result();
    EXPECT_TRUE(result.value_or(QString()).startsWith(u"Not run: "_qs)) << result.value_or(QString()).toStdString();
    EXPECT_TRUE(result.value_or(QString()).contains(
        u"Runs nothing: the question was about the list Sales, which is no longer on show."_qs));
}

} // namespace
} // namespace quarlend::app
