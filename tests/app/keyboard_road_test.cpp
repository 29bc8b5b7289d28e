// The main road by keys alone, in the real window and its real dialogs: every key goes to the widget that has the
// focus, as on a desktop, and no mouse event is sent.
#include "walk_fixture.h"

#include "app/views/name_window.h"
#include "app/views/pick_database_window.h"
#include "desktop/dialogs/confirm_window.h"

#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

namespace quarlend::app {
namespace {

using testing::waitUntil;
using testing::walkDatabase;

class KeyboardRoadTest : public testing::WalkFixture {
protected:
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        desktop::testing::key(window.get(), key, modifiers);
    }

    void typeText(const QString& text)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "typing with the focus nowhere";
        QTest::keyClicks(focus, text);
    }

    static QString focusName()
    {
        const QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : u"(none)"_qs;
    }

    // Tab until the focus is on the widget of that name; false when a whole round of the window does not reach
    // it.
    bool tabTo(const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        for (int i = 0; i < 60 && focusName() != name; ++i)
            press(Qt::Key_Tab, modifiers);
        return focusName() == name;
    }

    // Escape closes the dialog up now, and nothing it would have done happens.
    template <typename Dialog>
    void escapeFrom()
    {
        const QPointer<Dialog> dialog = dialogUp<Dialog>();
        ASSERT_NE(dialog, nullptr);
        press(Qt::Key_Escape);
        ASSERT_TRUE(closed(dialog)) << "Escape left " << Dialog::staticMetaObject.className() << " open";
    }

    QWidget* runView() const { return window->centreView(); }
};

