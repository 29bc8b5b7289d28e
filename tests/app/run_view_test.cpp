/*
 * Drives a run view with mouse clicks, keys and wheel turns while a TDS test server answers its
 * scripts, then checks what the widgets show, what the view model holds and what the lists file
 * keeps. The usual path is show(), which saves a list, builds the view model and puts a view over
 * it, then pressRun(), which waits for the run's results. Widgets are looked up by object name.
 * Answers come from the batch handler set in SetUp, so the row counts and line numbers expected by
 * many tests rest on the sample script and that handler together. The secret store, dialogs and
 * windows are fakes that a test can steer before it acts.
 */
#include "app/views/run_view.h"

#include "../common/qt_print.h"
#include "../core/scoped_env.h"
#include "../desktop/recording_launcher.h"
#include "../desktop/wait_until.h"
#include "../sql/fake_secret_store.h"
#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "app/services/vellamont_windows.h"
#include "app/viewmodels/message_view_model.h"
#include "app/viewmodels/result_database_view_model.h"
#include "app/viewmodels/result_table_models.h"
#include "app/viewmodels/run_view_model.h"
#include "app/views/number_box.h"
#include "app/views/result_views.h"
#include "app/views/run_view_look.h"
#include "app/views/script_view.h"
#include "core/quarlend_paths.h"
#include "desktop/status/busy_note.h"
#include "desktop/styles/quarlend_styles.h"
#include "fake_windows.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quarlend::app {
namespace {

using desktop::testing::waitUntil;
using quarlend::testing::BatchContext;
using quarlend::testing::Reply;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;
using sql::SqlSignIn;
using sql::SqlTarget;
namespace tsql = quarlend::testing::sql;

// The login must match what target() signs in with and the password SetUp stores, or the runs
// would be refused. The fixture's list names db01 and db02 but not master.
TdsTestServerOptions serverOptions()
{
    TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"db01"_qs, u"db02"_qs};
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
    return options;
}

// The script of most tests: a first batch of two lines that every database runs, and a second one that db01
// answers with a grid holding a NULL and db02 with an error on the script's line 4.
const QString script = u"-- who is here\nselect db_name() as name\nGO\nselect * from t\n"_qs;

class RunViewTest : public ::testing::Test {
protected:
    // The port is known once the server member exists, so the name is put together at each call.
    // Passwords are stored under this same text, so both sides have to build it here.
    QString serverName() const { return TdsTestServer::host() + u',' + QString::number(server.port()); }

    SqlTarget target(const QString& database) const
    {
        return SqlTarget{serverName(), database, SqlSignIn::SqlLogin, true, u"ops"_qs};
    }

    // Writes to the same s.sql each time and truncates it, so a second call replaces the script of
    // the first. Texts such as "Run s.sql on 2 databases?" depend on this file name.
    QString writeScript(const QString& text) const
    {
        const QString path = dir.filePath(u"s.sql"_qs);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(text.toUtf8());
        return path;
    }

    // The view over the list's run view model once its script has been read, shown at a size a person has.
    void show(std::optional<QString> scriptPath)
    {
        const SavedList list =
            SavedList(u"Sales"_qs).withDatabases({target(u"db01"_qs), target(u"db02"_qs)}).withScript(scriptPath);
        // The list is saved before the model is made, so that the file already holds it when a
        // test changes an option and rereads it through savedOptions().
        lists.save(list);
        model = std::make_unique<RunViewModel>(services, list);
        // The script is read in the background, so its lines may come after the constructor
        // returns. Without a script there is nothing to wait for and the condition holds at once.
        ASSERT_TRUE(waitUntil([&] { return !model->scriptLines().isEmpty() || !scriptPath; }));
        view = std::make_unique<RunView>();
        view->setModel(model.get());
        view->resize(1100, 760);
        view->show();
    }

    // Makes the view the active window, where clicks and keys give the focus.
    void activate()
    {
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        // Uses EXPECT and not ASSERT because gtest's fatal checks need a function returning void.
        // A widget that is not found is reported here and comes back as null, so a caller that
        // goes on to use it should check it first.
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    void pressRun()
    {
        QTest::mouseClick(find<QPushButton>(u"RunButton"_qs), Qt::LeftButton);
        // Waits for both signs: not being busy is also true before the run starts, and results are
        // what the tests read next. A run that ends without results would time out here, so the
        // tests of a failed or stopped run click the button themselves.
        ASSERT_TRUE(waitUntil([&] { return !model->isBusy() && !model->results().isEmpty(); }));
    }

    vellamont::RunOptions savedOptions() const
    {
        // A second store reads the file from disk, so the check covers what was really written and
        // not what the fixture's own store holds in memory.
        const ListStore reread(lists.path());
        EXPECT_EQ(reread.lists().size(), 1);
        // The default options stand in for an empty file, so that the failed count above is
        // reported and first() is not called on an empty list.
        return reread.lists().isEmpty() ? vellamont::RunOptions{} : reread.lists().first().options();
    }

    // Declared first because the lists path and the scripts lie in it. Members are destroyed in
    // reverse order, so the folder is removed after the view, the model and the store are gone.
    QTemporaryDir dir;
    TdsTestServer server{serverOptions()};
    std::shared_ptr<sql::testing::FakeSecretStore> store = std::make_shared<sql::testing::FakeSecretStore>();
    sql::SqlPasswords passwords{store};
    ListStore lists{dir.filePath(u"vellamont-desktop.json"_qs)};
    testing::FakeWindows windows;
    testing::FakeDialogs dialogs;
    // Takes the addresses of lists, dialogs, windows and passwords, so it has to stay below them
    // to be destroyed before they are. The factory captures the fixture and hands the same
    // passwords to each SQL service it makes.
    VellamontServices services{VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
            return std::make_shared<sql::SqlService>(std::move(credential), passwords);
        },
        nullptr, nullptr, nullptr, &lists, &dialogs, &windows, &passwords}};
    std::unique_ptr<RunViewModel> model;
    std::unique_ptr<RunView> view; // goes before the model it shows

    // The theme belongs to the whole application and one test switches it to dark. Setting it back
    // here keeps that from reaching tests outside this fixture; SetUp sets it too, for a start
    // that does not depend on what ran before.
    void TearDown() override { desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light); }

    void SetUp() override
    {
        desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light);
        // Stored under the server name and login that target() uses, so a run finds the password
        // without a prompt. A test that wants a refusal overwrites this entry.
        passwords.set(serverName(), u"ops"_qs, u"s3cret!"_qs, false);
        // Tells the batches apart by their text and the database they run in. Trimming matters
        // because a batch keeps the line breaks around it.
        server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
            const QString batch = context.text.trimmed();
            // Matches the end of the text, as the batch of the sample script starts with a comment
            // line. This also lets a test put more comment lines in front of the script and still
            // get this answer.
            if (batch.endsWith(u"select db_name() as name"_qs))
                return Reply().info(5701, u"Changed database context to '"_qs + context.database + u"'."_qs)
                    .resultSet({tsql::nvarchar(u"name"_qs, 128)}, {{context.database}});
            // A batch this handler does not know gets no reply from it. Tests with other
            // statements register their own answer with onBatch.
            if (batch != u"select * from t"_qs)
                return std::nullopt;
            if (context.database == u"db01"_qs) {
                // The first row's note is a database null and the second's is the text NULL, the
                // pair that the test of faded nulls compares. With the name grid of the first
                // batch, db01 ends up with two result sets.
                return Reply().resultSet({tsql::int_(u"id"_qs), tsql::nvarchar(u"note"_qs, 40)},
                                         {{1, nullptr}, {2, u"NULL"_qs}});
            }
            return Reply().error(208, 16, u"Invalid object name 't'."_qs, 1);
        });
    }
};

