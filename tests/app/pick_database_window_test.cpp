/*
 * Tries the picker's real window with mouse and keyboard: its size and place, what shows when, and
 * how it closes. Each window test sets up the model, calls open(), and then works on widgets found
 * by their object names while it watches the model and the fake SQL service. open() starts a
 * coroutine that waits in showAsync() until the window closes and then sets the shared closed
 * flag, which tests and TearDown() wait for. The geometry rules are checked first, as plain
 * functions without a window.
 */
#include "app/views/pick_database_window.h"

#include "app/viewmodels/pick_database_view_model.h"
#include "desktop/styles/quarlend_styles.h"

#include "../common/qt_print.h"
#include "picker_services.h"
#include "../desktop/window_input.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace quarlend::app {
namespace {

using testing::PickerServices;

TEST(PickDatabaseWindowGeometry, ShiftsByHalfTheGrowthRoundedToEven)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The shift is growth times scaling, halved, with halves going to the even number: 3 gives 1.5
    // and so 2, 5 gives 2.5 and so 2, and 5 at 1.5 gives 3.75 and so 4. NaN in either argument
    // gives 0. Results beyond an int stop at its limits; 4294967294 halves to exactly INT_MAX.
    const struct {
        double growth;
        double scaling;
        int shift;
    } cases[] = {
        {1, 1, 0},   {3, 1, 2},           {5, 1, 2},          {2, 1, 1},           {-3, 1, -2},
        {-1, 1, 0},  {0, 1, 0},           {3, 2, 3},          {5, 1.5, 4},         {1, 1.25, 1},
        {nan, 1, 0}, {100, nan, 0},       {1e12, 1, INT_MAX}, {-1e12, 1, INT_MIN}, {infinity, 1, INT_MAX},
        {-infinity, 1, INT_MIN}, {4294967294.0, 1, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PickDatabaseWindow::centringShift(c.growth, c.scaling), c.shift)
            << c.growth << " at " << c.scaling;
}

TEST(PickDatabaseWindowGeometry, NeverMovesAboveTheWorkingArea)
{
    // The new top is top minus shift, but not above the working area: 30 - 50 = -20 becomes 0 or
    // 24, and stays -20 when no area is known. Near the limits of int the plain subtraction would
    // overflow, which C++ leaves undefined, so the result has to stop at INT_MIN or INT_MAX.
    const struct {
        int top;
        int shift;
        std::optional<int> workAreaTop;
        int newTop;
    } cases[] = {
        {200, 50, 0, 150},
        {200, -50, 0, 250},
        {30, 50, 0, 0},
        {30, 50, 24, 24},
        {30, 50, std::nullopt, -20},
        {INT_MIN + 5, 10, std::nullopt, INT_MIN},
        {INT_MAX - 5, -10, std::nullopt, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PickDatabaseWindow::shiftedTop(c.top, c.shift, c.workAreaTop), c.newTop) << c.top << " " << c.shift;
}

TEST(PickDatabaseWindowGeometry, IsAsWideAsSetAndNoHigherThanTheLimit)
{
    // The width is fixed and the height follows the content up to 680, so 680 is still taken as it
    // is and 681 is the first to be cut.
    const struct {
        int content;
        QSize size;
    } cases[] = {{300, {640, 300}}, {680, {640, 680}}, {681, {640, 680}}, {5000, {640, 680}}};
    for (const auto& c : cases)
        EXPECT_EQ(PickDatabaseWindow::sizeFor(c.content), c.size) << c.content;
}

// Shows the window and marks when the showing has ended; the mark outlives a test that failed before.
QCoro::Task<> showAndMark(PickDatabaseViewModel& model, QWidget* owner, std::shared_ptr<bool> closed)
{
    // Resumes once the window has closed. The model is held by reference, so it must not be
    // replaced or destroyed before the flag is set; the flag itself is a shared pointer copied
    // into the coroutine.
    co_await PickDatabaseWindow::showAsync(model, owner);
    *closed = true;
}

// Renaming a widget in the window, or changing its type, makes this return null and fails the test
// with the name it looked for.
template <typename Widget>
Widget* child(QWidget* window, const char* name)
{
    auto* found = window->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The picker opened over a main window as the window service opens it.
class PickDatabaseWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sizes depend on the style, so it is applied before a window is shown.
        desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light);
        owner.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }

