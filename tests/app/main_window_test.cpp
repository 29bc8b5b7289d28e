/*
 * Drives the real main window over a real view model with keys, clicks and menu choices, and
 * checks what the view model, the stores and the laid-out widgets then hold. One fixture builds
 * both over test services, and most tests save lists, open the window, select "Sales" and then
 * act. Dialogs go to a recorder that notes what was asked for and can keep a password prompt open,
 * which holds a run in progress for as long as a test needs. Effects arrive through the event
 * loop, so many steps wait for a condition before checking it. The tests of the assistant's dock
 * compare rectangles on named screens, and the last part picks themes in the settings dialog and
 * compares colours.
 */
#include "app/views/main_window.h"

#include "../common/qt_print.h"
#include "../common/widget_shifts.h"
#include "app/services/list_store.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/pick_database_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "desktop/assistant/assistant_dock.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/dialogs/about_window.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/settings/settings_window.h"
#include "desktop/status/status_bar.h"
#include "desktop/settings/system_color_scheme.h"
#include "desktop/settings/theme_switcher.h"
#include "main_services.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QFuture>
#include <QLabel>
#include <QLineEdit>
#include <QDir>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QPromise>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

namespace quarlend::app {
namespace {

using sql::SqlSignIn;
using sql::SqlTarget;

// Keeps which window each command asked for; a password prompt stays open while the test holds it.
class RecordingWindows : public testing::FakeWindows {
public:
    QCoro::Task<> showPickDatabaseAsync(PickDatabaseViewModel&) override
    {
        // Like the other overrides, this notes the call before anything can suspend, so a test
        // sees the request even while its answer is held back.
        calls.append(u"pick databases"_qs);
        co_return;
    }
    // The answer is read after the wait, so a test may set it while the prompt is already open.
    // With none set, the caller gets an empty optional.
    QCoro::Task<std::optional<SqlPasswordAnswer>> askPasswordAsync(QString, QString, std::optional<QString>) override
    {
        calls.append(u"password"_qs);
        if (holdPrompts) {
            // The future completes when the test finishes the promise. From then on it is already
            // finished, so later prompts go straight through without waiting.
            QFuture<void> released = held.future();
            co_await released;
        }
        co_return std::optional<SqlPasswordAnswer>(password);
    }
    QCoro::Task<std::optional<QString>> askNameAsync(QString heading, QString, NameValidator) override
    {
        // The heading becomes part of the entry, so a test can tell "name: New list" from "name:
        // Rename Sales". The empty answer leaves the list's name as it was.
        calls.append(u"name: "_qs + heading);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> pickScriptAsync() override
    {
        calls.append(u"script"_qs);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> pickProjectAsync() override
    {
        calls.append(u"open project"_qs);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> pickSaveProjectAsync(QString) override
    {
        calls.append(u"save project"_qs);
        co_return std::nullopt;
    }

    // In the order of asking. A test that goes through several commands clears it before each, so
    // that the first entry belongs to the command just given.
    QStringList calls;
    // Looked at when a prompt opens, so it has to be set before the key that starts the run.
    bool holdPrompts = false;
    // What every prompt answers; none cancels it.
    std::optional<SqlPasswordAnswer> password;
    // Can be finished once per test: the fixture starts it before the test's body and finishes it
    // again at teardown, which has no effect if the test already did.
    QPromise<void> held;
};

// A target signing in with a SQL login as "ops". No password is stored with it, so a run against
// it has to ask for one.
SqlTarget loginTarget(const QString& server, const QString& database)
{
    return SqlTarget{server, database, SqlSignIn::SqlLogin, false, u"ops"_qs};
}

// Lays the window out as the event loop would before its next frame.
void settleLayouts()
{
    // Laying out one widget can make another ask for a layout, so the pass is repeated. The fixed
    // count ends the loop even if some widget keeps asking.
    for (int pass = 0; pass < 6; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Handles what the new layout left in the queue, so that positions read afterwards are the
    // settled ones.
    QCoreApplication::processEvents();
}

// The widget's rectangle in its window's coordinates, so that widgets with different parents can
// be compared. QRect's right edge is inclusive: a widget 100 wide at x 0 ends at 99, which is why
// tests compare with the width less 1.
QRect inWindow(QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The stores, the settings and the recording windows come from the base. This class adds the
// window under test with its view model, and the helpers that act on them as a user would.
class MainWindowTest : public ::testing::Test, protected testing::MainServices<RecordingWindows> {
protected:
    // The function given to the base reads members that are initialised after the base, so it must
    // not be called while the base is still being constructed.
    MainWindowTest()
        : MainServices([this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
              // Decided when the service is asked for, not when the fixture is built, so a test
              // can choose the real service by setting the server at the start of its body.
              if (realServer)
                  return std::make_shared<sql::SqlService>(std::move(credential), passwords);
              return sqlService;
          })
    {
        // Started here so that a prompt opened at any time in the test has a running promise to
        // wait on.
        windows.held.start();
    }
    ~MainWindowTest() override
    {
        // Releases a prompt that is still held, for instance after a failed assertion ended the
        // test early, before the objects its run belongs to go.
        windows.held.finish();
        // The window was built on a plain pointer to the view model, so it has to go first.
        window.reset();
        vm.reset();
    }

    // Lists "Billing" without databases and "Sales" with one database and a script.
    void storeLists()
    {
        QFile file(folder.filePath(u"check.sql"_qs));
        // A failed ASSERT in a helper leaves just the helper, not the test that called it, so the
        // test goes on from there with the failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SELECT 1;\n");
        file.close();
        // Saved without databases or a script, which makes this the list for the empty states and
        // hints, while "Sales" is the one that can run.
        lists.save(SavedList(u"Billing"_qs));
        lists.save(SavedList(u"Sales"_qs)
                       .withDatabases({loginTarget(u"sql02"_qs, u"shop01"_qs)})
                       .withScript(file.fileName()));
    }

    // Shows the window over a new view model and makes it the active window, which its keys need.
    MainWindow& open()
    {
        // Meant for one call per test: a second would replace the view model while the earlier
        // window still points to it. A test that builds several windows resets both itself, window
        // first.
        vm = std::make_unique<MainViewModel>(services);
        window = std::make_unique<MainWindow>(vm.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        // An EXPECT, because ASSERT returns without a value and so cannot be used in a function
        // that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }

    // Finds the first row whose display text is exactly the name. Without a match it returns an
    // invalid index, which callers have to check before using its row.
    QModelIndex rowNamed(QListView* view, const QString& name) const
    {
        const QModelIndexList found =
            view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
        // value() gives a default, invalid index for an empty result, where first() would not be
        // allowed.
        return found.value(0);
    }

    // Selects a row by a real mouse click, so the view's own handling of focus and selection takes
    // part.
    void click(QListView* view, const QString& name) const
    {
        const QModelIndex index = rowNamed(view, name);
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        // An item view takes mouse events on its viewport, and visualRect() is in the viewport's
        // coordinates, so the event goes there and not to the view itself.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // Empty when nothing is selected, so a comparison with a list's name fails instead of reading
    // through a null pointer.
    QString selectedName() const { return vm->selected() ? vm->selected()->name() : QString(); }

    // Selects the list in the view and waits until its script is read.
    void showSales()
    {
        click(window->listsView(), u"Sales"_qs);
        ASSERT_EQ(selectedName(), u"Sales"_qs);
        // qWaitFor runs the event loop while it polls, which lets the reading finish. The run
        // command becoming available is the sign of it, and 10 seconds is just the upper limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->runCommand()->canExecute(); }, 10000));
    }

    // Finds the action itself, so that a test can trigger it without opening a menu. Null if there
    // is none.
    QAction* exitAction() const
    {
        for (QAction* action : window->findChildren<QAction*>()) {
            // text() returns a copy, so removing the mark of the access key leaves the action
            // unchanged; a text such as "E&xit" compares as "Exit".
            if (action->text().remove(u'&') == u"Exit")
                return action;
        }
        return nullptr;
    }

    // Opens the menu of the window's menu bar and clicks its item, as the user would.
    void clickMenuItem(const QString& menuTitle, const QString& itemText) const
    {
        auto* bar = window->findChild<QMenuBar*>(u"MainMenu"_qs);
        ASSERT_NE(bar, nullptr);
        QAction* title = actionNamed(bar->actions(), menuTitle);
        ASSERT_NE(title, nullptr) << menuTitle.toStdString();
        // actionGeometry() is in the bar's own coordinates, so the click lands on the title
        // wherever the bar lies in the window.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        QMenu* menu = title->menu();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        QAction* item = actionNamed(menu->actions(), itemText);
        ASSERT_NE(item, nullptr) << itemText.toStdString();
        // Returns right after the click. What the item does may come later through the event loop,
        // so callers wait for its effect.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    // The action whose text reads so, its access key's mark left out.
    static QAction* actionNamed(const QList<QAction*>& actions, const QString& text)
    {
        for (QAction* action : actions) {
            if (action->text().remove(u'&') == text)
                return action;
        }
        return nullptr;
    }

    // Looks through all levels below the window for the object name. Null if no widget has it, or
    // if it has not been created yet.
    QWidget* child(const char* name) const { return window->findChild<QWidget*>(QString::fromLatin1(name)); }

    // The screen of the test run's screens.json that has the name.
    static QScreen* screenNamed(const char* name)
    {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->name() == QLatin1String(name))
                return screen;
        }
        // Records the failure and goes on to return null, since a function with a return value
        // cannot use ASSERT. Callers that use the screen's geometry themselves check for null
        // first.
        ADD_FAILURE() << "no screen " << name << ": the tests run on the screens of screens.json";
        return nullptr;
    }

    // Leaves the window where a person would: at its least size with its frame at the place in the screen's free
    // area, or maximised on that screen.
    void place(QScreen* screen, QPoint at, bool maximised = false)
    {
        // Comes first because the round before may have left the window maximised, and the size
        // and place below are meant for its normal state.
        window->showNormal();
        window->resize(1040, 480);
        // move() sets the corner of the frame, title bar included. The free area leaves out
        // panels, so a place of {40, 0} is 40 pixels in from the left edge of what a window can
        // use.
        window->move(screen->availableGeometry().topLeft() + at);
        if (maximised)
            window->showMaximized();
        // The screen and the maximised state can both change after the calls return, so both are
        // awaited before any geometry is read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->screen() == screen && window->isMaximized() == maximised; },
                                    5000));
        settleLayouts();
    }

    // Opens or closes the assistant by the status bar's toggle and waits for the window to follow.
    void toggleAssistant()
    {
        // Read before the click so that the wait is for a change from it. The same helper
        // therefore opens and closes, and two calls bring back the first state.
        const bool shown = window->assistantDock()->isVisible();
        QTest::mouseClick(window->assistantToggle(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->assistantDock()->isVisible() != shown; }, 5000));
        settleLayouts();
    }

    // The area the list on show scrolls in.
    QScrollArea* runArea() const
    {
        // Direct children only, so that a scroll area nested deeper in the view is not taken for
        // this one. Null if the view has none.
        return window->centreView()->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // Serves the runs of every test that sets no real server.
    std::shared_ptr<testing::FakeSqlService> sqlService = std::make_shared<testing::FakeSqlService>();
    // Set: runs go to this server through the real SQL service instead of the fake.
    std::unique_ptr<quarlend::testing::TdsTestServer> realServer;
    // Declared before the window, so that members going in reverse order would also destroy the
    // window first.
    std::unique_ptr<MainViewModel> vm;
    std::unique_ptr<MainWindow> window;
};

struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* asked; // what the command asked the windows for first
};

// Each case ends at the request to the recorder: an answer of none stops the command there, so
// "Sales" keeps its name, its script and its databases for the next key.
TEST_F(MainWindowTest, EachMenuKeyRunsItsCommand)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    for (const KeyCase& c : {KeyCase{Qt::Key_N, ctrl, "name: New list"},
                             KeyCase{Qt::Key_O, ctrl, "open project"},
                             KeyCase{Qt::Key_S, ctrlShift, "save project"},
                             KeyCase{Qt::Key_O, ctrlShift, "script"},
                             KeyCase{Qt::Key_E, ctrl, "pick databases"},
                             KeyCase{Qt::Key_F2, {}, "name: Rename Sales"},
                             KeyCase{Qt::Key_F5, {}, "password"}}) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        windows.calls.clear();
        // The command before may have left the list busy or its script being read again, so the
        // next key waits until the list is ready.
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->runCommand()->canExecute(); }, 10000));
        // Sent to the window and not to a particular box, as the shortcuts are to work from the
        // window as a whole.
        QTest::keyClick(&main, c.key, c.modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.calls.isEmpty(); }, 5000));
        EXPECT_EQ(windows.calls.first(), QString::fromLatin1(c.asked));
    }

    // This key changes a property of the view model and asks for no window, so it is checked apart
    // from the table.
    QTest::keyClick(&main, Qt::Key_A, ctrlShift);
    EXPECT_TRUE(vm->showAssistant());
}