// Selects what the box holds, as a person does, and types over it; an empty text empties the box.
void typeOver(NumberBox* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    // Typing an empty string would send no keys and leave the old value standing, so the selection
    // is deleted with Backspace instead.
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Backspace);
    else
        QTest::keyClicks(box, text);
}

// Each case starts from 60 seconds and 2 at a time, types into one box and then compares three
// places: the text of the box, the value in the model and the option in the file. The expected
// values thus never lean on the case before.
TEST_F(RunViewTest, TheNumberBoxesTakeWhatIsTypedAndAnEmptyBoxStaysEmpty)
{
    struct Case {
        const char* box;
        QString typed;
        std::optional<Qt::Key> then; // a key pressed after typing
        QString shown;
        // No value stands for an empty box. The file still gets a number then, the one the box
        // shows as its placeholder: 0 for the timeout and 4 for the other.
        std::optional<double> value;
        int saved; // the option in the lists file
    };
    // Letters are dropped as they are typed, so 4x5 becomes 45. Return brings a number into range:
    // 90000 becomes 86400, 40 becomes 32 and 0 becomes 1. Up in an empty box steps from the
    // placeholder's number, so the timeout goes from 0 to 30 and the other from 4 to 5.
    const QList<Case> cases = {
        {"TimeoutSeconds", u"45"_qs, {}, u"45"_qs, 45, 45},
        {"TimeoutSeconds", {}, {}, {}, std::nullopt, 0},
        {"TimeoutSeconds", u"4x5"_qs, {}, u"45"_qs, 45, 45},
        {"TimeoutSeconds", u"90000"_qs, Qt::Key_Return, u"86400"_qs, 86400, 86400},
        {"TimeoutSeconds", {}, Qt::Key_Up, u"30"_qs, 30, 30},
        {"AtATime", u"8"_qs, {}, u"8"_qs, 8, 8},
        {"AtATime", {}, {}, {}, std::nullopt, 4},
        {"AtATime", u"40"_qs, Qt::Key_Return, u"32"_qs, 32, 32},
        {"AtATime", u"0"_qs, Qt::Key_Return, u"1"_qs, 1, 1},
        {"AtATime", {}, Qt::Key_Up, u"5"_qs, 5, 5},
    };
    show(std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " typed '" + c.typed.toStdString() + "'");
        const bool atATime = QLatin1String(c.box) == u"AtATime";
        auto* box = find<NumberBox>(QString::fromLatin1(c.box));
        ASSERT_NE(box, nullptr);
        // Setting both through the model also puts text back into a box that the case before left
        // empty, so there is something to select and type over.
        model->setTimeoutSeconds(60);
        model->setAtATime(2);
        typeOver(box, c.typed);
        if (c.then)
            QTest::keyClick(box, *c.then);

        EXPECT_EQ(box->text(), c.shown);
        EXPECT_EQ(atATime ? model->atATime() : model->timeoutSeconds(), c.value);
        const vellamont::RunOptions saved = savedOptions();
        // The option that was not typed into must still have the value set above, which shows that
        // a change in one box does not disturb the other in the file.
        EXPECT_EQ(saved.timeoutSeconds, atATime ? 60 : c.saved);
        EXPECT_EQ(saved.atATime, atATime ? c.saved : 2);
    }
    EXPECT_EQ(find<NumberBox>(u"TimeoutSeconds"_qs)->placeholderText(), u"0"_qs);
    EXPECT_EQ(find<NumberBox>(u"AtATime"_qs)->placeholderText(), u"4"_qs);
}

// Turns the wheel over the box by a number of notches, up when positive. The turn comes as the window system
// brings it, which the box may pass on to what holds it.
void turnWheel(NumberBox* box, int notches)
{
    const QPointF at = QPointF(box->rect().center());
    // One notch is an angle of 120 in Qt's units. The whole turn travels in a single event, so -2
    // notches arrive as one delta of -240 and not as two events.
    QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // An event made in code is not marked as coming from the window system, and Qt treats the two
    // differently when a widget ignores a wheel turn. Without the mark, the case where the box
    // passes the turn on would not be tested as it happens in use.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(box, &wheel);
}

// Clicks the box's step button of that name.
void clickStep(NumberBox* box, const QString& name)
{
    auto* action = box->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name.toStdString();
    // The name belongs to the action, not to the button, so the button is found through its
    // default action. The return after the click matters: reaching the end of the loop means that
    // no button carries the action.
    for (QToolButton* button : box->findChildren<QToolButton*>()) {
        if (button->defaultAction() == action) {
            ASSERT_TRUE(button->isVisible()) << name.toStdString();
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    FAIL() << "no button shows " << name.toStdString();
}

// The cases differ in the gesture alone; each starts from 60 and 2, and the box and the model must
// agree on the result.
TEST_F(RunViewTest, TheWheelAndTheStepButtonsStepTheNumberBoxes)
{
    struct Case {
        const char* box;
        const char* gesture;
        std::function<void(NumberBox*)> act;
        QString shown;
        double value;
    };
    // The wheel turns a box the person has clicked into.
    const auto wheel = [](int notches) {
        // The click near the left edge gives the box the focus first, since a box without it
        // leaves the wheel alone. The notches are captured by value, as the returned function runs
        // long after this call has ended.
        return [notches](NumberBox* box) {
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            turnWheel(box, notches);
        };
    };
    // The timeout moves by 30 a step: 60 goes up to 90, down to 30, or down two notches to 0. The
    // other box moves by 1, and two notches down from 2 would give 0, which its lower bound holds
    // at 1.
    const QList<Case> cases = {
        {"TimeoutSeconds", "wheel up", wheel(1), u"90"_qs, 90},
        {"TimeoutSeconds", "wheel down twice", wheel(-2), u"0"_qs, 0},
        {"TimeoutSeconds", "step up", [](NumberBox* box) { clickStep(box, u"StepUp"_qs); }, u"90"_qs, 90},
        {"TimeoutSeconds", "step down", [](NumberBox* box) { clickStep(box, u"StepDown"_qs); }, u"30"_qs, 30},
        {"AtATime", "wheel up", wheel(1), u"3"_qs, 3},
        {"AtATime", "wheel down twice", wheel(-2), u"1"_qs, 1},
        {"AtATime", "step up", [](NumberBox* box) { clickStep(box, u"StepUp"_qs); }, u"3"_qs, 3},
        {"AtATime", "step down", [](NumberBox* box) { clickStep(box, u"StepDown"_qs); }, u"1"_qs, 1},
    };
    show(std::nullopt);
    activate();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.box) + ", " + c.gesture);
        const bool atATime = QLatin1String(c.box) == u"AtATime";
        auto* box = find<NumberBox>(QString::fromLatin1(c.box));
        ASSERT_NE(box, nullptr);
        model->setTimeoutSeconds(60);
        model->setAtATime(2);

        c.act(box);

        EXPECT_EQ(box->text(), c.shown);
        EXPECT_EQ(atATime ? model->atATime() : model->timeoutSeconds(), c.value);
    }
}