    void TearDown() override
    {
        // The order matters. Calls still at a gate are let go first, then windows left open are
        // closed, and then the showing is waited for. GoogleTest runs this after a failed ASSERT
        // too, so it cannot count on the test having tidied up.
        fixture.sql->listGate.release();
        fixture.sql->testGate.release();
        for (PickDatabaseWindow* window : owner.findChildren<PickDatabaseWindow*>())
            window->reject();
        // The waits are bounded and their results dropped, so a window that does not close delays
        // the teardown but does not hang it.
        static_cast<void>(QTest::qWaitFor([this] { return !model || *closed; }, 10000));
        // The listing and the pick end before the services go.
        if (model) {
            static_cast<void>(QTest::qWaitFor(
                [this] { return !model->listCommand()->isRunning() && !model->pickCommand()->isRunning(); }, 10000));
        }
    }

    // Opens the picker; the window once it is shown.
    PickDatabaseWindow* open()
    {
        // A QCoro task runs at once up to its first suspension, so the window exists when this
        // call returns and can be looked up among the owner's children. The task is stored so that
        // it lives as long as the showing.
        running = showAndMark(*model, &owner, closed);
        auto* window = owner.findChild<PickDatabaseWindow*>();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        // May be null after a failed lookup, which is why callers assert on it before they go on.
        return window;
    }

    // Handles events until the window has changed its height and its layout has settled.
    static bool waitForHeightOtherThan(QWidget* window, int height)
    {
        // The old height has to be read before the action that changes it, or the change may be
        // over and the wait runs into its limit of five seconds.
        return QTest::qWaitFor([&] { return window->height() != height; }, 5000);
    }

    // Members are destroyed from the last to the first: task, flag, model, owner and then the
    // services. So the services are still there when the model built on them goes.
    PickerServices fixture;
    QWidget owner;
    std::unique_ptr<PickDatabaseViewModel> model =
        std::make_unique<PickDatabaseViewModel>(fixture.services, u"Add databases to Shops"_qs);
    // Shared with the coroutine, which holds its own reference. A test that opens the window again
    // must set it back to false first.
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
    QCoro::Task<> running;
};

TEST_F(PickDatabaseWindowTest, GrowingMovesItUpByHalfAndShrinkingMovesItBack)
{
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), u"Add databases to Shops"_qs);
    EXPECT_EQ(window->width(), 640);
    // Height and top are read on the Azure source, which takes less room than the by-name source
    // chosen next.
    const int height = window->height();
    const int top = window->y();

    QTest::mouseClick(child<QRadioButton>(window, "NamedSource"), Qt::LeftButton);
    ASSERT_TRUE(waitForHeightOtherThan(window, height));
    EXPECT_FALSE(model->isAzure());
    const int growth = window->height() - height;
    EXPECT_GT(growth, 0);
    // Uses the function checked in the table above, so this line proves that the window applies
    // the shift, not how the shift is rounded. At scaling 1, a growth of 5 would move it up by 2.
    EXPECT_EQ(window->y(), top - PickDatabaseWindow::centringShift(growth, window->devicePixelRatioF()));

    QTest::mouseClick(child<QRadioButton>(window, "AzureSource"), Qt::LeftButton);
    ASSERT_TRUE(waitForHeightOtherThan(window, height + growth));
    EXPECT_EQ(window->height(), height);
    // Shrinking is a negative growth, and rounding to even treats both signs alike: up 2 for 3,
    // down 2 for -3. That is why switching back and forth does not let the window creep.
    EXPECT_EQ(window->y(), top);
}