// The menu's letter is pressed with Alt, the item's letter on its own once the menu is open.
struct AccessCase {
    Qt::Key menu;
    Qt::Key item;
    const char* asked;
};

// Checks the access keys from the place where they could go wrong: a focused list view takes typed
// letters as a search among its rows.
TEST_F(MainWindowTest, AltAndAMenusLetterThenAnItemsLetterRunIt)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    for (const AccessCase& c : {AccessCase{Qt::Key_F, Qt::Key_N, "name: New list"},
                                AccessCase{Qt::Key_F, Qt::Key_A, "save project"},
                                AccessCase{Qt::Key_R, Qt::Key_O, "script"},
                                AccessCase{Qt::Key_R, Qt::Key_A, "pick databases"},
                                AccessCase{Qt::Key_R, Qt::Key_N, "name: Rename Sales"}}) {
        SCOPED_TRACE(QKeySequence(c.menu).toString().toStdString() + " "
                     + QKeySequence(c.item).toString().toStdString());
        windows.calls.clear();
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->runCommand()->canExecute(); }, 10000));
        // Puts the focus back in the list view for each case, so that a letter the menu did not
        // take would move the selection and be caught by the last check.
        main.listsView()->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return main.listsView()->hasFocus(); }, 5000));
        QTest::keyClick(main.listsView(), c.menu, Qt::AltModifier);
        // The item's letter must not be sent before the menu is up. The cast gives null both for
        // no popup and for a popup that is no menu, so the wait covers both.
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 5000));
        QTest::keyClick(QApplication::activePopupWidget(), c.item);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.calls.isEmpty(); }, 5000));
        EXPECT_EQ(windows.calls.first(), QString::fromLatin1(c.asked));
        EXPECT_EQ(vm->selected() ? vm->selected()->name() : QString(), u"Sales"_qs) << "the chord moved the list";
    }
}