// The wheel passing over a box on its way down the page leaves the value and the focus alone; a box the person is
// in takes it.
TEST_F(RunViewTest, TheWheelOverANumberBoxThePersonIsNotInLeavesItsValue)
{
    show(writeScript(script));
    activate();
    for (const char* name : {"TimeoutSeconds", "AtATime"}) {
        SCOPED_TRACE(name);
        auto* box = find<NumberBox>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr);
        model->setTimeoutSeconds(60);
        model->setAtATime(2);
        const QString shown = box->text();
        // Puts the focus elsewhere, so that the turn that follows reaches a box the person is not
        // in.
        find(u"ScriptLines"_qs)->setFocus();

        turnWheel(box, -1);
        EXPECT_EQ(box->text(), shown);
        // Checks the model as well as the text, in case the value changed without the box showing
        // it. 2 and 60 are the values set at the top of the loop.
        EXPECT_EQ(QLatin1String(name) == u"AtATime" ? model->atATime() : model->timeoutSeconds(),
                  QLatin1String(name) == u"AtATime" ? 2 : 60);
        EXPECT_FALSE(box->hasFocus());

        // The same kind of turn must work once the box has been clicked; otherwise a box that
        // ignored the wheel altogether would pass the first half.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        turnWheel(box, 1);
        EXPECT_NE(box->text(), shown);
    }
    // The second round sets the timeout back to 60, which is why the 90 from the first round is
    // not in the file. The last turn moved the other option from 2 to 3, and that one stays.
    const vellamont::RunOptions saved = savedOptions();
    EXPECT_EQ(saved.timeoutSeconds, 60);
    EXPECT_EQ(saved.atATime, 3);
}

TEST_F(RunViewTest, AValueTheModelHoldsIsShownWholeAndNotWrittenBack)
{
    show(std::nullopt);
    // A fraction cannot be typed into the box but can be held by the model. The box shows it
    // rounded to 3, so pressing Return on the untouched text must not turn the model's 2.5 into 3.
    model->setAtATime(2.5);
    auto* box = find<NumberBox>(u"AtATime"_qs);
    EXPECT_EQ(box->text(), u"3"_qs);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(model->atATime(), 2.5) << "confirming what is shown keeps the model's value";
}

TEST_F(RunViewTest, AListWithoutAScriptOffersToOpenOne)
{
    show(std::nullopt);
    EXPECT_TRUE(find(u"NoScript"_qs)->isVisible());
    EXPECT_FALSE(find(u"ScriptName"_qs)->isVisible());
    EXPECT_TRUE(find(u"NoScriptPane"_qs)->isVisible());
    EXPECT_FALSE(find(u"ScriptLines"_qs)->isVisible());
    EXPECT_TRUE(find(u"ResultsPlaceholder"_qs)->isVisible());
    EXPECT_FALSE(find(u"Results"_qs)->isVisible());
    EXPECT_FALSE(find<QPushButton>(u"RunButton"_qs)->isEnabled());

    // This is the file the fake windows hand over when the button asks for a script. It has to be
    // set before the click.
    windows.script = writeScript(script);
    QTest::mouseClick(find<QPushButton>(u"OpenScriptInPane"_qs), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->scriptLines().isEmpty(); }));
    EXPECT_EQ(find<QLabel>(u"ScriptName"_qs)->text(), u"s.sql"_qs);
    EXPECT_TRUE(find(u"ScriptLines"_qs)->isVisible());
    EXPECT_FALSE(find(u"NoScriptPane"_qs)->isVisible());
    // Compares the whole text including its last line break, because line numbers in messages
    // count on the pane holding the script unchanged.
    EXPECT_EQ(find<QPlainTextEdit>(u"ScriptLines"_qs)->toPlainText(), script);
    EXPECT_TRUE(find<QPushButton>(u"RunButton"_qs)->isEnabled());
}

// The colour the row's state tag is filled with: the most common colour at the right end of the row.
QColor tagColour(DatabaseList* list, int row)
{
    // Positions in the widget are used directly as pixels of the grabbed image, which holds at a
    // device pixel ratio of 1. The row has to be in view, or the strip would read pixels outside
    // the image.
    const QImage image = list->viewport()->grab().toImage();
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    // The strip takes in the tag's letters and perhaps a little of the row around it. Counting the
    // colours and taking the most frequent one finds the fill without knowing the tag's exact size
    // or text.
    std::map<QRgb, int> counts;
    for (int x = rect.right() - 40; x < rect.right() - 8; ++x) {
        for (int y = rect.top() + 3; y < rect.bottom() - 3; ++y)
            ++counts[image.pixel(x, y)];
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return QColor::fromRgb(most->first);
}

TEST_F(RunViewTest, RunShowsEachDatabaseWithItsTagAndTheDetailOfThePickedOne)
{
    show(writeScript(script));
    // Records the widgets at each change of the busy state, as by the time pressRun() returns the
    // state during the run is gone. The connection is made after setModel(), so slots the view
    // connected there have run first and the widgets are already up to date.
    QList<std::pair<bool, bool>> whileBusy; // the Stop button shown, the options enabled
    QObject::connect(model.get(), &RunViewModel::isBusyChanged, view.get(), [&] {
        whileBusy.append({find(u"StopButton"_qs)->isVisible(), find(u"Options"_qs)->isEnabled()});
    });
    EXPECT_FALSE(find(u"StopButton"_qs)->isVisible());
    pressRun();

    // Exactly two changes are expected: at the start Stop is shown and the options are locked, at
    // the end it is the other way round. A flicker of the busy state in between would add entries
    // and fail.
    EXPECT_EQ(whileBusy, (QList<std::pair<bool, bool>>{{true, false}, {false, true}}));
    EXPECT_EQ(find<QLabel>(u"Summary"_qs)->text(), u"Ran on 2 of 2 databases: 1 succeeded, 1 failed."_qs);
    EXPECT_FALSE(find(u"ResultsPlaceholder"_qs)->isVisible());
    auto* list = find<DatabaseList>(u"Databases"_qs);
    ASSERT_EQ(list->model()->rowCount(), 2);
    const desktop::Theme theme = desktop::QuarlendStyles::current();
    EXPECT_EQ(tagColour(list, 0), desktop::QuarlendStyles::colour(desktop::ColourKey::BadgeGreen, theme));
    EXPECT_EQ(tagColour(list, 1), desktop::QuarlendStyles::colour(desktop::ColourKey::BadgeRed, theme));

    struct Shown {
        QString name;
        QString tagClasses;
        QString state;
        int tab;
        QStringList headers;
    };
    // Looks the widgets up again at each call, so it does not depend on the detail widgets
    // surviving a change of the picked database.
    auto shown = [&] {
        auto* tabs = find<QTabWidget>(u"Tabs"_qs);
        return Shown{find<QLabel>(u"DetailName"_qs)->text(),
                     find(u"DetailTag"_qs)->property("class").toStringList().join(u' '),
                     find<QLabel>(u"DetailState"_qs)->text(), tabs->currentIndex(),
                     {tabs->tabText(0), tabs->tabText(1)}};
    };
    Shown failed = shown();
    EXPECT_EQ(failed.name, u"db02"_qs) << "the first database that did not succeed is picked";
    EXPECT_EQ(failed.tagClasses, u"tag failed"_qs);
    EXPECT_EQ(failed.state, u"failed"_qs);
    EXPECT_EQ(failed.tab, 0);
    // db02 answered the first batch with a grid and failed on the second, so it has one result set
    // and its messages tab is in front. db01 answered both and counts two.
    EXPECT_EQ(failed.headers, (QStringList{model->results()[1]->messagesHeader(), u"Results (1)"_qs}));
    EXPECT_EQ(find<QLabel>(u"DetailOutcome"_qs)->text(), model->results()[1]->outcome());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    // The click goes to the list widget and the check to the model, which shows that a pick in the
    // view reaches the model and is not just a highlight.
    EXPECT_EQ(model->selectedResult(), model->results()[0]);
    Shown succeeded = shown();
    EXPECT_EQ(succeeded.name, u"db01"_qs);
    EXPECT_EQ(succeeded.tagClasses, u"tag source"_qs);
    EXPECT_EQ(succeeded.tab, 1) << "a database that succeeded with rows opens on them";
    EXPECT_EQ(succeeded.headers, (QStringList{model->results()[0]->messagesHeader(), u"Results (2)"_qs}));
    EXPECT_EQ(view->findChildren<ResultGrid*>(u"ResultGrid"_qs).size(), 2);

    auto* tabBar = find<QTabWidget>(u"Tabs"_qs)->findChild<QTabBar*>();
    QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(0).center());
    // The tab is kept with the result and not in the tab widget alone. db01 opened on tab 1, so 0
    // here can only come from the click.
    EXPECT_EQ(model->results()[0]->tab(), 0) << "the tab picked is the database's";
}

