// The main road with the mouse and typed text, in the real window and its real dialogs: a new list, twelve
// databases from the picker, a script, a run, its results, CSV files, a project file, and the assistant.
#include "walk_fixture.h"

#include "app/views/name_window.h"
#include "app/views/pick_database_window.h"
#include "desktop/dialogs/confirm_window.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

namespace quarlend::app {
namespace {

using testing::waitUntil;
using testing::walkDatabase;

class MainRoadTest : public testing::WalkFixture {
protected:
    // Opens the menu of the main window's menu bar and clicks its item, each named as it reads.
    void menuItem(const QString& menuText, const QString& itemText)
    {
        auto* bar = window->findChild<QMenuBar*>(QStringLiteral("MainMenu"));
        ASSERT_NE(bar, nullptr);
        QAction* menuAction = nullptr;
        for (QAction* action : bar->actions()) {
            if (action->text().remove(u'&') == menuText)
                menuAction = action;
        }
        ASSERT_NE(menuAction, nullptr) << menuText.toStdString();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menuAction).center());
        QMenu* menu = menuAction->menu();
        ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); }));
        for (QAction* action : menu->actions()) {
            if (action->text().remove(u'&') == itemText) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        FAIL() << "no item " << itemText.toStdString();
    }

    QWidget* runView() const { return window->centreView(); }
};