// Walks the focus chain one Tab at a time and checks that every stop between the databases and the
// status bar belongs to the list on show.
TEST_F(MainWindowTest, TabGoesFromTheDatabasesThroughTheListOnShowToTheStatusBar)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.centreView() && main.centreView()->isVisible(); }, 5000));
    main.databasesView()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.databasesView()->hasFocus(); }, 5000));

    QList<QWidget*> visited;
    // The limit of 60 ends the walk if the focus goes round without reaching the toggle; the check
    // after the loop then reports it.
    for (int i = 0; i < 60 && QApplication::focusWidget() != main.assistantToggle(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }

    // For an empty walk value(-1) gives null, so this fails with its message instead of reading
    // outside the list.
    ASSERT_EQ(visited.value(visited.size() - 1), main.assistantToggle()) << "Tab never reached the status bar";
    QStringList names;
    // All but the last entry, which is the toggle itself and lies outside the view.
    for (QWidget* widget : visited.mid(0, visited.size() - 1)) {
        names.append(widget->objectName());
        EXPECT_TRUE(main.centreView()->isAncestorOf(widget)) << "between the databases and the status bar: "
                                                            << widget->metaObject()->className() << " "
                                                            << widget->objectName().toStdString();
    }
    EXPECT_TRUE(names.contains(u"RunButton"_qs)) << names.join(u", "_qs).toStdString();
    QTest::keyClick(main.assistantToggle(), Qt::Key_Backtab, Qt::ShiftModifier);
    // The second to last entry is the stop just before the toggle. If the walk was A, B, toggle,
    // going back once has to land on B, at index 3 - 2 = 1.
    EXPECT_EQ(QApplication::focusWidget(), visited.value(visited.size() - 2)) << "Shift+Tab goes back the same way";
}

// Both keys are sent to the lists box itself, where the view's own key handling and the window's
// shortcuts meet.
TEST_F(MainWindowTest, DeleteInTheListsBoxRemovesTheSelectedListAndF2RenamesItOnce)
{
    storeLists();
    MainWindow& main = open();
    click(main.listsView(), u"Billing"_qs);
    ASSERT_TRUE(main.listsView()->hasFocus());

    QTest::keyClick(main.listsView(), Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.calls.isEmpty(); }, 5000));
    // Compares the whole record and not just its first entry, so a second rename asked for by the
    // same key would show.
    EXPECT_EQ(windows.calls, QStringList{u"name: Rename Billing"_qs}) << "one F2 runs one rename";

    // The rename got no name, so "Billing" is still there, selected and under its old name, for
    // Delete to remove.
    QTest::keyClick(main.listsView(), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lists.lists().size() == 1; }, 5000));
    EXPECT_EQ(lists.lists().first().name(), u"Sales"_qs);
}

// Follows the selection in both directions: clicks have to reach the view model, and a selection
// made in the view model has to reach the view.
TEST_F(MainWindowTest, ListsPaneSelectionFollowsClicksAndTheViewModel)
{
    storeLists();
    MainWindow& main = open();
    // Nothing is selected in a newly opened window, so the centre shows its placeholder and the
    // databases pane shows neither its list nor its empty state.
    EXPECT_TRUE(child("CentrePlaceholder")->isVisible());
    EXPECT_FALSE(child("DatabasesEmptyState")->isVisible());
    EXPECT_FALSE(main.databasesView()->isVisible());

    click(main.listsView(), u"Billing"_qs);
    EXPECT_EQ(selectedName(), u"Billing"_qs);
    EXPECT_TRUE(child("DatabasesEmptyState")->isVisible()) << "a list without databases";
    EXPECT_FALSE(main.databasesView()->isVisible());
    EXPECT_FALSE(child("CentrePlaceholder")->isVisible());
    EXPECT_NE(main.centreView(), nullptr);

    click(main.listsView(), u"Sales"_qs);
    EXPECT_EQ(selectedName(), u"Sales"_qs);
    EXPECT_FALSE(child("DatabasesEmptyState")->isVisible());
    ASSERT_TRUE(main.databasesView()->isVisible());
    click(main.databasesView(), u"shop01"_qs);
    ASSERT_NE(vm->selectedDatabase(), nullptr);
    EXPECT_EQ(vm->selectedDatabase()->name(), u"shop01"_qs);

    // Uses the view's row as an index into the view model's lists, which holds as long as the view
    // shows them in the same order.
    vm->setSelected(vm->lists()->at(rowNamed(main.listsView(), u"Billing"_qs).row()));
    EXPECT_EQ(main.listsView()->currentIndex(), rowNamed(main.listsView(), u"Billing"_qs));
    // In Qt the current row and the selected rows are separate things, so one can follow while the
    // other stays behind; both are checked.
    EXPECT_TRUE(main.listsView()->selectionModel()->isSelected(rowNamed(main.listsView(), u"Billing"_qs)));
}