// A server that holds its answer: the busy line names the database at work until Stop ends the run.
TEST_F(RunViewTest, WhileARunWorksTheBusyLineNamesTheDatabaseAndRunCannotBePressedAgain)
{
    // The delay is far longer than the test needs, so the run is surely still at work while the
    // checks are made. Stop has to end it without waiting for the answer.
    server.onBatch(u"select * from t"_qs, Reply().delay(std::chrono::seconds(30)));
    show(writeScript(script));
    // With one database at a time db02 cannot start while db01 is held. That makes both the count
    // of one held batch and the database named in the busy line certain.
    model->setAtATime(1);
    auto* busy = find<desktop::BusyNote>(u"Busy"_qs);
    auto* run = find<QPushButton>(u"RunButton"_qs);
    // Counts how often the held statement has reached the server; each comparison adds 0 or 1. The
    // first wait uses it to know that the run has got that far, and the last check to know that no
    // second run began.
    const auto held = [&] {
        int count = 0;
        for (const QString& batch : server.batches())
            count += batch.trimmed() == u"select * from t"_qs;
        return count;
    };
    EXPECT_FALSE(busy->isVisible());

    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return held() == 1; }));
    EXPECT_TRUE(busy->isVisible());
    // The busy line takes the newest status on the next frame.
    const auto* note = busy->findChild<QLabel*>(u"Note"_qs);
    EXPECT_TRUE(waitUntil([&] { return note->text() == u"Running db01 on "_qs + serverName(); }))
        << note->text().toStdString();
    // Where the results will be, the same line: not the invitation to run.
    const auto* placeholder = find<QLabel>(u"ResultsPlaceholder"_qs);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_TRUE(waitUntil([&] { return placeholder->text() == note->text(); })) << placeholder->text().toStdString();
    EXPECT_FALSE(run->isEnabled());
    // The button is disabled, so this press must do nothing. The proof comes at the end, when the
    // server has still seen the statement once.
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_TRUE(find(u"StopButton"_qs)->isVisible());

    QTest::mouseClick(find<QPushButton>(u"StopButton"_qs), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }));
    EXPECT_FALSE(busy->isVisible());
    EXPECT_EQ(held(), 1) << "the second press started nothing";
    // A stopped run may leave results on show, in which case the placeholder is hidden and its
    // text does not matter. If it is shown, it must have gone back from the busy line to the
    // invitation.
    if (placeholder->isVisible()) {
        EXPECT_EQ(placeholder->text(), u"Run the script to see what it did on each database."_qs);
    }
}

TEST_F(RunViewTest, AMessageLinkMovesTheScriptToItsLineEveryTimeItIsClicked)
{
    // The failing batch starts far down a long script, out of sight.
    QString text;
    for (int line = 1; line <= 150; ++line)
        text += u"-- line %1\n"_qs.arg(line);
    show(writeScript(text + script));
    pressRun();
    auto* scriptView = find<ScriptView>(u"ScriptLines"_qs);
    const int errorLine = 150 + 4;
    EXPECT_EQ(scriptView->errorLines(), QList<int>{errorLine});

    auto* messages = find<MessageList>(u"Messages"_qs);
    // A message without a link has an empty link rectangle. The row is searched for and not
    // assumed, as the number of messages before the error is not what this test is about.
    int linkRow = -1;
    for (int row = 0; row < messages->model()->rowCount(); ++row) {
        if (!messages->linkRect(row).isEmpty())
            linkRow = row;
    }
    ASSERT_GE(linkRow, 0);
    // Finds the text lines at the top and the bottom edge of the visible part. Block numbers count
    // from 0 and script lines from 1, hence the added 1.
    auto lineInView = [&] {
        const int first = scriptView->cursorForPosition(QPoint(0, 0)).blockNumber() + 1;
        const QPoint bottom(0, scriptView->viewport()->height() - 1);
        const int last = scriptView->cursorForPosition(bottom).blockNumber() + 1;
        return first <= errorLine && errorLine <= last;
    };
    // The second click asks for the line the cursor is already on. A view that reacts only to a
    // changed line or a moved cursor would pass the first round and fail this one.
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        // Moves the view but not the text cursor, so the error line goes out of sight while the
        // cursor stays on it.
        scriptView->verticalScrollBar()->setValue(0);
        ASSERT_FALSE(lineInView());
        QTest::mouseClick(messages->viewport(), Qt::LeftButton, {}, messages->linkRect(linkRow).center());
        EXPECT_TRUE(lineInView());
        EXPECT_EQ(scriptView->textCursor().blockNumber() + 1, errorLine);
    }
    scriptView->verticalScrollBar()->setValue(0);
    // A point 4 pixels inside the row's lower right corner, still in the message but outside its
    // link. It shows that the link's area reacts and not the whole row.
    QTest::mouseClick(messages->viewport(), Qt::LeftButton, {},
                      messages->visualRect(messages->model()->index(linkRow, 0)).bottomRight() - QPoint(4, 4));
    EXPECT_FALSE(lineInView()) << "the text beside the link is no link";
}

