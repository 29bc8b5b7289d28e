#pragma once
// The tool's main window as start-up builds it, walked on the X server like a person would: the real main view
// model, the real dialogs and pickers, the stores in a temporary folder, a TDS test server with twelve databases
// behind a SQL login, and an assistant provider on a loopback HTTPS server that asks for this tool's actions.

#include "../assistant/provider_server_fixture.h"
#include "../common/qt_print.h"
#include "../desktop/wait_until.h"
#include "../desktop/window_input.h"
#include "../sql/fake_secret_store.h"
#include "app/open_windows.h"
#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "app/services/vellamont_windows.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "app/views/main_window.h"
#include "app/views/script_view.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "core/identity/sign_in_service.h"
#include "desktop/account/account_view_model.h"
#include "desktop/assistant/assistant_dock.h"
#include "desktop/assistant/assistant_entry_view.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/settings/settings_store.h"
#include "desktop/styles/quarlend_styles.h"
#include "picker_services.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace quarlend::app::testing {

using quarlend::desktop::testing::waitUntil;

// Its first batch names the database and a null; the second changes rows, so a run asks first; the third fails
// where the audit table is missing, on its first line, which is the script's fifth.
inline const QString walkScript = QStringLiteral("select db_name() as name, null as note\nGO\nupdate t set x = 1\n"
                                                 "GO\ninsert into audit values (1)\nselect count(*) as n from audit\n");
inline const QString failingDatabase = QStringLiteral("db07");

inline QString walkDatabase(int i)
{
    return QStringLiteral("db%1").arg(i, 2, 10, QLatin1Char('0'));
}

// One server-sent event of the Anthropic stream.
inline std::string streamEvent(const char* name, const QJsonObject& data)
{
    return "event: " + std::string(name) + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString()
           + "\n\n";
}