// Records every window that is shown; a part of a window shown on its own before it has its place flashes
// on the screen as a window of its own.
class ShownWindows : public QObject {
public:
    // A filter on the application object sees the events of all widgets, including ones created
    // later. It has to be in place before the window under test is built.
    ShownWindows() { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Child widgets get Show events too; isWindow() keeps those that are top-level at that
        // moment, which a widget shown before it has a parent would be.
        if (event->type() == QEvent::Show && widget && widget->isWindow())
            names.append(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                        : widget->objectName());
        // False passes the event on, so watching does not change what is shown.
        return false;
    }
    QStringList names;
};

// Builds the window by hand instead of with the helper, because what happens before show() has to
// be checked apart from show() itself.
TEST_F(MainWindowTest, BuildingTheWindowOverSavedListsShowsNoWindowOfItsOwn)
{
    storeLists();
    ShownWindows shown;
    vm = std::make_unique<MainViewModel>(services);
    window = std::make_unique<MainWindow>(vm.get());
    EXPECT_EQ(shown.names, QStringList());
    window->show();
    // Exactly one entry, under the class name because the recorder uses that for a widget without
    // an object name. A part flashing up during show() would add another.
    EXPECT_EQ(shown.names, QStringList{QString::fromLatin1(window->metaObject()->className())});
    EXPECT_TRUE(child("ListsGrid")->isVisible());
}

// Saves no lists beforehand, so the window opens on an empty store.
TEST_F(MainWindowTest, WithoutListsOnlyTheExplanationAndNewListShow)
{
    MainWindow& main = open();
    EXPECT_TRUE(child("ListsEmptyState")->isVisible());
    EXPECT_FALSE(child("ListsGrid")->isVisible());
    EXPECT_FALSE(main.listsView()->isVisible());
    EXPECT_TRUE(child("CentrePlaceholder")->isVisible());

    // The button in the empty pane has to ask for the same name dialog as the New list key does.
    QTest::mouseClick(child("EmptyNewListButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.calls.isEmpty(); }, 5000));
    EXPECT_EQ(windows.calls.first(), u"name: New list"_qs);
}

// The view model's property, the toggle and the dock have to agree whichever one starts the
// change, so it is changed once by mouse, once by key and once in code.
TEST_F(MainWindowTest, AssistantToggleShowsAndHidesTheDock)
{
    MainWindow& main = open();
    EXPECT_FALSE(main.assistantDock()->isVisible());
    EXPECT_EQ(main.assistantDock()->assistant(), vm->assistant());

    QTest::mouseClick(main.assistantToggle(), Qt::LeftButton);
    EXPECT_TRUE(vm->showAssistant());
    EXPECT_TRUE(main.assistantDock()->isVisible());

    QTest::keyClick(&main, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(vm->showAssistant());
    EXPECT_FALSE(main.assistantToggle()->isChecked());
    EXPECT_FALSE(main.assistantDock()->isVisible());

    vm->setShowAssistant(true);
    EXPECT_TRUE(main.assistantToggle()->isChecked());
    EXPECT_TRUE(main.assistantDock()->isVisible());
}

TEST_F(MainWindowTest, ClosingAlsoClosesThePoppedOutAssistant)
{
    MainWindow& main = open();
    vm->setShowAssistant(true);
    // Emits the panel's request directly, in place of finding and clicking whatever sends it.
    Q_EMIT main.assistantDock()->panel()->popOutRequested();
    // A guarded pointer, since closing may delete the pop-out window; it then reads as null
    // instead of dangling.
    QPointer<desktop::AssistantWindow> popOut = main.assistantDock()->popOutWindow();
    ASSERT_NE(popOut, nullptr);
    ASSERT_TRUE(popOut->isVisible());

    EXPECT_TRUE(main.close());
    // Either outcome will do: the window has been deleted, or it still exists but is hidden.
    EXPECT_TRUE(!popOut || !popOut->isVisible());
}

TEST_F(MainWindowTest, ClosingIsRefusedWhileTheListOnShowRuns)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    // The run stops at its password prompt and stays there, so the list counts as running for as
    // long as the test holds the promise.
    windows.holdPrompts = true;
    QTest::keyClick(&main, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isRunning(); }, 5000));

    EXPECT_FALSE(main.close());
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(vm->message(), MainWindow::closeRefusedText());
    // Clears the first refusal's text, so that finding it again proves that Exit was refused in
    // its own right.
    vm->setMessage(std::nullopt);
    exitAction()->trigger();
    EXPECT_TRUE(main.isVisible()) << "Exit asks to close like the title bar";
    EXPECT_EQ(vm->message(), MainWindow::closeRefusedText());
    EXPECT_FALSE(main.listsView()->isEnabled());
    EXPECT_TRUE(vm->stopCommand()->canExecute());

    // No password is set, so the released prompt comes back as cancelled and the run ends without
    // reaching a database.
    windows.held.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isRunning(); }, 10000));
    EXPECT_TRUE(main.listsView()->isEnabled());
    EXPECT_TRUE(main.close());
    EXPECT_FALSE(main.isVisible());
}

// Why the window did not close is said in the status bar while it holds: once the run has ended, it goes.
TEST_F(MainWindowTest, TheRefusedCloseIsNoLongerSaidOnceTheRunEnds)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    // The label is looked at as well as the view model's message, so the test covers what the user
    // can read and not just the stored value.
    auto* said = main.findChild<QLabel*>(u"MessageText"_qs);
    ASSERT_NE(said, nullptr);
    windows.holdPrompts = true;
    QTest::keyClick(&main, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isRunning(); }, 5000));
    EXPECT_FALSE(main.close());
    EXPECT_EQ(said->text(), MainWindow::closeRefusedText());

    // The run is told to stop while its prompt is still open; releasing the prompt then lets it
    // end.
    QTest::keyClick(&main, Qt::Key_F5, Qt::ShiftModifier);
    windows.held.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isRunning(); }, 10000));
    EXPECT_NE(said->text(), MainWindow::closeRefusedText());
    EXPECT_NE(vm->message(), MainWindow::closeRefusedText());
}