TEST_F(PickDatabaseWindowTest, GrowingAtTheTopStaysInTheWorkingArea)
{
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    const QRect area = window->screen()->availableGeometry();
    // Leaves 10 pixels above the window. Any growth whose shift is larger than that would put it
    // above the working area, where the limit has to step in.
    window->move(window->x(), area.top() + 10);
    // The window system may carry out a move later, so the test waits for the position before it
    // takes this as the starting point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->y() == area.top() + 10; }, 5000));
    const int height = window->height();

    // Set on the model and not by a click, which shows that the window follows the model whoever
    // changes it.
    model->setIsAzure(false);
    ASSERT_TRUE(waitForHeightOtherThan(window, height));

    EXPECT_EQ(window->y(), area.top());
}

TEST_F(PickDatabaseWindowTest, EscapeCancelAndTheTitleBarCloseItAndStopTheListing)
{
    const struct {
        const char* how;
        std::function<void(PickDatabaseWindow*)> close;
    } cases[] = {
        {"Escape", [](PickDatabaseWindow* window) {
             // A real Escape goes to the widget with the focus and has to find its way up to the
             // window. The window gets it directly only when nothing has the focus.
             QWidget* focus = QApplication::focusWidget();
             QTest::keyClick(focus ? focus : window, Qt::Key_Escape);
         }},
        {"Cancel", [](PickDatabaseWindow* window) {
             QTest::mouseClick(child<QPushButton>(window, "CancelButton"), Qt::LeftButton);
         }},
        {"title bar", [](PickDatabaseWindow* window) { window->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // A new model for each round. The old one is destroyed here, which is allowed because the
        // round before waited for both its window and its listing to end.
        model = std::make_unique<PickDatabaseViewModel>(fixture.services, u"t"_qs);
        model->setIsAzure(false);
        model->setServerName(u"sql01"_qs);
        *closed = false;
        fixture.sql->listGate.hold();
        PickDatabaseWindow* window = open();
        ASSERT_NE(window, nullptr);
        QTest::mouseClick(child<QPushButton>(window, "ListButton"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->listGate.waiting() == 1; }, 10000));
        // While a listing runs neither button can be pressed: List because its command is running,
        // Add because the model is busy.
        EXPECT_FALSE(child<QPushButton>(window, "ListButton")->isEnabled());
        EXPECT_FALSE(child<QPushButton>(window, "AddButton")->isEnabled());

        c.close(window);

        ASSERT_TRUE(QTest::qWaitFor([this] { return *closed; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model->listCommand()->isRunning(); }, 10000));
        // Nothing in the loop releases the gate, so an empty gate means that closing the window
        // cancelled the listing.
        EXPECT_EQ(fixture.sql->listGate.waiting(), 0);
        EXPECT_TRUE(model->picked().isEmpty());
        EXPECT_FALSE(model->isBusy());
        // The closed window must be gone from the owner, as open() looks its window up there and
        // could otherwise find the old one in the next round.
        EXPECT_EQ(owner.findChild<PickDatabaseWindow*>(), nullptr);
    }
}

TEST_F(PickDatabaseWindowTest, ClosingWhileTheOneDatabaseIsTestedPicksNothing)
{
    // Filled in before the window opens, so Add has exactly one database to pick and goes straight
    // to testing it.
    model->setIsAzure(false);
    model->setServerName(u"sql01"_qs);
    model->setDatabaseName(u"sales"_qs);
    fixture.sql->testGate.hold();
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(child<QPushButton>(window, "AddButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->testGate.waiting() == 1; }, 10000));

    QTest::keyClick(window, Qt::Key_Escape);

    // Two things have to end: the showing, because the window closed, and the pick, because
    // closing cancelled its test.
    ASSERT_TRUE(QTest::qWaitFor([this] { return *closed && !model->pickCommand()->isRunning(); }, 10000));
    EXPECT_TRUE(model->picked().isEmpty());
    EXPECT_FALSE(model->isDone());
    EXPECT_EQ(model->error(), std::nullopt);
    // A cancelled test must not bring up the question whether to use the database anyway, least of
    // all after the picker has gone.
    EXPECT_TRUE(fixture.dialogs.questions.isEmpty());
}

TEST_F(PickDatabaseWindowTest, AListingShowsItIsBusyUntilTheServerAnswers)
{
    fixture.sql->databases = {u"hr"_qs};
    model->setIsAzure(false);
    model->setServerName(u"sql01"_qs);
    // Without the gate the fake could answer at once and the busy note would be gone before the
    // test looked.
    fixture.sql->listGate.hold();
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    QWidget* busy = child<QWidget>(window, "BusyNote");
    EXPECT_FALSE(busy->isVisible());

    QTest::mouseClick(child<QPushButton>(window, "ListButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->listGate.waiting() == 1; }, 10000));
    EXPECT_TRUE(busy->isVisible());
    // Pressed a second time during the listing. The button is disabled then, so the record of
    // listings must still show one call at the end.
    QTest::mouseClick(child<QPushButton>(window, "ListButton"), Qt::LeftButton);

    fixture.sql->listGate.release();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->listCommand()->isRunning(); }, 10000));
    EXPECT_FALSE(busy->isVisible());
    EXPECT_EQ(fixture.sql->listedTargets().size(), 1u) << "the press during the listing listed nothing more";
}

TEST_F(PickDatabaseWindowTest, AListingShowsItsRowsWhichAClickTicks)
{
    fixture.sql->databases = {u"hr"_qs, u"sales"_qs};
    model->setIsAzure(false);
    model->setServerName(u"sql01"_qs);
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    auto* tickAll = child<QPushButton>(window, "TickAllButton");
    EXPECT_FALSE(tickAll->isVisible());
    // Read before the listing, because the rows that arrive make the window taller.
    const int height = window->height();

    QTest::mouseClick(child<QPushButton>(window, "ListButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->listCommand()->isRunning(); }, 10000));
    // The model is finished before the window has been laid out again, so the end of the command
    // alone is too early for looking at positions.
    ASSERT_TRUE(waitForHeightOtherThan(window, height));

    auto* list = child<QListView>(window, "ChoiceList");
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), u"sales"_qs);
    EXPECT_TRUE(tickAll->isVisible());
    EXPECT_EQ(child<QLabel>(window, "StatusText")->text(), u"Found 2. Tick the ones to add."_qs);
    // Both rows are in sight.
    EXPECT_GE(list->height(), list->visualRect(list->model()->index(1, 0)).bottom());

    // An item view takes its mouse events on the viewport, and visualRect() gives positions in the
    // viewport's coordinates. A click sent to the list itself would be off.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_FALSE(model->choices()->at(0)->isTicked());
    EXPECT_TRUE(model->choices()->at(1)->isTicked());
    // One row of two is ticked at this point, so the button completes the ticks and does not clear
    // them.
    QTest::mouseClick(tickAll, Qt::LeftButton);
    EXPECT_TRUE(model->choices()->at(0)->isTicked());
}

TEST_F(PickDatabaseWindowTest, TheSqlLoginRowShowsWithItsPasswordAsBullets)
{
    model->setIsAzure(false);
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    auto* password = child<QLineEdit>(window, "PasswordBox");
    // Windows is the sign-in to begin with, so the row for the SQL login is still hidden.
    EXPECT_FALSE(password->isVisible());

    QTest::mouseClick(child<QRadioButton>(window, "SqlLoginChoice"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->isVisible(); }, 5000));
    EXPECT_TRUE(model->useSqlLogin());
    EXPECT_FALSE(model->useWindows());
    EXPECT_TRUE(child<QCheckBox>(window, "RememberBox")->isVisible());
    // The space in the middle is typed on purpose: the model must get all four characters as they
    // are.
    QTest::keyClicks(password, u"s3 t"_qs);

    EXPECT_EQ(model->password(), u"s3 t"_qs);
    // displayText() is what the box draws, here one bullet for each of the four characters, while
    // the model holds the real text.
    EXPECT_EQ(password->displayText(), QString(4, QChar(0x2022)));
}

TEST_F(PickDatabaseWindowTest, EnterInThePasswordBoxListsTheDatabases)
{
    fixture.sql->databases = {u"hr"_qs, u"sales"_qs};
    model->setIsAzure(false);
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    QTest::keyClicks(child<QLineEdit>(window, "ServerBox"), u"sql01"_qs);
    QTest::mouseClick(child<QRadioButton>(window, "SqlLoginChoice"), Qt::LeftButton);
    auto* password = child<QLineEdit>(window, "PasswordBox");
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->isVisible(); }, 5000));
    QTest::keyClicks(child<QLineEdit>(window, "UserNameBox"), u"ops"_qs);
    QTest::keyClicks(password, u"s3cret!"_qs);

    // In a dialog Return usually presses the default button. Here it must start the listing with
    // what has been typed and leave the window open.
    QTest::keyClick(password, Qt::Key_Return);

    ASSERT_TRUE(QTest::qWaitFor([this] { return model->choices()->count() == 2; }, 10000));
    EXPECT_TRUE(window->isVisible());
    // The password stays in the box after the listing, so the person can go on to add a database
    // without typing it again.
    EXPECT_EQ(model->password(), u"s3cret!"_qs);
}