TEST_F(MainRoadTest, FromANewListToARunTheAssistantStartsWhenAskedTo)
{
    // A new list: the window's own button, the name typed in the name window, OK.
    click(window->findChild<QWidget*>(QStringLiteral("EmptyNewListButton")));
    const QPointer<NameWindow> name = dialogUp<NameWindow>();
    ASSERT_NE(name, nullptr);
    type(part(name, "NameBox"), u"Estate"_qs);
    click(part(name, "OkButton"));
    ASSERT_TRUE(closed(name));

    // The picker opens for the new list at once: the server by name, the SQL login, list, tick all, add.
    const QPointer<PickDatabaseWindow> picker = dialogUp<PickDatabaseWindow>();
    ASSERT_NE(picker, nullptr);
    click(part(picker, "NamedSource"));
    type(part(picker, "ServerBox"), serverName());
    click(part(picker, "SqlLoginChoice"));
    type(part(picker, "UserNameBox"), u"ops"_qs);
    type(part(picker, "PasswordBox"), u"s3cret!"_qs);
    click(part(picker, "TrustBox"));
    ASSERT_TRUE(part<QCheckBox>(picker, "TrustBox")->isChecked());
    click(part(picker, "ListButton"));
    ASSERT_TRUE(waitUntil([&] {
        const QWidget* tickAll = picker->findChild<QWidget*>(QStringLiteral("TickAllButton"));
        return tickAll->isVisible() && tickAll->isEnabled();
    })) << picker->findChild<QLabel*>(u"ErrorText"_qs)->text().toStdString();
    auto* choices = part<QListView>(picker, "ChoiceList");
    ASSERT_EQ(choices->model()->rowCount(), 12);
    click(part(picker, "TickAllButton"));
    click(part(picker, "AddButton"));
    ASSERT_TRUE(closed(picker));
    ASSERT_TRUE(waitUntil([&] { return vm->databases()->count() == 12; }));
    EXPECT_EQ(vm->message(), u"Added 12 databases to Estate."_qs);
    EXPECT_TRUE(window->databasesView()->isVisible());

    // The script, from the run view's own button and Qt's file dialog.
    ASSERT_NE(runView(), nullptr);
    click(part(runView(), "OpenScriptInPane"));
    answerFileDialog(dialogUp<QFileDialog>(), scriptPath());
    ASSERT_TRUE(waitUntil([&] { return current()->runCommand()->canExecute(); }));
    auto* script = part<ScriptView>(runView(), "ScriptLines");
    EXPECT_EQ(script->document()->blockCount(), 7);

    // F5 asks first, as the script changes rows; the run is watched in the status bar while the server holds it.
    runGate.hold();
    QTest::keyClick(window.get(), Qt::Key_F5);
    QPointer<desktop::ConfirmWindow> confirm = dialogUp<desktop::ConfirmWindow>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(part<QLabel>(confirm, "QuestionText")->text(), u"Run walk.sql on 12 databases?"_qs);
    click(part(confirm, "YesButton"));
    ASSERT_TRUE(closed(confirm));
    ASSERT_TRUE(waitUntil([&] { return runGate.waiting() > 0; }));
    auto* doing = window->findChild<QLabel*>(QStringLiteral("DoingText"));
    ASSERT_NE(doing, nullptr);
    EXPECT_TRUE(doing->isVisible());
    // The line takes the newest status on the next frame.
    EXPECT_TRUE(waitUntil([&] {
        return doing->text() == u"Starting walk.sql on 12 databases..." || doing->text().startsWith(u"Running db"_qs);
    })) << doing->text().toStdString();
    EXPECT_TRUE(part(runView(), "StopButton")->isVisible());
    EXPECT_FALSE(window->listsView()->isEnabled());
    runGate.release();
    ASSERT_TRUE(waitUntil([&] { return !vm->isRunning(); }));

    // Each database's tag; the failed one is picked, its error line marked in the script.
    EXPECT_EQ(current()->summary(), u"Ran on 12 of 12 databases: 11 succeeded, 1 failed."_qs);
    auto* databases = part<QListView>(runView(), "Databases");
    EXPECT_EQ(tags(databases), expectedTags());
    EXPECT_EQ(part<QLabel>(runView(), "DetailName")->text(), testing::failingDatabase);
    EXPECT_EQ(script->errorLines(), QList<int>{5});

    // A succeeded database's result grid shows its null as NULL.
    clickRow(databases, walkDatabase(2));
    EXPECT_EQ(part<QLabel>(runView(), "DetailName")->text(), walkDatabase(2));
    auto* tabs = part<QTabWidget>(runView(), "Tabs");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
    auto* grid = part<QTableView>(runView(), "ResultGrid");
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), walkDatabase(2));
    EXPECT_EQ(grid->model()->index(0, 1).data().toString(), u"NULL"_qs);

    // CSV files into a folder picked in the file dialog, read back.
    const QString csvFolder = temp.filePath(u"csv"_qs);
    ASSERT_TRUE(QDir().mkpath(csvFolder));
    click(part(runView(), "SaveCsvButton"));
    answerFileDialog(dialogUp<QFileDialog>(), csvFolder);
    ASSERT_TRUE(waitUntil([&] { return current()->message().value_or(QString()).startsWith(u"Saved "_qs); }));
    QString csv;
    for (QDirIterator files(csvFolder, QDir::Files); files.hasNext();) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        csv += QString::fromUtf8(file.readAll());
    }
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(csv.contains(walkDatabase(i))) << walkDatabase(i).toStdString();

    // The list as a project file, then opened again from it.
    const QString project = temp.filePath(u"estate.vellamont.json"_qs);
    menuItem(u"File"_qs, u"Save as project..."_qs);
    answerFileDialog(dialogUp<QFileDialog>(), project);
    ASSERT_TRUE(waitUntil([&] { return vm->message() == u"Saved the list to "_qs + project + u"."_qs; }))
        << vm->message().value_or(QString()).toStdString() << vm->error().value_or(QString()).toStdString();
    menuItem(u"File"_qs, u"Open project..."_qs);
    answerFileDialog(dialogUp<QFileDialog>(), project);
    confirm = dialogUp<desktop::ConfirmWindow>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(part<QLabel>(confirm, "QuestionText")->text(), u"Replace the list Estate with the project?"_qs);
    click(part(confirm, "YesButton"));
    ASSERT_TRUE(closed(confirm));
    ASSERT_TRUE(waitUntil([&] { return vm->selected() && vm->databases()->count() == 12; }));
    EXPECT_EQ(vm->error(), std::nullopt);
    EXPECT_EQ(lists.lists().size(), 1);
    EXPECT_EQ(lists.lists().first().name(), u"Estate"_qs);
    ASSERT_TRUE(waitUntil([&] { return current() && current()->runCommand()->canExecute(); }));

    // The assistant: a read it runs at once, then a run it starts only when the user presses Run.
    answers = {testing::modelAnswer(u"Let me look."_qs, u"read_results"_qs, {{"database", "db07"}}),
               testing::modelAnswer(u"I will run it again."_qs, u"run_script"_qs)};
    click(window->assistantToggle());
    ASSERT_TRUE(window->assistantDock()->isVisible());
    auto* panel = window->assistantDock()->findChild<desktop::AssistantPanel*>();
    ASSERT_NE(panel, nullptr);
    type(part(panel, "Question"), u"Why did db07 fail? Then run it again."_qs);
    click(part(panel, "Ask"));
    ASSERT_TRUE(waitUntil([&] { return questions == 2; }));
    ASSERT_TRUE(waitUntil([&] { return actionViews().size() == 2; }));
    desktop::AssistantEntryView* read = actionViews()[0];
    EXPECT_FALSE(part(read, "Arguments") == nullptr);
    EXPECT_FALSE(read->findChild<QWidget*>(QStringLiteral("Decision"))->isVisible()) << "a read asks nothing";
    EXPECT_NE(request(1).find("Invalid object name 'audit'."), std::string::npos) << "the result went back";

    desktop::AssistantEntryView* run = actionViews()[1];
    ASSERT_TRUE(waitUntil([&] { return part(run, "Decision") && part(run, "Decision")->isVisible(); }));
    const int before = batchesRun();
    QCoreApplication::processEvents();
    EXPECT_EQ(batchesRun(), before) << "nothing runs before the user says so";
    EXPECT_FALSE(vm->isRunning());
    click(part(run, "Run"));
    confirm = dialogUp<desktop::ConfirmWindow>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(part<QLabel>(confirm, "QuestionText")->text(), u"Run walk.sql on 12 databases?"_qs);
    click(part(confirm, "YesButton"));
    ASSERT_TRUE(closed(confirm));
    ASSERT_TRUE(waitUntil([&] { return questions == 3 && !vm->assistant()->isBusy(); }))
        << questions << " " << vm->assistant()->error().value_or(QString()).toStdString() << " "
        << current()->error().value_or(QString()).toStdString() << " " << batchesRun() << " " << current()->message().value_or(QString()).toStdString() << current()->isBusy();
    EXPECT_EQ(batchesRun(), before + 12);
    EXPECT_NE(request(2).find("db07 on "), std::string::npos) << "the run's lines went back";
    EXPECT_EQ(vm->assistant()->error(), std::nullopt);
}

} // namespace
} // namespace quarlend::app