// The run shows in the status bar: the script and results stay where they were when it starts and ends.
TEST_F(MainWindowTest, TheWorkAreaStaysPutWhileARunStartsAndEnds)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    QWidget* work = child("WorkArea");
    ASSERT_NE(work, nullptr);
    // The starting rectangle has to be the settled one, or changes left over from opening the
    // window would count as the run's.
    settleLayouts();
    const QRect idle = inWindow(work);
    // Created once the layout is at rest, so that it counts movements from the start of the run
    // on. It catches one that is undone again, which comparing the rectangles before and after
    // would miss.
    const WidgetShifts shifts(work);
    windows.holdPrompts = true;
    // With a password the prompt is answered and not cancelled, so what ends the run is the stop
    // and not a missing answer.
    windows.password = SqlPasswordAnswer{u"s3cret!"_qs, false};
    QTest::keyClick(&main, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->current()->isBusy(); }, 5000));
    settleLayouts();
    EXPECT_EQ(inWindow(work), idle) << "while it runs";
    // Not even for one layout pass: each moves and repaints all of it.
    EXPECT_EQ(shifts.count(), 0);

    // The stop goes first, while the prompt is held. Released the other way round, the answered
    // prompt could let the database start.
    QTest::keyClick(&main, Qt::Key_F5, Qt::ShiftModifier);
    windows.held.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isRunning(); }, 10000));
    ASSERT_EQ(vm->current()->message(), u"Stopped before anything ran."_qs) << "said in the status bar";
    settleLayouts();
    EXPECT_EQ(inWindow(work), idle) << "once it ended";
}

TEST_F(MainWindowTest, ShiftF5StopsTheRunOfTheListOnShow)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    windows.holdPrompts = true;
    windows.password = SqlPasswordAnswer{u"s3cret!"_qs, false};
    QTest::keyClick(&main, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isRunning(); }, 5000));

    // Asked for while the run still waits for its password. The prompt then gets a valid answer,
    // and still no database may be started, hence no results.
    QTest::keyClick(&main, Qt::Key_F5, Qt::ShiftModifier);
    windows.held.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isRunning(); }, 10000));
    EXPECT_EQ(vm->current()->message(), u"Stopped before anything ran."_qs);
    EXPECT_TRUE(vm->current()->results().isEmpty()) << "the database never started";
}

TEST_F(MainWindowTest, TheStatusBarKeepsItsHeightWhileARunShowsInIt)
{
    // The style is applied first because the heights of the bar and of the progress in it depend
    // on it.
    desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light);
    storeLists();
    MainWindow& main = open();
    showSales();
    auto* bar = main.findChild<desktop::StatusBar*>();
    ASSERT_NE(bar, nullptr);
    auto* progress = bar->findChild<QProgressBar*>(u"Bar"_qs);
    ASSERT_NE(progress, nullptr);
    // Taken before the run, while the progress bar is still hidden.
    const int idle = bar->height();
    windows.holdPrompts = true;
    windows.password = SqlPasswordAnswer{u"s3cret!"_qs, false};
    QTest::keyClick(&main, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, 5000));
    // Becoming visible can lead to a layout slightly later, so the height is read after a short
    // run of the event loop.
    QTest::qWait(50);
    EXPECT_EQ(bar->height(), idle);

    // Ends the run inside the test, so that nothing is in progress when the window is torn down.
    QTest::keyClick(&main, Qt::Key_F5, Qt::ShiftModifier);
    windows.held.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isRunning(); }, 10000));
}

// Goes the whole way from the key to the file: a real run against a test server fills the results,
// and the save command writes them to a folder.
TEST_F(MainWindowTest, CtrlSSavesTheLastRunsResultSetsAsCsvFiles)
{
    quarlend::testing::TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"shop01"_qs};
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
    // Has to be set before the window is opened, so that the runs get the real service in place of
    // the fake.
    realServer = std::make_unique<quarlend::testing::TdsTestServer>(options);
    // Registered without the line end the script file has, because this is the text of the batch
    // as it reaches the server. The reply is one result set with an integer column "one" and a
    // single row holding 1.
    realServer->onBatch(u"SELECT 1 AS one;"_qs, quarlend::testing::Reply().resultSet(
                                                    {quarlend::testing::sql::int_(u"one"_qs)}, {{1}}));
    // SQL Server's form for a server on a port of its own, host and port with a comma between
    // them.
    const QString server = quarlend::testing::TdsTestServer::host() + u',' + QString::number(realServer->port());
    // Stored under the same server text and user as the target below, so the run finds it and asks
    // nothing; a prompt here would come back cancelled.
    passwords.set(server, u"ops"_qs, u"s3cret!"_qs, false);
    QFile file(folder.filePath(u"one.sql"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("SELECT 1 AS one;\n");
    file.close();
    lists.save(SavedList(u"Sales"_qs)
                   .withDatabases({SqlTarget{server, u"shop01"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}})
                   .withScript(file.fileName()));
    MainWindow& main = open();
    showSales();
    QTest::keyClick(&main, Qt::Key_F5);
    // Saving becomes available once there are results, so this also waits for the run to have
    // delivered them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->saveCsvCommand()->canExecute(); }, 10000));

    const QString csvFolder = folder.filePath(u"csv"_qs);
    ASSERT_TRUE(QDir().mkpath(csvFolder));
    // The folder the recorder answers with when the command asks where to save.
    windows.folder = csvFolder;
    QTest::keyClick(&main, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(csvFolder).isEmpty(); }, 10000));
    EXPECT_EQ(windows.folderTitles.size(), 1);
    // One result set from one database makes one file.
    EXPECT_EQ(QDir(csvFolder).entryList(QDir::Files).size(), 1);
}

// The size a test gives the window. The test that opens the assistant at every size leaves the
// flag alone.
struct WindowSize {
    int width;
    int height;
    bool assistant = false; // the assistant dock open beside the run view
};