TEST_F(RunViewTest, AGridShowsANullFadedAndATextThatReadsNullAsItIs)
{
    show(writeScript(script));
    pressRun();
    auto* list = find<DatabaseList>(u"Databases"_qs);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    const QList<ResultGrid*> grids = view->findChildren<ResultGrid*>(u"ResultGrid"_qs);
    // One grid for each batch that returned rows. The second comes from select * from t and has
    // the id and note columns used below.
    ASSERT_EQ(grids.size(), 2);
    ResultGrid* grid = grids[1];
    ASSERT_EQ(grid->model()->rowCount(), 2);
    const QHeaderView* header = grid->horizontalHeader();
    EXPECT_GE(header->height(), QFontMetrics(header->font()).height()) << "the column names show above the rows";
    EXPECT_GE(grid->height(), header->height() + 2 * grid->rowHeight(0)) << "the grid is as tall as its rows";
    // The role tells the two cells apart even though both display NULL; the drawing compared
    // further down should follow from it.
    EXPECT_TRUE(grid->model()->index(0, 1).data(IsNullRole).toBool());
    EXPECT_FALSE(grid->model()->index(1, 1).data(IsNullRole).toBool());

    // Both cells read NULL; only the first is a database null.
    const QImage image = grid->viewport()->grab().toImage();
    // Cuts out the note column of a row, less one pixel on each side, so that the lines between
    // the cells do not count as a difference or as the darkest spot.
    auto cell = [&](int row) {
        return image.copy(grid->visualRect(grid->model()->index(row, 1)).adjusted(1, 1, -1, -1));
    };
    // Grey runs from 0 for black to 255 for white. The darkest pixel stands for the colour of the
    // text, since the edges of letters are blended with the background.
    auto darkest = [](const QImage& part) {
        int out = 255;
        for (int y = 0; y < part.height(); ++y) {
            for (int x = 0; x < part.width(); ++x)
                out = std::min(out, qGray(part.pixel(x, y)));
        }
        return out;
    };
    const QImage null = cell(0);
    const QImage text = cell(1);
    EXPECT_NE(null, text);
    // Faded text is lighter than normal text on a light background only; in a dark theme the
    // comparison would point the other way. The margin of 40 keeps small differences in drawing
    // from passing as faded.
    if (desktop::QuarlendStyles::current() == desktop::Theme::Light) {
        EXPECT_GT(darkest(null), darkest(text) + 40) << "the null is faded";
    }
}

// Shows the results tab of the picked database, as a click on its tab does.
void showResultsTab(RunView& view)
{
    // Needs a finished run with a database picked, as the tabs belong to its detail. Messages are
    // tab 0 and results tab 1.
    auto* tabs = view.findChild<QTabWidget*>(u"Tabs"_qs);
    ASSERT_NE(tabs, nullptr);
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
}

TEST_F(RunViewTest, TheArrowsWalkAGridsCellsAndTabLeavesIt)
{
    show(writeScript(script));
    activate();
    pressRun();
    auto* list = find<DatabaseList>(u"Databases"_qs);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    showResultsTab(*view);
    const QList<ResultGrid*> grids = view->findChildren<ResultGrid*>(u"ResultGrid"_qs);
    ASSERT_EQ(grids.size(), 2);
    ResultGrid* grid = grids[1];
    // The walk starts from a cell that was really clicked, so the grid has both a current cell and
    // the focus that the keys need. From (0, 0) it goes right to (0, 1), down to (1, 1) and left
    // to (1, 0).
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
    ASSERT_TRUE(grid->hasFocus());

    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 1));
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(1, 1));
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(1, 0));

    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_FALSE(grid->hasFocus()) << "Tab went on to the next part";
    // The focus must have moved to some other widget and not simply been lost.
    EXPECT_NE(QApplication::focusWidget(), nullptr);
    // Leaving by Tab keeps the current cell, so Tab did not also step to a neighbouring cell on
    // its way out.
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(1, 0));
}

// The columns where a cell's text has ink, from its left edge: where its text starts.
int inkStart(const QImage& cell)
{
    // Takes the background from the right edge at half height, so the text must end before it. A
    // pixel counts as ink when its grey differs by more than 60, which passes over the faint edges
    // of letters; a cell with no ink gives -1.
    const int background = qGray(cell.pixel(cell.width() - 1, cell.height() / 2));
    for (int x = 0; x < cell.width(); ++x) {
        for (int y = 0; y < cell.height(); ++y) {
            if (std::abs(qGray(cell.pixel(x, y)) - background) > 60)
                return x;
        }
    }
    return -1;
}

// A binary value shows its own characters: the x of 0x01020000 between two digits is the same x as that of
// 0xDEADBEEF, where the interface font would draw a multiplication sign.
TEST_F(RunViewTest, ABinaryValueShowsItsOwnCharacters)
{
    server.onBatch(u"select bits from b"_qs,
                   Reply().resultSet({tsql::varbinary(u"bits"_qs, 8)},
                                     {{QByteArray::fromHex("01020000")}, {QByteArray::fromHex("DEADBEEF")}}));
    show(writeScript(u"select bits from b\n"_qs));
    pressRun();
    showResultsTab(*view);
    auto* grid = view->findChild<ResultGrid*>(u"ResultGrid"_qs);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->model()->rowCount(), 2);
    // The texts are checked before the pixels, so a failure below can only be about how the
    // characters are drawn.
    ASSERT_EQ(grid->model()->index(0, 0).data().toString(), u"0x01020000"_qs);
    ASSERT_EQ(grid->model()->index(1, 0).data().toString(), u"0xDEADBEEF"_qs);

    const QImage image = grid->viewport()->grab().toImage();
    auto cell = [&](int row) {
        return image.copy(grid->visualRect(grid->model()->index(row, 0)).adjusted(1, 1, -1, -1));
    };
    const QImage digits = cell(0);
    const QImage letters = cell(1);
    const int start = inkStart(digits);
    ASSERT_GE(start, 0);
    // Both cells begin with the same 0, so their ink must start in the same column. If it did not,
    // the two strips compared below would be shifted against each other.
    ASSERT_EQ(inkStart(letters), start);
    QFont font = grid->font();
    font.setPixelSize(12);
    // "0x" and no more: the glyph after it may lean into the last column.
    const int width = QFontMetrics(font).horizontalAdvance(u"0x"_qs) - 2;
    EXPECT_EQ(digits.copy(start, 0, width, digits.height()), letters.copy(start, 0, width, letters.height()));
}

// The script and the databases list draw no focus of their own: each wears the ring while it has the focus.
TEST_F(RunViewTest, TheScriptAndTheDatabasesListWearARingWhileTheyHaveTheFocus)
{
    show(writeScript(script));
    activate();
    pressRun();
    const QRgb ring =
        desktop::QuarlendStyles::colour(desktop::ColourKey::SystemControlHighlightAccentBrush, desktop::Theme::Light)
            .rgb();
    auto* script = find<ScriptView>(u"ScriptLines"_qs);
    auto* list = find<DatabaseList>(u"Databases"_qs);
    ASSERT_TRUE(script && list);
    QWidget* pane = find(u"ScriptPane"_qs);
    // The left edge beside the middle of the pane, and beside the list's row that is not selected, whose
    // highlight would read as the ring.
    auto edge = [list](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        if (widget != list)
            return image.pixel(1, image.height() / 2);
        const int row = list->currentIndex().row() == 0 ? 1 : 0;
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        return image.pixel(1, list->viewport()->mapTo(list, rect.center()).y());
    };
    // With fewer than two rows there would be no unselected row for the list's edge to be read at.
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_NE(edge(pane), ring);
    EXPECT_NE(edge(list), ring);

    // A click on the viewport gives the focus to the script view, while the ring is expected on
    // the pane around it.
    QTest::mouseClick(script->viewport(), Qt::LeftButton, {}, QPoint(80, 10));
    ASSERT_TRUE(script->hasFocus());
    EXPECT_EQ(edge(pane), ring);
    EXPECT_NE(edge(list), ring);

    // Row 1 becomes the current one, so the edge of the list is now read at row 0, away from the
    // selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(edge(list), ring);
    EXPECT_NE(edge(pane), ring);
}