// Alt and a letter reach each field and button, in both modes; the fields without a label to show it have theirs
// too. Radio buttons go last, as they change what shows.
TEST_F(PickDatabaseWindowTest, EachFieldAndButtonHasAnAccessKeyOfItsOwn)
{
    fixture.sql->databases = {u"hr"_qs, u"sales"_qs};
    model->setIsAzure(false);
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    // Shortcuts reach only the active window, so the picker has to be active before keys are sent.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClicks(child<QLineEdit>(window, "ServerBox"), u"sql01"_qs);
    // The steps up to the waits bring up as much as the by-name source can show at once: the row
    // for the SQL login, the listed rows and the button that ticks them.
    QTest::mouseClick(child<QRadioButton>(window, "SqlLoginChoice"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QLineEdit>(window, "PasswordBox")->isVisible(); }, 5000));
    QTest::keyClicks(child<QLineEdit>(window, "UserNameBox"), u"ops"_qs);
    QTest::keyClicks(child<QLineEdit>(window, "PasswordBox"), u"s3cret!"_qs);
    QTest::mouseClick(child<QPushButton>(window, "ListButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return model->choices()->count() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QPushButton>(window, "TickAllButton")->isVisible(); }, 5000));

    const QMap<QKeySequence, QWidget*> keys = desktop::testing::accessKeys(window);
    // A map holds one widget for each key, so two widgets with the same letter could not both be
    // counted among the 15.
    EXPECT_EQ(keys.size(), 15);
    // The first pass covers boxes and lists, the second the radio buttons. Push buttons are
    // skipped in both, since pressing them would list, pick or close; their keys are only counted.
    for (const bool radios : {false, true}) {
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (qobject_cast<QPushButton*>(it.value()) || bool(qobject_cast<QRadioButton*>(it.value())) != radios)
                continue;
            desktop::testing::expectAccessKeyReaches(window, it.key(), it.value());
        }
    }
    // The map is walked in the order of its keys, so among the radio buttons Alt+Z comes last and
    // leaves the picker on the Azure source.
    ASSERT_TRUE(QTest::qWaitFor([this] { return model->isAzure(); }, 5000)) << "Alt+Z went last";
    EXPECT_GE(desktop::testing::accessKeys(window).size(), 4);
}