// With the assistant beside it, the run view keeps the room its options and panes need: each option shows its
// whole text, none covers another, and nothing of the view lies under the dock.
TEST_F(MainWindowTest, TheOpenAssistantLeavesTheRunViewWhole)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    for (const WindowSize size : {WindowSize{1040, 480}, WindowSize{1366, 768}, WindowSize{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // Each size starts with the assistant closed, because opening it may widen the window, and
        // that has to start from the size under test.
        if (vm->showAssistant())
            QTest::mouseClick(main.assistantToggle(), Qt::LeftButton);
        main.resize(size.width, size.height);
        settleLayouts();
        QTest::mouseClick(main.assistantToggle(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main.assistantDock()->isVisible(); }, 5000));
        settleLayouts();

        const QRect view = inWindow(main.centreView());
        const QRect dock = inWindow(main.assistantDock());
        // Right edges are inclusive, so the strict comparison allows the two to touch but not to
        // share a column of pixels.
        EXPECT_LT(view.right(), dock.left()) << "the run view ends before the dock begins";
        EXPECT_LE(dock.right(), main.width() - 1);
        // The places of the options seen so far. Each new one is compared with all of them before
        // it joins, so every pair is checked once.
        QList<QRect> taken;
        for (QWidget* option : child("Options")->findChildren<QWidget*>()) {
            // A number box's step buttons are the box's own, inside it.
            if (!option->isVisible() || qobject_cast<QLineEdit*>(option->parentWidget()) ||
                (!qobject_cast<QLabel*>(option) && !qobject_cast<QAbstractButton*>(option) &&
                                         !option->objectName().startsWith(u"TimeoutSeconds"_qs) &&
                                         !option->objectName().startsWith(u"AtATime"_qs)))
                continue;
            const std::string name = option->objectName().toStdString();
            // A number box has the width it is given; a text, the width it asks for.
            if (qobject_cast<QLabel*>(option) || qobject_cast<QAbstractButton*>(option)) {
                // The size hint of a label or a button is what its whole text needs; anything
                // narrower would cut it off.
                EXPECT_GE(option->width(), option->sizeHint().width()) << name;
            }
            const QRect at = inWindow(option);
            EXPECT_TRUE(view.contains(at)) << name;
            for (const QRect& other : taken)
                EXPECT_FALSE(other.intersects(at)) << name;
            taken.append(at);
        }
        // Keeps the loop from passing on nothing: if the names or the nesting change and the
        // filter lets too few widgets through, this fails.
        EXPECT_GE(taken.size(), 6);
    }
}

// A list without a script first shows how to open one: the whole hint, at every size of the window.
TEST_F(MainWindowTest, TheHintOfAListWithoutAScriptShowsWhole)
{
    storeLists();
    MainWindow& main = open();
    click(main.listsView(), u"Billing"_qs);
    // The hint may not exist right after the click, so the wait tests for null before asking
    // whether it is visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return child("NoScriptHint") && child("NoScriptHint")->isVisible(); }, 5000));
    for (const WindowSize size : {WindowSize{1040, 480}, WindowSize{1366, 768}, WindowSize{1920, 1080},
                                  WindowSize{1040, 480, true}, WindowSize{1366, 768, true}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                     (size.assistant ? " beside the assistant" : ""));
        // Clicks just when the state differs: the fourth size opens the assistant, and the fifth
        // finds it already open.
        if (vm->showAssistant() != size.assistant)
            QTest::mouseClick(main.assistantToggle(), Qt::LeftButton);
        // Set after the toggle, because opening the assistant may change the window's width and
        // the size under test has to be the last one given.
        main.resize(size.width, size.height);
        settleLayouts();
        auto* hint = qobject_cast<QLabel*>(child("NoScriptHint"));
        ASSERT_NE(hint, nullptr);
        // heightForWidth() is the height the wrapped text needs at the label's present width. A
        // lower label would lose its last lines.
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << hint->width() << " wide";
        EXPECT_TRUE(inWindow(child("ScriptPane")).contains(inWindow(hint)));
        EXPECT_TRUE(inWindow(child("ScriptPane")).contains(inWindow(child("OpenScriptInPane"))));
    }
}

struct ScreenCase {
    const char* name;
    const char* screen; // of screens.json
    QPoint at;          // of the window's frame in the screen's free area
    bool roomForBoth;   // the screen has room for the run view's least width beside the assistant
};

// A screen narrower than the window and the assistant together: the window grows only as far as the screen's edge,
// moving left for it, and a maximised one keeps its size; the run view makes room for the dock and scrolls sideways
// to what it cannot show.
TEST_F(MainWindowTest, TheAssistantOnANarrowScreenKeepsTheWindowOnItAndTheRunViewBesideIt)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    QScreen* narrow = screenNamed("narrow");
    ASSERT_NE(narrow, nullptr);
    const QRect free = narrow->availableGeometry();
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "at the least size");
        // 40 pixels in from the left edge, so the window has to move left to use the full width of
        // the screen. The maximised round has no such room.
        place(narrow, {40, 0}, maximised);
        const QRect before = main.frameGeometry();
        toggleAssistant();

        const QRect after = main.frameGeometry();
        EXPECT_TRUE(free.contains(after)) << ::testing::PrintToString(after) << " in " << ::testing::PrintToString(free);
        if (maximised)
            EXPECT_EQ(after, before);
        else
            EXPECT_EQ(after, QRect(free.left(), before.top(), free.width(), before.height())) << "as wide as it can be";
        const QRect dock = inWindow(main.assistantDock());
        EXPECT_LE(dock.right(), main.width() - 1);
        QScrollArea* area = runArea();
        ASSERT_NE(area, nullptr);
        EXPECT_LT(inWindow(area->viewport()).right(), dock.left()) << "nothing of the run view lies under the dock";
        QScrollBar* sideways = area->horizontalScrollBar();
        EXPECT_TRUE(sideways->isVisible());
        // Scrolled to its end, the content's right edge has to meet the viewport's; if it stayed
        // further right, part of the options could not be reached.
        sideways->setValue(sideways->maximum());
        EXPECT_EQ(inWindow(area->widget()).right(), inWindow(area->viewport()).right()) << "its end scrolls into view";
        sideways->setValue(0);
        // Closes the assistant again, so that the maximised round also measures its starting frame
        // without the dock.
        toggleAssistant();
    }
}

// Where the window cannot widen but the screen has room for the run view beside the dock at its least width, the
// dock narrows for the run view: a maximised window keeps its size, nothing scrolls sideways or lies under the dock.
TEST_F(MainWindowTest, TheDockNarrowsForTheRunViewWhereTheWindowCannotWiden)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    QScreen* laptop = screenNamed("laptop");
    ASSERT_NE(laptop, nullptr);
    // Maximised, so the window has no width to gain and the room has to come from the dock.
    place(laptop, {0, 0}, true);
    const QRect before = main.frameGeometry();

    toggleAssistant();
    EXPECT_EQ(main.frameGeometry(), before);
    const QRect dock = inWindow(main.assistantDock());
    // The dock's actual width has to lie between its least width and its default: narrower than
    // chosen, but not squeezed below what it allows.
    EXPECT_LT(dock.width(), int(desktop::AssistantDock::defaultWidth)) << "the dock gave way";
    EXPECT_GE(dock.width(), int(desktop::AssistantDock::leastWidth));
    QScrollArea* area = runArea();
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_LT(inWindow(area->viewport()).right(), dock.left()) << "nothing of the run view lies under the dock";
    // The chosen width is kept apart from the width on screen, so giving way here does not change
    // what the dock goes back to where there is room.
    EXPECT_EQ(main.assistantDock()->dockWidth(), desktop::AssistantDock::defaultWidth) << "the chosen width is kept";
    toggleAssistant();
}