TEST_F(RunViewTest, AfterAnotherListIsShownOnlyItsScrollLineMovesTheView)
{
    QString text;
    for (int line = 1; line <= 150; ++line)
        text += u"select %1\n"_qs.arg(line);
    show(writeScript(text));
    // A local object, while the view belongs to the fixture and lives longer. The view has to let
    // go of it before the test ends, which setModel(nullptr) below does.
    RunViewModel second(services, model->list());
    ASSERT_TRUE(waitUntil([&] { return !second.scriptLines().isEmpty(); }));
    view->setModel(&second);
    auto* scriptView = find<ScriptView>(u"ScriptLines"_qs);

    // The first model is still alive and still sends its request to scroll. The view must have
    // dropped that connection when it took the second model.
    model->goToLine(140);
    EXPECT_EQ(scriptView->verticalScrollBar()->value(), 0);
    second.goToLine(140);
    EXPECT_GT(scriptView->verticalScrollBar()->value(), 0);
    for (int line : {0, -3, 152}) {
        scriptView->verticalScrollBar()->setValue(0);
        second.goToLine(line);
        EXPECT_EQ(scriptView->verticalScrollBar()->value(), 0) << line;
    }
    // Taking the model away also removes the script view and does not just empty it.
    view->setModel(nullptr);
    EXPECT_EQ(view->findChild<ScriptView*>(), nullptr);
}

TEST_F(RunViewTest, TheErrorLineShowsExactlyWhileThereIsAnError)
{
    const QString path = writeScript(script);
    show(path);
    auto* error = find<QLabel>(u"Error"_qs);
    EXPECT_FALSE(error->isVisible());
    // The script is removed after the model has read it, so Run is still enabled. The run reads
    // the file again, and that is where it fails.
    QFile::remove(path);
    QTest::mouseClick(find<QPushButton>(u"RunButton"_qs), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }));
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().startsWith(u"Could not read s.sql: "_qs)) << error->text().toStdString();
    EXPECT_FALSE(find(u"Summary"_qs)->isVisible());

    // The same path exists again, so a second press succeeds and the error of the first must go
    // away with it.
    writeScript(script);
    pressRun();
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(find(u"Summary"_qs)->isVisible());
}

TEST_F(RunViewTest, AskedAgainAfterARefusedPasswordTheQuestionSaysWhyAndNoLeavesNoPlea)
{
    // Replaces the right password from SetUp, so the first attempt is refused on both databases.
    passwords.set(serverName(), u"ops"_qs, u"wrong"_qs, false);
    // The prompt is answered with the right password, so what keeps the script from running is the
    // "no" to the second question and not another refusal.
    windows.answerPassword = [](const testing::FakeWindows::PasswordPrompt&) {
        return SqlPasswordAnswer{u"s3cret!"_qs, false};
    };
    // Says yes while one question is on record and no from the second on. This counts on the fake
    // noting a question before it asks for the answer.
    dialogs.answer = [this](const testing::FakeDialogs::Question&) { return dialogs.questions.size() == 1; };
    show(writeScript(u"insert into t values (1)\nGO\nselect db_name() as name\n"_qs));

    pressRun();

    ASSERT_EQ(dialogs.questions.size(), 2);
    EXPECT_EQ(dialogs.questions[0].question, u"Run s.sql on 2 databases?"_qs);
    EXPECT_EQ(dialogs.questions[1].question, u"Run s.sql on the 2 databases whose password was refused?"_qs);
    EXPECT_TRUE(dialogs.questions[1].detail.startsWith(u"They ran nothing, as SQL Server refused the password"_qs))
        << dialogs.questions[1].detail.toStdString();
    EXPECT_EQ(find<QLabel>(u"Message"_qs)->text(), u"Nothing ran on 2 databases whose password was refused."_qs);
    auto* list = find<DatabaseList>(u"Databases"_qs);
    ASSERT_EQ(list->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
        // Goes through the labels of the detail without naming them, so a plea for the password is
        // found wherever it appears. Hidden labels are left out, as they may hold text that nobody
        // sees.
        for (const QLabel* shown : find(u"DetailHolder"_qs)->findChildren<QLabel*>()) {
            if (shown->isVisibleTo(view.get())) {
                EXPECT_FALSE(shown->text().contains(u"password"_qs, Qt::CaseInsensitive))
                    << shown->text().toStdString();
            }
        }
    }
    // The messages are checked in the model too, since a list of messages draws its text itself
    // and has no labels for the loop above to find.
    for (const ResultDatabaseViewModel* result : model->results()) {
        for (const MessageViewModel* message : result->messages())
            EXPECT_FALSE(message->text().contains(u"Enter it again"_qs)) << message->text().toStdString();
    }
}

TEST_F(RunViewTest, EditScriptWithoutAProgramForSqlFilesSaysWhy)
{
    using desktop::testing::RecordingLauncher;
    // Has to stay in scope for the whole test, as the click on the button further down is what
    // makes use of it.
    const RecordingLauncher noProgramForSql(RecordingLauncher::Desktop::HasNoProgram);
    const QString path = writeScript(script);
    const SavedList list = SavedList(u"Sales"_qs).withDatabases({target(u"db01"_qs)}).withScript(path);
    lists.save(list);
    QWidget owner;
    // This test needs the windows class itself and not the fake, because the error comes from the
    // attempt to open the file. That is why it builds its own services, model and view, in an
    // order that destroys the view first.
    VellamontWindows launcher([&owner] { return &owner; });
    VellamontServices withLauncher{VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
            return std::make_shared<sql::SqlService>(std::move(credential), passwords);
        },
        nullptr, nullptr, nullptr, &lists, &dialogs, &launcher, &passwords}};
    RunViewModel edited(withLauncher, list);
    ASSERT_TRUE(waitUntil([&] { return !edited.scriptLines().isEmpty(); }));
    RunView shown;
    shown.setModel(&edited);
    shown.resize(1100, 760);
    shown.show();
    auto* error = shown.findChild<QLabel*>(u"Error"_qs);
    ASSERT_NE(error, nullptr);

    QTest::mouseClick(shown.findChild<QPushButton*>(u"EditScriptButton"_qs), Qt::LeftButton);

    // The failure is not known at the moment of the click, so the error line is waited for.
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    // The message names the resolved path, as the temporary folder may be reached through a link.
    EXPECT_EQ(error->text(), u"Could not open s.sql for editing: xdg-open: no method available for opening '"_qs
                                 + QFileInfo(path).canonicalFilePath() + u"'"_qs);
}