TEST_F(PickDatabaseWindowTest, TheListButtonIsAsWideAsItsText)
{
    model->setIsAzure(false);
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    auto* list = child<QPushButton>(window, "ListButton");

    // Equal to the size hint, so the layout gives the button its natural width and does not
    // stretch it across the row.
    EXPECT_EQ(list->width(), list->sizeHint().width());
}

TEST_F(PickDatabaseWindowTest, ContentThatFitsShowsNoScrollBar)
{
    model->setIsAzure(true);
    // Rows go straight into the model before the window opens, with a long detail line each, so no
    // listing is needed to get a realistic content.
    for (const char* database : {"orders", "stock", "billing"})
        model->choices()->append(sql::SqlTarget{u"sql-eu.database.windows.net"_qs, QString::fromLatin1(database),
                                                sql::SqlSignIn::Entra, false, std::nullopt},
                                 u"sql-eu.database.windows.net, Production, rg-shop-eu, GP_S_Gen5_2"_qs);
    model->setStatus(u"Found 3. Tick the ones to add."_qs);
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    QTest::qWait(100); // the height follows the content a layout pass later

    // Below the limit the window can be as high as its content, so a scroll bar here would mean
    // that the height was worked out too small.
    EXPECT_LT(window->height(), PickDatabaseWindow::maximumHeight);
    EXPECT_FALSE(child<QScrollArea>(window, "ContentScroll")->verticalScrollBar()->isVisible());
}