// Closing the assistant again gives back the width it took and puts the window back where it stood.
TEST_F(MainWindowTest, ClosingTheAssistantGivesBackTheWidthItTook)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    // One screen with room for everything, where no sideways scroll bar may appear, and one
    // without, where the window still grows but the bar is needed.
    for (const ScreenCase c : {ScreenCase{"wide", "main", {100, 100}, true},
                               ScreenCase{"narrow", "narrow", {40, 0}, false}}) {
        SCOPED_TRACE(c.name);
        place(screenNamed(c.screen), c.at);
        const QRect before = main.frameGeometry();
        toggleAssistant();
        // The helper placed the window 1040 wide, so anything above that was taken for the
        // assistant.
        EXPECT_GT(main.width(), 1040);
        EXPECT_EQ(runArea()->horizontalScrollBar()->isVisible(), !c.roomForBoth)
            << "the window takes the room the run view lacks where the screen has it";

        // Closed through the menu and not the toggle that opened it, so the width has to come back
        // by whichever way the assistant is closed.
        clickMenuItem(u"View"_qs, u"AI Assistant"_qs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !main.assistantDock()->isVisible(); }, 5000));
        settleLayouts();
        // The whole frame is compared, so the place the window had to leave is checked along with
        // its size.
        EXPECT_EQ(main.frameGeometry(), before);
        EXPECT_FALSE(runArea()->horizontalScrollBar()->isVisible());
    }
}

struct FirstSizeCase {
    const char* screen; // of screens.json
    bool roomForIt;     // the window's first size fits the screen's free area
};

// The window opens whole on the screen it opens on: at its first size where the screen has room for it, as large
// as the screen's free area holds otherwise, and in either case centred there.
TEST_F(MainWindowTest, TheWindowOpensWholeOnItsScreen)
{
    storeLists();
    for (const FirstSizeCase c : {FirstSizeCase{"main", true}, FirstSizeCase{"laptop", true},
                                  FirstSizeCase{"narrow", false}}) {
        SCOPED_TRACE(c.screen);
        QScreen* screen = screenNamed(c.screen);
        ASSERT_NE(screen, nullptr);
        vm = std::make_unique<MainViewModel>(services);
        window = std::make_unique<MainWindow>(vm.get());
        // Given a screen before it is first shown, since that is when the window settles its size
        // and place.
        window->setScreen(screen);
        // Put in the corner of the free area on purpose: the checks expect it centred, so the
        // window must have moved itself there.
        window->move(screen->availableGeometry().topLeft());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

        const QRect free = screen->availableGeometry();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(free.contains(frame))
            << ::testing::PrintToString(frame) << " in " << ::testing::PrintToString(free);
        // A difference of 1 is rounding. A frame 1280 wide in an area 1367 wide leaves 87 pixels;
        // at x 43 its centre is 682, while the area's is 683.
        EXPECT_LE(std::abs(frame.center().x() - free.center().x()), 1);
        EXPECT_LE(std::abs(frame.center().y() - free.center().y()), 1);
        // Where the first size does not fit, the exact one depends on the screen, so the check is
        // that the width stays at least 1040.
        if (c.roomForIt)
            EXPECT_EQ(window->size(), QSize(1280, 680));
        else
            EXPECT_GE(window->width(), 1040);
        // The window goes before its view model, as at teardown. The next round assigns the view
        // model first and would otherwise pull it from under this window.
        window.reset();
        vm.reset();
    }
}

// Where the screen has room, the assistant opening beside the list on show widens the window until the run view
// shows its options on one row and the script at a readable width.
TEST_F(MainWindowTest, TheAssistantWidensTheWindowForTheRunViewsOptionsAndScript)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    QScreen* screen = screenNamed("main");
    place(screen, {100, 100});
    // The helper leaves the window at 1040 by 480; this test starts from the size the window has
    // when it first opens.
    main.resize(1280, 680);
    settleLayouts();
    toggleAssistant();

    EXPECT_TRUE(screen->availableGeometry().contains(main.frameGeometry()));
    const QRect first = inWindow(child("TransactionPerDatabase"));
    // Centres are compared because a check box and a number box may differ in height and still
    // stand on one row; a difference of 1 is rounding.
    for (const char* name : {"StopOnFirstError", "TimeoutSeconds", "AtATime"}) {
        EXPECT_LE(std::abs(inWindow(child(name)).center().y() - first.center().y()), 1)
            << name << " is on the options' one row";
    }
    auto* script = qobject_cast<QPlainTextEdit*>(child("ScriptLines"));
    ASSERT_NE(script, nullptr);
    // Room for 60 characters of a line.
    const int text = script->viewport()->width() - 2 * int(script->document()->documentMargin());
    // The width left for text is the viewport less the document's margin on both sides. With a
    // digit 8 pixels wide, for example, 60 characters need 480.
    EXPECT_GE(text, 60 * script->fontMetrics().horizontalAdvance(u'0'));
    EXPECT_FALSE(runArea()->horizontalScrollBar()->isVisible());
    EXPECT_LT(inWindow(main.centreView()).right(), inWindow(main.assistantDock()).left());
}

struct ResizeCase {
    const char* name;
    QSize size; // the person's, while the assistant shows
};

// The size a person gives the window while the assistant shows is theirs: closing the assistant keeps it.
TEST_F(MainWindowTest, APersonsResizeWhileTheAssistantShowsIsKept)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    // One size below and one above the width the window has with the assistant open, as giving
    // back width could go wrong either way.
    for (const ResizeCase c : {ResizeCase{"narrower", {1100, 600}}, ResizeCase{"wider", {1700, 600}}}) {
        SCOPED_TRACE(c.name);
        place(screenNamed("main"), {100, 100});
        toggleAssistant();
        // Read after opening, which may itself have moved the window; from here on the place must
        // not change.
        const QPoint at = main.pos();
        main.resize(c.size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main.size() == c.size; }, 5000));
        toggleAssistant();
        // Exactly the size given: the width taken on opening must not be subtracted from it, nor
        // the earlier size brought back.
        EXPECT_EQ(main.size(), c.size);
        EXPECT_EQ(main.pos(), at);
    }
}