TEST_F(RunViewTest, SwitchingTheThemeRecoloursTheMarkedLines)
{
    show(writeScript(script));
    pressRun();
    auto* scriptView = find<ScriptView>(u"ScriptLines"_qs);
    // Anything but exactly one mark gives an invalid colour, which matches neither theme, so the
    // comparison also checks that the error line alone is marked.
    auto markColour = [&] {
        const QList<QTextEdit::ExtraSelection> marks = scriptView->extraSelections();
        return marks.size() == 1 ? marks[0].format.background().color() : QColor();
    };
    EXPECT_EQ(markColour(), RunViewLook::colour(RunViewColour::LineError, desktop::Theme::Light));
    EXPECT_EQ(scriptView->extraSelections().value(0).cursor.blockNumber() + 1, 4);
    // The theme changes under a finished run. The mark has to take its new colour from the change
    // itself, as neither the run nor the view is started again.
    desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Dark);
    EXPECT_EQ(markColour(), RunViewLook::colour(RunViewColour::LineError, desktop::Theme::Dark));
}

} // namespace
} // namespace quarlend::app

namespace quarlend::app {
namespace {

// Paging down through a long result keeps its header row at the top of the area, over the rows.
TEST_F(RunViewTest, AResultsHeaderRowStaysInViewWhileItsRowsScrollPast)
{
    // Eighty rows make the grid taller than the area around it, so it is the area that scrolls and
    // the header has to be kept in sight within it.
    std::vector<quarlend::testing::Row> rows;
    for (int i = 1; i <= 80; ++i)
        rows.push_back({i, u"order %1"_qs.arg(i)});
    server.onBatch(u"select * from orders"_qs,
                   Reply().resultSet({tsql::int_(u"id"_qs), tsql::nvarchar(u"note"_qs, 40)}, rows));
    show(writeScript(u"select * from orders\n"_qs));
    pressRun();
    auto* tabBar = find<QTabWidget>(u"Tabs"_qs)->findChild<QTabBar*>();
    QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(1).center());
    auto* area = find<QScrollArea>(u"ResultSets"_qs);
    ASSERT_NE(area, nullptr);
    auto* grid = area->findChild<ResultGrid*>();
    ASSERT_NE(grid, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    // The bar appears once the grid has been laid out, and a click on a hidden bar would do
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));

    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        // A click on the bar below its slider, above the arrow at its end, pages down.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - bar->width() - 6));
        // Each page must move the rows by at least half the height of the area, so after three
        // clicks they are at least one and a half heights down. Without this check a bar that did
        // not move would make the header test pass for nothing.
        ASSERT_GE(bar->value(), page * area->viewport()->height() / 2);
        QHeaderView* header = grid->horizontalHeader();
        // The header's place as seen in the visible area. Its place within the grid would not do,
        // as the grid itself moves when the area scrolls.
        const QRect shown(header->mapTo(area->viewport(), QPoint(0, 0)), header->size());
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.top(), 2) << "at the top of the area";
        // Asks which widget lies on top at the middle of the header. Being in the right place is
        // not enough if the rows are drawn over it; the hit may be the header or a widget inside
        // it.
        QWidget* atHeader = grid->childAt(header->mapTo(grid, header->rect().center()));
        EXPECT_TRUE(atHeader == header || header->isAncestorOf(atHeader)) << "above the rows";
    }
}

// The results of the last run, with their line links, belong to the script that ran: another script, opened here
// or given to the list elsewhere (a project opened over it), leaves none of them on show, nor saveable.
TEST_F(RunViewTest, AnotherScriptTakesTheLastRunsResultsAway)
{
    struct Case {
        const char* way;
        std::function<void(const QString&)> useScript;
    };
    // The functions look up the button and the model when they are called, since show() makes new
    // ones in each round.
    const Case cases[] = {
        {"opened with the button",
         [this](const QString& other) {
             windows.script = other;
             QTest::mouseClick(find<QPushButton>(u"OpenScriptButton"_qs), Qt::LeftButton);
         }},
        {"given to the list elsewhere",
         [this](const QString& other) { model->setList(model->list().withScript(other)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        show(writeScript(script));
        pressRun();
        // Makes sure there was something to take away, or the checks after the change would hold
        // without any work done.
        ASSERT_TRUE(find(u"Results"_qs)->isVisible());
        ASSERT_TRUE(model->saveCsvCommand()->canExecute());
        const QString other = dir.filePath(u"other.sql"_qs);
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PRINT 'other';\n");
        // Closing writes out what is buffered, so the model reads the whole script when it is
        // given the path.
        file.close();

        c.useScript(other);
        // Two lines, as the line break at the end of the text leaves an empty second one. Waiting
        // for the path and the count together makes sure that the lines are those of the new
        // script.
        ASSERT_TRUE(waitUntil([&] { return model->scriptPath() == other && model->scriptLines().size() == 2; }));
        EXPECT_TRUE(waitUntil([&] { return find(u"ResultsPlaceholder"_qs)->isVisible(); }));
        EXPECT_FALSE(find(u"Results"_qs)->isVisible());
        EXPECT_FALSE(find(u"Summary"_qs)->isVisible());
        // The message lists must be gone and not just hidden, so that no link is left pointing to
        // a line of a script no longer shown.
        EXPECT_TRUE(view->findChildren<MessageList*>().isEmpty()) << "no line link is left";
        EXPECT_FALSE(find<QPushButton>(u"SaveCsvButton"_qs)->isEnabled());
        EXPECT_TRUE(find<ScriptView>(u"ScriptLines"_qs)->errorLines().isEmpty());
    }
}

// The end of a run on many databases has more rows to make than a frame has time for: the window takes its turns
// while they are made, and then shows them all at once, the first database that failed picked, the summary said
// and the error's line marked.
TEST_F(RunViewTest, ARunOnManyDatabasesIsMadeIntoRowsBetweenTheWindowsTurnsAndShownWhole)
{
    constexpr int count = 60;
    constexpr int failing = 40; // 0-based
    TdsTestServerOptions options;
    // Pads the number to three digits, so 7 gives many007 and the one that fails is many040.
    const auto name = [](int i) { return u"many%1"_qs.arg(i, 3, 10, QLatin1Char('0')); };
    for (int i = 0; i < count; ++i)
        options.databases.append(name(i));
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
    // A server of its own, since the list needs sixty databases. The fixture's server stays up but
    // is not part of this run.
    TdsTestServer many(options);
    const QString manyName = TdsTestServer::host() + u',' + QString::number(many.port());
    passwords.set(manyName, u"ops"_qs, u"s3cret!"_qs, false);
    // Result sets of a thousand rows, the most a run keeps, so that making the rows is work on any machine.
    const std::vector<quarlend::testing::Row> pattern = {{1, u"Lisbon"_qs}, {2, nullptr}, {3, u"Graz"_qs}};
    many.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        if (context.text.trimmed() != u"select * from t"_qs)
            return std::nullopt;
        if (context.database == name(failing))
            return Reply().error(208, 16, u"Invalid object name 't'."_qs, 1);
        // Three sets of a thousand rows for 59 databases come to 177,000 rows in all; the one
        // database left fails with an error.
        Reply reply;
        for (int set = 0; set < 3; ++set)
            reply.repeated({tsql::int_(u"id"_qs), tsql::nvarchar(u"city"_qs, 40)}, pattern, 1000);
        return reply;
    });
    QList<SqlTarget> targets;
    for (int i = 0; i < count; ++i)
        targets.append(SqlTarget{manyName, name(i), SqlSignIn::SqlLogin, true, u"ops"_qs});
    // Does what show() does but with its own targets, as show() is tied to db01 and db02.
    const SavedList list =
        SavedList(u"Estate"_qs).withDatabases(targets).withScript(writeScript(u"select * from t\n"_qs));
    lists.save(list);
    model = std::make_unique<RunViewModel>(services, list);
    ASSERT_TRUE(waitUntil([&] { return !model->scriptLines().isEmpty(); }));
    view = std::make_unique<RunView>();
    view->setModel(model.get());
    view->resize(1100, 760);
    view->show();

    // At each turn of the window: how many rows are made while none is shown yet.
    QList<qsizetype> madeAtTurns;
    // A timer of zero milliseconds fires each time the event loop gets round to it, so it stands
    // for the turns the window gets.
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        // Finished rows are children of the model before results() lists them. Having children
        // while the results are still empty therefore means that the work is under way and not yet
        // shown.
        const qsizetype made = model->findChildren<ResultDatabaseViewModel*>(Qt::FindDirectChildrenOnly).size();
        if (made > 0 && model->results().isEmpty())
            madeAtTurns.append(made);
    });
    // Started before the press, because the loop that waits inside pressRun() is what lets the
    // timer fire.
    turn.start(0);
    pressRun();
    turn.stop();

    EXPECT_FALSE(madeAtTurns.isEmpty()) << "the window had no turn while the rows were made";
    auto* shownList = find<DatabaseList>(u"Databases"_qs);
    ASSERT_EQ(shownList->model()->rowCount(), count) << "shown whole";
    // Row 40 is picked although 40 successful rows come before it, and the summary and the error
    // line are there at the same time.
    EXPECT_EQ(shownList->currentIndex().row(), failing);
    EXPECT_EQ(find<QLabel>(u"DetailName"_qs)->text(), name(failing));
    EXPECT_EQ(find<QLabel>(u"Summary"_qs)->text(), u"Ran on 60 of 60 databases: 59 succeeded, 1 failed."_qs);
    EXPECT_EQ(find<ScriptView>(u"ScriptLines"_qs)->errorLines(), QList<int>{1});
}