TEST_F(KeyboardRoadTest, TheWholeRoadWalksByKeys)
{
    // Ctrl+N, Escape: no list. Ctrl+N, the name, Enter: the list, and its picker at once.
    press(Qt::Key_N, Qt::ControlModifier);
    escapeFrom<NameWindow>();
    EXPECT_TRUE(lists.lists().isEmpty());
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_NE(dialogUp<NameWindow>(), nullptr);
    EXPECT_EQ(focusName(), u"NameBox"_qs);
    typeText(u"Estate"_qs);
    press(Qt::Key_Return);
    escapeFrom<PickDatabaseWindow>();
    ASSERT_EQ(lists.lists().size(), 1);
    EXPECT_TRUE(lists.lists().first().databases().isEmpty());

    // Ctrl+E and the picker by Tab, arrows, Space and Enter.
    press(Qt::Key_E, Qt::ControlModifier);
    const QPointer<PickDatabaseWindow> picker = dialogUp<PickDatabaseWindow>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(tabTo(u"NamedSource"_qs) || tabTo(u"AzureSource"_qs)) << focusName().toStdString();
    if (focusName() == u"AzureSource")
        press(Qt::Key_Right);
    ASSERT_EQ(focusName(), u"NamedSource"_qs);
    press(Qt::Key_Space);
    ASSERT_TRUE(tabTo(u"ServerBox"_qs));
    typeText(serverName());
    press(Qt::Key_Tab);
    for (int i = 0; i < 3 && focusName() != u"SqlLoginChoice"; ++i)
        press(Qt::Key_Right);
    ASSERT_EQ(focusName(), u"SqlLoginChoice"_qs);
    press(Qt::Key_Space);
    ASSERT_TRUE(tabTo(u"UserNameBox"_qs));
    typeText(u"ops"_qs);
    press(Qt::Key_Tab);
    ASSERT_EQ(focusName(), u"PasswordBox"_qs);
    typeText(u"s3cret!"_qs);
    ASSERT_TRUE(tabTo(u"TrustBox"_qs));
    press(Qt::Key_Space);
    ASSERT_TRUE(tabTo(u"ListButton"_qs));
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return part<QListView>(picker, "ChoiceList")->model()->rowCount() == 12; }));
    ASSERT_TRUE(tabTo(u"TickAllButton"_qs));
    press(Qt::Key_Space);
    ASSERT_TRUE(tabTo(u"AddButton"_qs));
    press(Qt::Key_Return);
    ASSERT_TRUE(closed(picker));
    ASSERT_TRUE(waitUntil([&] { return vm->databases()->count() == 12; }));

    // Ctrl+Shift+O: Escape leaves the list without a script; then the path typed and Enter.
    press(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    escapeFrom<QFileDialog>();
    EXPECT_FALSE(current()->hasScript());
    press(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    answerFileDialog(dialogUp<QFileDialog>(), scriptPath());
    ASSERT_TRUE(waitUntil([&] { return current()->runCommand()->canExecute(); }));

    // Ctrl+E in a number box is the window's Add databases, not the box's end of the line.
    ASSERT_TRUE(tabTo(u"TimeoutSeconds"_qs));
    press(Qt::Key_E, Qt::ControlModifier);
    escapeFrom<PickDatabaseWindow>();

    // F5: Enter answers the question No, and nothing runs; Escape too. Yes is a Shift+Tab and an Enter away.
    press(Qt::Key_F5);
    QPointer<desktop::ConfirmWindow> confirm = dialogUp<desktop::ConfirmWindow>();
    ASSERT_NE(confirm, nullptr);
    press(Qt::Key_Return);
    ASSERT_TRUE(closed(confirm));
    ASSERT_TRUE(waitUntil([&] { return current()->message() == u"Nothing ran."_qs; }));
    press(Qt::Key_F5);
    escapeFrom<desktop::ConfirmWindow>();
    EXPECT_EQ(batchesRun(), 0);
    press(Qt::Key_F5);
    confirm = dialogUp<desktop::ConfirmWindow>();
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(tabTo(u"YesButton"_qs, Qt::ShiftModifier));
    press(Qt::Key_Return);
    ASSERT_TRUE(closed(confirm));
    ASSERT_TRUE(waitUntil([&] { return current()->summary().has_value() && !vm->isRunning(); }));
    EXPECT_EQ(batchesRun(), 12);

    // The results: Tab to the run's databases list, arrows through it, Ctrl+Tab to the result sets.
    ASSERT_TRUE(tabTo(u"Databases"_qs)) << "Tab never reaches the run's databases";
    auto* databases = part<QListView>(runView(), "Databases");
    EXPECT_EQ(tags(databases), expectedTags());
    EXPECT_EQ(databases->currentIndex().row(), 6) << "the failed one is current";
    press(Qt::Key_Down);
    EXPECT_EQ(part<QLabel>(runView(), "DetailName")->text(), walkDatabase(8));
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(part<QLabel>(runView(), "DetailName")->text(), walkDatabase(6));
    ASSERT_TRUE(tabTo(u"qt_tabwidget_tabbar"_qs)) << "Tab never reaches the database's tabs";
    auto* tabs = part<QTabWidget>(runView(), "Tabs");
    // A database with rows opens on its result sets; Ctrl+Tab goes to the messages and back.
    EXPECT_EQ(tabs->currentIndex(), 1);
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 0);
    press(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(tabs->currentIndex(), 1);
    auto* grid = part<QTableView>(runView(), "ResultGrid");
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), walkDatabase(6));
    EXPECT_EQ(grid->model()->index(0, 1).data().toString(), u"NULL"_qs);

    // Ctrl+S: Escape saves nothing; then the folder typed and Enter.
    const QString csvFolder = temp.filePath(u"csv"_qs);
    ASSERT_TRUE(QDir().mkpath(csvFolder));
    press(Qt::Key_S, Qt::ControlModifier);
    escapeFrom<QFileDialog>();
    EXPECT_TRUE(QDir(csvFolder).isEmpty());
    press(Qt::Key_S, Qt::ControlModifier);
    answerFileDialog(dialogUp<QFileDialog>(), csvFolder);
    ASSERT_TRUE(waitUntil([&] { return current()->message().value_or(QString()).startsWith(u"Saved "_qs); }));
    EXPECT_FALSE(QDir(csvFolder).isEmpty());

    // Ctrl+Shift+A puts the focus in the question box; Ctrl+Enter asks.
    press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(window->assistantDock()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return focusName() == u"Question"; })) << focusName().toStdString();
    typeText(u"What failed?"_qs);
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return questions == 1 && !vm->assistant()->isBusy(); }));
    EXPECT_NE(request(0).find("What failed?"), std::string::npos);
    EXPECT_EQ(vm->assistant()->error(), std::nullopt);
    EXPECT_EQ(vm->assistant()->messages().size(), 2);
}

} // namespace
} // namespace quarlend::app