struct DialogCase {
    const char* menu;
    const char* item;
    // Kept as a meta-object so that one loop can look for dialogs of different classes by the type
    // in its table.
    const QMetaObject* window; // the modal window the item opens over the main window
};

TEST_F(MainWindowTest, SettingsAndAboutOpenTheirWindowsOverTheMainWindow)
{
    MainWindow& main = open();
    for (const DialogCase& c : {DialogCase{"File", "Settings...", &desktop::SettingsWindow::staticMetaObject},
                                DialogCase{"Help", "About Quarlend SQL Vellamont",
                                           &desktop::AboutWindow::staticMetaObject}}) {
        SCOPED_TRACE(c.item);
        clickMenuItem(QString::fromLatin1(c.menu), QString::fromLatin1(c.item));
        QDialog* opened = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QDialog* dialog : main.findChildren<QDialog*>()) {
                    // inherits() also accepts a class derived from the expected one. Hidden
                    // dialogs are passed over.
                    if (dialog->isVisible() && dialog->metaObject()->inherits(c.window))
                        opened = dialog;
                }
                return opened != nullptr;
            },
            5000));
        EXPECT_EQ(opened->parentWidget(), &main);
        EXPECT_TRUE(opened->isModal());
        // Turns null when the dialog is deleted, which is what the wait below looks for; hiding it
        // would not be enough.
        QPointer<QDialog> closed = opened;
        opened->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, 5000)) << "the window goes once it is closed";
    }
}

TEST_F(MainWindowTest, ExitInTheFileMenuClosesTheIdleWindow)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    // Connected before the click, so that it catches the signal sent while the window closes.
    QSignalSpy closing(&main, &MainWindow::closing);

    clickMenuItem(u"File"_qs, u"Exit"_qs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.isVisible(); }, 5000));
    ASSERT_EQ(closing.size(), 1);
    EXPECT_EQ(closing.first().first().toBool(), false);
    // The window was idle, so no text about a refused close may have been left behind.
    EXPECT_EQ(vm->message(), std::nullopt);
}

} // namespace
} // namespace quarlend::app

namespace quarlend::app {
namespace {

struct ThemeStep {
    const char* name; // as the settings dialog offers it
    desktop::Theme theme;
};

// Picks the theme in the settings dialog opened from the File menu and saves, as a person does.
class ThemeSwitchTest : public MainWindowTest {
protected:
    // Ties the application's theme to the stored settings, so that saving the dialog is enough to
    // change it. The members are ready by the time this body runs.
    ThemeSwitchTest() { desktop::ThemeSwitcher::follow(*qApp, settings, desktopScheme); }
    // The style belongs to the whole application and outlives the test, so it goes back to light
    // for the tests that follow.
    ~ThemeSwitchTest() override { desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light); }

    // Goes through the menu, the dialog's box and its Save button, and returns once the dialog has
    // closed. Callers check for themselves that the theme took effect.
    void pickTheme(const QString& name)
    {
        clickMenuItem(u"File"_qs, u"Settings..."_qs);
        desktop::SettingsWindow* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (dialog = window->findChild<desktop::SettingsWindow*>()) && dialog->isVisible(); }, 5000));
        auto* box = dialog->findChild<QComboBox*>(u"ThemeBox"_qs);
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box, Qt::LeftButton);
        QAbstractItemView* popup = box->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 5000));
        // Typing a name in the open list goes to it.
        QTest::keyClicks(popup, name);
        QTest::keyClick(popup, Qt::Key_Return);
        // Stops here if the typed name found no entry, before a wrong theme is saved.
        ASSERT_EQ(box->currentText(), name);
        // Saving may delete the dialog, so the wait below needs a pointer that turns null with it.
        QPointer<desktop::SettingsWindow> open = dialog;
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"SaveButton"_qs), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }, 5000));
    }

    // The colour at a point of the named widget, read from a picture of the whole window. The
    // point is mapped to window coordinates, which match the picture's pixels at a scale of 1. The
    // text has the form QColor::name() gives, so it compares with a theme colour; it is empty if
    // the widget is missing.
    QString shown(const QImage& image, const char* name, QPoint at) const
    {
        QWidget* widget = child(name);
        return widget ? image.pixelColor(widget->mapTo(window.get(), at)).name() : QString();
    }

    // Uses a connection name under which nothing is connected, so the colour scheme of the desktop
    // the tests run on does not enter into them.
    desktop::SystemColorScheme desktopScheme{QDBusConnection(u"none"_qs)};
};

// The cards' background, and the text on them, take the theme at once, there and back again.
TEST_F(ThemeSwitchTest, ThemePickedInSettingsRecoloursTheCardsAtOnce)
{
    storeLists();
    MainWindow& main = open();
    showSales();
    // Dark first and then light, so that both directions are seen on the same open window.
    for (const ThemeStep& step : {ThemeStep{"Dark", desktop::Theme::Dark}, ThemeStep{"Light", desktop::Theme::Light}}) {
        SCOPED_TRACE(step.name);
        pickTheme(QString::fromLatin1(step.name));
        // Settles that the theme itself has changed, so that a wrong pixel below points to a card
        // that did not follow.
        ASSERT_EQ(desktop::QuarlendStyles::current(), step.theme);
        // Lets the widgets handle the changes of style and palette still in the queue before the
        // picture is taken.
        QCoreApplication::processEvents();
        const QImage image = main.grab().toImage();
        const QString chrome =
            desktop::QuarlendStyles::colour(desktop::ColourKey::SystemControlBackgroundChromeMediumLowBrush, step.theme)
                .name();
        const QString text = desktop::QuarlendStyles::colour(desktop::ColourKey::SystemBaseHighColor, step.theme).name();
        for (const char* card : {"ListBox", "ScriptBox"}) {
            QWidget* box = child(card);
            ASSERT_NE(box, nullptr) << card;
            // The right padding, beside the card's texts.
            EXPECT_EQ(shown(image, card, {box->width() - 4, box->height() / 2}), chrome) << card;
        }
        // Read from the palette and not from the picture, because the smoothed edges of letters
        // mix the text's colour with the background.
        for (const char* name : {"ListTitle", "ScriptName"})
            EXPECT_EQ(child(name)->palette().color(child(name)->foregroundRole()).name(), text) << name;
    }
}

} // namespace
} // namespace quarlend::app