// A whole streamed answer: a line of text, then the action the model asks for, if any.
inline quarlend::testing::HttpsReply modelAnswer(const QString& text, const QString& action = {},
                                                 const QJsonObject& arguments = {})
{
    std::string body = streamEvent("message_start",
                                   {{"type", "message_start"},
                                    {"message", QJsonObject{{"id", "msg_walk"}, {"type", "message"},
                                                            {"role", "assistant"}, {"model", "claude-walk"},
                                                            {"content", QJsonArray{}},
                                                            {"usage", QJsonObject{{"input_tokens", 10}}}}}});
    body += streamEvent("content_block_start", {{"type", "content_block_start"}, {"index", 0},
                                                {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
    body += streamEvent("content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                                {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
    body += streamEvent("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    if (!action.isEmpty()) {
        body += streamEvent("content_block_start",
                            {{"type", "content_block_start"}, {"index", 1},
                             {"content_block", QJsonObject{{"type", "tool_use"}, {"id", "toolu_" + action},
                                                           {"name", action}, {"input", QJsonObject{}}}}});
        body += streamEvent("content_block_delta",
                            {{"type", "content_block_delta"}, {"index", 1},
                             {"delta", QJsonObject{{"type", "input_json_delta"},
                                                   {"partial_json", QString::fromUtf8(QJsonDocument(arguments).toJson(
                                                                        QJsonDocument::Compact))}}}});
        body += streamEvent("content_block_stop", {{"type", "content_block_stop"}, {"index", 1}});
    }
    body += streamEvent("message_delta", {{"type", "message_delta"},
                                          {"delta", QJsonObject{{"stop_reason", action.isEmpty() ? "end_turn"
                                                                                                 : "tool_use"}}},
                                          {"usage", QJsonObject{{"output_tokens", 20}}}});
    body += streamEvent("message_stop", {{"type", "message_stop"}});
    return assistant::testing::eventStream({{.data = body}});
}

class WalkFixture : public assistant::testing::ProviderServerFixture<::testing::Test> {
protected:
    static quarlend::testing::TdsTestServerOptions serverOptions()
    {
        quarlend::testing::TdsTestServerOptions options;
        options.databases = {QStringLiteral("master")};
        for (int i = 1; i <= 12; ++i)
            options.databases.append(walkDatabase(i));
        options.logins = {{QStringLiteral("ops"), QStringLiteral("s3cret!"), {}}};
        return options;
    }

    void SetUp() override
    {
        ProviderServerFixture::SetUp();
        // Qt's own file dialog, whose file name box takes a typed path, wherever the desktop has one of its own.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light);
        QFile file(scriptPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(walkScript.toUtf8());
        file.close();
        tds.onBatch([this](const quarlend::testing::BatchContext& context) -> std::optional<quarlend::testing::Reply> {
            namespace tsql = quarlend::testing::sql;
            using quarlend::testing::Reply;
            const QString text = context.text.trimmed();
            if (text.startsWith(QStringLiteral("select db_name()"))) {
                runGate.pass(platform::CancelToken());
                return Reply().resultSet({tsql::nvarchar(QStringLiteral("name"), 128),
                                          tsql::nvarchar(QStringLiteral("note"), 10)},
                                         {{context.database, nullptr}});
            }
            if (text == u"update t set x = 1")
                return Reply().rowsAffected(3);
            if (text.startsWith(QStringLiteral("insert into audit")) && context.database == failingDatabase)
                return Reply().error(208, 16, QStringLiteral("Invalid object name 'audit'."), 1);
            if (text.startsWith(QStringLiteral("insert into audit")))
                return Reply().rowsAffected(1, Reply::kInsert).resultSet({tsql::int_(QStringLiteral("n"))}, {{7}});
            return std::nullopt;
        });
        server.on("POST", "/v1/messages", [this](const quarlend::testing::HttpsRequest&) {
            const int asked = questions++;
            return asked < static_cast<int>(answers.size()) ? answers[asked] : modelAnswer(QStringLiteral("Done."));
        });
        assistant::AssistantSettingsStore(assistantFile())
            .save(assistant::AssistantSettings{assistant::AssistantProvider::Anthropic, server.url().toString(),
                                               QStringLiteral("claude-walk")});
        assistant::AssistantSecrets(secrets).set(assistant::AssistantProvider::Anthropic, QStringLiteral("sk-walk"));

        vm = std::make_unique<MainViewModel>(services);
        window = std::make_unique<MainWindow>(vm.get());
        openWindows.setMainWindow(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        runGate.release();
        window.reset();
        vm.reset();
        ProviderServerFixture::TearDown();
    }

    QString scriptPath() const { return temp.filePath(QStringLiteral("walk.sql")); }
    QString assistantFile() const { return temp.filePath(QStringLiteral("assistant.json")); }
    QString serverName() const { return quarlend::testing::TdsTestServer::host() + u',' + QString::number(tds.port()); }
    RunViewModel* current() const { return vm->current(); }

    // The modal dialog of that type once it is up and active, guarded from the first look: a dialog that is
    // answered may be deleted before the test looks at it again.
    template <typename Dialog>
    QPointer<Dialog> dialogUp()
    {
        QPointer<Dialog> found;
        waitUntil([&] {
            found = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            return found && found->isVisible() && QApplication::activeWindow() == found;
        });
        EXPECT_NE(found, nullptr) << "no " << Dialog::staticMetaObject.className() << " came up";
        return found;
    }

    // Waits until the dialog has gone and the window under it is active again. The X server of the tests has no
    // window manager, which would give that window the focus back.
    template <typename Dialog>
    bool closed(const QPointer<Dialog>& dialog)
    {
        if (!waitUntil([&] { return !dialog || !dialog->isVisible(); }))
            return false;
        QWidget* under = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window.get();
        if (QApplication::activeWindow() != under)
            under->activateWindow();
        return QTest::qWaitForWindowActive(under);
    }

    // The part of that name that shows, once it does.
    template <typename Widget = QWidget>
    static Widget* part(const QWidget* parent, const char* name)
    {
        Widget* shown = nullptr;
        waitUntil([&] {
            for (Widget* widget : parent->findChildren<Widget*>(QString::fromLatin1(name))) {
                if (!shown && widget->isVisibleTo(widget->window()))
                    shown = widget;
            }
            return shown != nullptr;
        });
        EXPECT_NE(shown, nullptr) << "nothing called " << name << " shows";
        return shown;
    }

    static QModelIndex rowNamed(const QAbstractItemView* view, const QString& name)
    {
        return view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly).value(0);
    }

    static void click(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        // What a person sees is laid out: a part that has just been shown gets its size on the next pass.
        ASSERT_TRUE(waitUntil([widget] { return widget->isVisible() && !widget->size().isEmpty(); }));
        ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString() << " is disabled";
        // A check box or radio button may be wider than its box and text: a person clicks on the box.
        const bool hasBox = qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {},
                          hasBox ? QPoint(widget->height() / 2, widget->height() / 2) : widget->rect().center());
    }

    static void type(QWidget* box, const QString& text)
    {
        click(box);
        QTest::keyClicks(box, text);
    }

    static void clickRow(QAbstractItemView* view, const QString& name)
    {
        const QModelIndex index = rowNamed(view, name);
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // Types a path into the file dialog's file name box, which has the focus, and presses Enter; a completion
    // list that took the first Enter gets another.
    void answerFileDialog(const QPointer<QFileDialog>& dialog, const QString& path)
    {
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        ASSERT_TRUE(waitUntil([&] { return name->hasFocus(); })) << "the file name box has no focus";
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, path);
        for (int i = 0; i < 3 && dialog && dialog->isVisible(); ++i) {
            desktop::testing::key(dialog, Qt::Key_Return);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(closed(dialog)) << "the file dialog did not take " << path.toStdString();
    }

    // The assistant entries that show an action, oldest first.
    QList<desktop::AssistantEntryView*> actionViews() const
    {
        QList<desktop::AssistantEntryView*> views;
        for (desktop::AssistantMessageViewModel* entry : vm->assistant()->messages()) {
            if (!entry->isAction())
                continue;
            for (desktop::AssistantEntryView* view : window->findChildren<desktop::AssistantEntryView*>()) {
                if (view->entry() == entry)
                    views.append(view);
            }
        }
        return views;
    }

    // The body of the provider's request of that number, from 0.
    std::string request(std::size_t index) const
    {
        const std::vector<quarlend::testing::HttpsRequest> all = server.requests();
        return index < all.size() ? all[index].body : std::string();
    }

    int batchesRun() const { return static_cast<int>(tds.batches().filter(QStringLiteral("db_name()")).size()); }

    // Each database's state tag as the run view's databases list shows it.
    static QStringList tags(const QAbstractItemView* databases)
    {
        QStringList shown;
        for (int row = 0; row < databases->model()->rowCount(); ++row)
            shown.append(databases->model()->index(row, 0).data().toString() + u": "_qs
                         + databases->model()->index(row, 2).data().toString());
        return shown;
    }

    static QStringList expectedTags()
    {
        QStringList tags;
        for (int i = 1; i <= 12; ++i)
            tags.append(walkDatabase(i) + (walkDatabase(i) == failingDatabase ? u": failed"_qs : u": succeeded"_qs));
        return tags;
    }

    quarlend::testing::TdsTestServer tds{serverOptions()};
    Gate runGate;
    std::vector<quarlend::testing::HttpsReply> answers;
    std::atomic<int> questions = 0;
    std::shared_ptr<quarlend::sql::testing::FakeSecretStore> secrets =
        std::make_shared<quarlend::sql::testing::FakeSecretStore>();
    sql::SqlPasswords passwords{secrets};
    desktop::SettingsStore settings{temp.filePath(QStringLiteral("desktop.json"))};
    core::SignInService signIn{temp.filePath(QStringLiteral("account.json")), false};
    desktop::AccountViewModel account{signIn, settings};
    ListStore lists{temp.filePath(QStringLiteral("vellamont-desktop.json"))};
    OpenWindows openWindows;
    desktop::DialogService dialogs{[this] { return openWindows.owner(); }};
    VellamontWindows windows{[this] { return openWindows.owner(); }};
    assistant::AssistantService assistantService{assistant::AssistantSettingsStore(assistantFile()),
                                                 assistant::AssistantSecrets(secrets)};
    VellamontServices services{VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
            return std::make_shared<sql::SqlService>(std::move(credential), passwords);
        },
        &account, &assistantService, &settings, &lists, &dialogs, &windows, &passwords}};
    std::unique_ptr<MainViewModel> vm;
    std::unique_ptr<MainWindow> window;
};

} // namespace quarlend::app::testing