// The drag has one coordinate other than 0, along the direction in which the splitter divides.
struct SplitCase {
    const char* splitter;
    QPoint drag; // how far the hand moves the handle
};

// Presses the splitter's handle, moves it by the distance in steps, as a hand does, and lets go.
void dragHandle(QSplitter* splitter, QPoint distance)
{
    // In a QSplitter handle 0 is hidden, and handle 1 is the one between the first two parts.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint start = handle->mapToGlobal(handle->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFromGlobal(start));
    QPoint at = start;
    for (int step = 1; step <= 4; ++step) {
        at = start + distance * step / 4;
        // The handle moves along with the drag, so its own coordinates shift under the pointer.
        // Each position is kept on the screen and converted anew; the last step is the whole
        // distance, so rounding in the steps between does not add up.
        QTest::mouseMove(handle, handle->mapFromGlobal(at));
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(at));
}

class KeptSplitTest : public RunViewTest {
protected:
    // Sends the files that keep the splits into the test's temporary folder and away from the
    // user's own data. The folder exists by then, as members of the base class are made first.
    core::testing::ScopedEnv dataHome{"XDG_DATA_HOME", dir.filePath(u"data"_qs).toLocal8Bit()};
};

// Where the user moved a split is where it is at the next start, for the script and results and for the
// databases of a run and the picked one's detail.
TEST_F(KeptSplitTest, ASplitMovedByHandIsWhereTheNextStartPutsIt)
{
    // WorkArea is dragged 150 to the left and ResultsSplit 15 up, so both make the first part
    // smaller.
    for (const SplitCase& c : {SplitCase{"WorkArea", QPoint(-150, 0)}, SplitCase{"ResultsSplit", QPoint(0, -15)}}) {
        SCOPED_TRACE(c.splitter);
        show(writeScript(script));
        pressRun();
        auto* splitter = find<QSplitter>(QString::fromLatin1(c.splitter));
        ASSERT_NE(splitter, nullptr);
        const int before = splitter->sizes().value(0);
        dragHandle(splitter, c.drag);
        const int moved = splitter->sizes().value(0);
        // One of the two coordinates is 0, so their sum is the distance along the splitter: -150
        // for the first case and -15 for the second.
        EXPECT_EQ(moved - before, c.drag.x() + c.drag.y());

        // The view goes before the model it shows. Making both anew stands for the next start, as
        // what the old view held in memory is gone.
        view.reset();
        model.reset();
        show(writeScript(script));
        pressRun();
        // The splitter is looked up again because the old one went with its view. The wait allows
        // for a split that is put back after the first layout.
        ASSERT_TRUE(waitUntil([&] { return find<QSplitter>(QString::fromLatin1(c.splitter))->sizes().value(0) == moved; }))
            << find<QSplitter>(QString::fromLatin1(c.splitter))->sizes().value(0) << " instead of " << moved;
        view.reset();
        model.reset();
    }
}

// A split whose file could not be read at the start may be kept in a file the person still has (on a drive that
// comes back): however often its view is made anew, as at each switch to another list, that file is not written
// until the next start, and the person's link to it stays.
TEST_F(KeptSplitTest, ASplitWhoseFileCouldNotBeReadIsNotKeptUntilTheNextStart)
{
    const QString folder = core::QuarlendPaths::appDataFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = RunView::scriptPaneFile(folder);
    const QString target = dir.filePath(u"drive/run-script-pane.txt"_qs);
    // The link exists but the folder it points into does not, so reading through it fails. This is
    // different from having no file at all.
    ASSERT_TRUE(QFile::link(target, file)) << "the drive is not there yet";
    // The first start finds the link unreadable. The view is then dropped, so the next one has to
    // rely on something that outlives a view.
    show(writeScript(script));
    pressRun();
    view.reset();
    model.reset();

    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"drive"_qs)));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    // The file is back with a width of its own, one the view must show but not overwrite.
    kept.write("420");
    kept.close();
    show(writeScript(script));
    pressRun();
    auto* splitter = find<QSplitter>(u"WorkArea"_qs);
    ASSERT_TRUE(waitUntil([&] { return splitter->sizes().value(0) == 420; })) << "the file is read again";
    dragHandle(splitter, QPoint(-150, 0));
    // 420 less the 150 dragged. Not keeping the split must not stop it from moving.
    EXPECT_EQ(splitter->sizes().value(0), 270) << "the split moves all the same";

    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The drag would normally be kept as 270. The old text shows that nothing was written through
    // the link.
    EXPECT_EQ(kept.readAll(), QByteArray("420"));
    // Checks the link apart from the content: replacing it with a plain file would leave the
    // target's text intact and still lose the person's link.
    EXPECT_EQ(QFileInfo(file).symLinkTarget(), target);
}

} // namespace
} // namespace quarlend::app