TEST_F(PickDatabaseWindowTest, ManyRowsScrollWithinTheLimits)
{
    // Far more rows than the list may show at once, so the list has to scroll inside its own
    // limit.
    for (int n = 0; n < 60; ++n)
        fixture.sql->databases.append(u"database_"_qs + QString::number(n));
    model->setIsAzure(false);
    model->setServerName(u"sql01"_qs);
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);

    QTest::mouseClick(child<QPushButton>(window, "ListButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->listCommand()->isRunning(); }, 10000));
    // Set after the listing has ended, as the listing writes the error too. The 16 characters
    // repeated 40 times make 640, which wrap over many lines and add to the height of the list.
    model->setError(QString(u"A long problem. "_qs).repeated(40));
    // The result is dropped because this only gives the layout time. The checks that follow ask
    // for no more than the limits, so a window that ends lower passes as well.
    static_cast<void>(QTest::qWaitFor([&] { return window->height() == PickDatabaseWindow::maximumHeight; }, 5000));

    EXPECT_LE(child<QListView>(window, "ChoiceList")->height(), PickDatabaseWindow::maximumListHeight);
    EXPECT_LE(window->height(), PickDatabaseWindow::maximumHeight);
}

TEST_F(PickDatabaseWindowTest, ASuccessfulPickClosesItAndAFailedOneShowsWhy)
{
    model->setIsAzure(false);
    model->setServerName(u"sql01"_qs);
    // In force from the start, but the first press has nothing to pick and so does not get as far
    // as a test.
    fixture.sql->testFailure = std::make_exception_ptr(platform::Error(u"The server did not answer."_qs));
    PickDatabaseWindow* window = open();
    ASSERT_NE(window, nullptr);
    auto* add = child<QPushButton>(window, "AddButton");

    QTest::mouseClick(add, Qt::LeftButton);
    // Read without waiting: a pick with nothing ticked or typed ends before it has anything to
    // wait for, so the message is there when the click returns.
    EXPECT_EQ(child<QLabel>(window, "ErrorText")->text(), u"Tick the databases to add, or type one's name."_qs);
    EXPECT_TRUE(child<QLabel>(window, "ErrorText")->isVisible());
    // What was said of one source goes when the person turns to the other, and back.
    QTest::mouseClick(child<QAbstractButton>(window, "AzureSource"), Qt::LeftButton);
    EXPECT_FALSE(child<QLabel>(window, "ErrorText")->isVisible());
    QTest::mouseClick(child<QAbstractButton>(window, "NamedSource"), Qt::LeftButton);
    EXPECT_FALSE(child<QLabel>(window, "ErrorText")->isVisible());

    QTest::keyClicks(child<QLineEdit>(window, "DatabaseBox"), u"sales"_qs);
    // Keeps the test running long enough to see which buttons it disables.
    fixture.sql->testGate.hold();
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->testGate.waiting() == 1; }, 10000));
    EXPECT_FALSE(add->isEnabled());
    // A running test blocks another pick but not a listing, so the two can overlap, as the view
    // model's tests do on purpose.
    EXPECT_TRUE(child<QPushButton>(window, "ListButton")->isEnabled());
    fixture.sql->testGate.release();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->pickCommand()->isRunning(); }, 10000));
    // The question whether to use the database anyway was declined, so the failure is shown and
    // the window stays open for another try.
    EXPECT_EQ(child<QLabel>(window, "ErrorText")->text(), u"The server did not answer."_qs);
    EXPECT_FALSE(*closed);

    // The same failure comes again, but this time the question is accepted. The one database is
    // picked, and the window closes by itself.
    fixture.dialogs.answer = true;
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return *closed; }, 10000));
    EXPECT_EQ(model->picked().size(), 1);
}

} // namespace
} // namespace quarlend::app
