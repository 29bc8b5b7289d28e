/*
 * Checks that widgets bound to a view model show its properties, write what the user enters and
 * run its commands. The form below is the model side and the fixture's shown window is the view
 * side: a test binds the two, changes one by setter, key or click, and looks at the other. The
 * form's counters tell a user's write from an echo that was wrongly written back. The tests of
 * text edits run once for each kind of edit, through a small table of functions. The include at
 * the end brings in the moc output that a Q_OBJECT class defined in a .cpp needs.
 */
#include "desktop/widgets/binding.h"

#include "platform/async_semaphore.h"
#include "platform/view_model_base.h"

#include "../../common/qt_print.h"
#include "../../common/run_task.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace quarlend::desktop;
using quarlend::platform::AsyncCommand;
using quarlend::platform::AsyncSemaphore;
using quarlend::platform::CancelToken;
using quarlend::platform::Command;
using quarlend::platform::ViewModelBase;
using quarlend::testing::runTask;
using quarlend::testing::runUntil;

namespace {

// A connection form: the server is kept in lower case, a box trusts the server's certificate, a status line
// shows what the server said, connect needs a server, and a check waits its turn at a gate (held by the test).
// The setters count their calls, so a test sees every write the view made.
class FormViewModel : public ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
    Q_PROPERTY(bool trustCertificate READ trustCertificate WRITE setTrustCertificate NOTIFY trustCertificateChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setBusy NOTIFY isBusyChanged)
    Q_PROPERTY(int encryption READ encryption WRITE setEncryption NOTIFY encryptionChanged)

public:
    // The gate is kept by reference, so it must outlive the form. The rule of connect_ reads
    // server_ when it is asked, and an empty server makes it false, so a new form starts with
    // connect not allowed.
    explicit FormViewModel(AsyncSemaphore& gate)
        : gate_(gate), connect_([this] { ++connects; }, [this] { return !server_.isEmpty(); }),
          check_([this](CancelToken cancel) { return checkAsync(cancel); })
    {
    }

    QString server() const { return server_; }
    void setServer(const QString& server)
    {
        // Counted before setField, so a write of the value already held is seen too.
        ++writes;
        // The model may keep another text than was typed: "DB1" is held as "db1", and the edit has
        // to take that up. The command cannot see server_ change, so it is told here; without that
        // a bound button would keep its old state.
        if (setField(server_, server.toLower(), &FormViewModel::serverChanged))
            connect_.notifyCanExecuteChanged();
    }
    bool trustCertificate() const { return trustCertificate_; }
    void setTrustCertificate(bool trust)
    {
        ++writes;
        setField(trustCertificate_, trust, &FormViewModel::trustCertificateChanged);
    }
    QString status() const { return status_; }
    // Not counted, like setBusy: the tests bind these properties one way, so no view writes them.
    void setStatus(const QString& status) { setField(status_, status, &FormViewModel::statusChanged); }
    bool isBusy() const { return isBusy_; }
    void setBusy(bool busy) { setField(isBusy_, busy, &FormViewModel::isBusyChanged); }
    int encryption() const { return encryption_; }
    void setEncryption(int index)
    {
        ++writes;
        setField(encryption_, index, &FormViewModel::encryptionChanged);
    }
    Command* connectCommand() { return &connect_; }
    AsyncCommand* checkCommand() { return &check_; }

    int writes = 0;
    int connects = 0;

Q_SIGNALS:
    void serverChanged();
    void trustCertificateChanged();
    void statusChanged();
    void isBusyChanged();
    void encryptionChanged();

private:
    // The turn is held until the coroutine ends. The status is set only after the turn was got, so
    // a check cancelled while it waits leaves the status as it was.
    QCoro::Task<> checkAsync(CancelToken cancel)
    {
        const AsyncSemaphore::Guard turn = co_await gate_.acquireAsync(cancel);
        setStatus(QStringLiteral("Reachable"));
    }

    AsyncSemaphore& gate_;
    QString server_;
    bool trustCertificate_ = false;
    QString status_;
    bool isBusy_ = false;
    // Not 0, because a combo box picks item 0 by itself when it is filled; with 1 a test can tell
    // that the binding showed the model's index.
    int encryption_ = 1;
    Command connect_;
    AsyncCommand check_;
};

class BindingTest : public ::testing::Test {
protected:
    // The window has to be on screen: isVisible() of a child is true only while its parents are
    // shown as well.
    void SetUp() override
    {
        new QVBoxLayout(&window);
        window.show();
    }

    // The layout makes the window the widget's parent, so the window deletes it, and a test may
    // drop the pointer. A test that deletes the widget earlier takes it out of the window.
    template <typename Widget>
    Widget* add(Widget* widget)
    {
        window.layout()->addWidget(widget);
        return widget;
    }

    // The order matters, as members are destroyed from the last to the first: the window with its
    // bound widgets, then the form, then the gate the form refers to.
    AsyncSemaphore gate;
    FormViewModel form{gate};
    QWidget window;
};

TEST_F(BindingTest, LabelShowsTheTextAsItIsAndFollowsIt)
{
    // A label left to guess the format would take this for markup, hide the tags and turn &amp;
    // into a bare ampersand.
    form.setStatus(QStringLiteral("<b>Login failed</b> for user 'sa' &amp; <img src=x>"));
    QLabel* status = add(new QLabel);

    bindText(status, &form, &FormViewModel::status, &FormViewModel::statusChanged);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(status->text(), form.status());

    form.setStatus(QStringLiteral("Connected"));
    EXPECT_EQ(status->text(), QStringLiteral("Connected"));
}

// A run reports a status line per database: lines that come between two frames are shown once, the newest, so
// that the window is laid out at most once a frame however fast they come.
TEST_F(BindingTest, ChangesBetweenFramesAreShownOnceWithTheNewest)
{
    QLabel* status = add(new QLabel);
    QStringList shown;
    // Called directly, with a function that records each text, because a label alone could not
    // tell how often it was set.
    detail::followByFrame(status, &form, &FormViewModel::status, &FormViewModel::statusChanged,
                          [&](const QString& text) {
                              shown.append(text);
                              status->setText(text);
                          });
    ASSERT_EQ(shown, QStringList{QString()}) << "the value at once";

    // The loop never returns to the event loop, so all hundred changes fall between two frames.
    for (int i = 1; i <= 100; ++i)
        form.setStatus(u"Running db%1"_qs.arg(i));
    runUntil([&] { return status->text() == u"Running db100"_qs; });
    // Two entries: the empty text from the start and db100. The lines db1 to db99 are skipped.
    EXPECT_EQ(shown, (QStringList{QString(), u"Running db100"_qs}));

    // Once a frame has been shown, the next change has to ask for a new one.
    form.setStatus(u"Running db101"_qs);
    runUntil([&] { return status->text() == u"Running db101"_qs; });
    EXPECT_EQ(shown.size(), 3) << "a later line is not lost";
}

TEST_F(BindingTest, VisibleAndEnabledFollowABoolProperty)
{
    QWidget* spinner = add(new QWidget);
    QPushButton* stop = add(new QPushButton(QStringLiteral("Stop")));
    bindVisible(spinner, &form, &FormViewModel::isBusy, &FormViewModel::isBusyChanged);
    bindEnabled(stop, &form, &FormViewModel::isBusy, &FormViewModel::isBusyChanged);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(stop->isEnabled());

    // No event loop runs between the setter and the checks, so both bindings must follow within
    // the call.
    form.setBusy(true);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(stop->isEnabled());

    form.setBusy(false);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(stop->isEnabled());
}

// Counts how often a layout asks for its size.
class MeasuredWidget : public QWidget {
public:
    QSize sizeHint() const override
    {
        ++measured;
        return {40, 20};
    }
    mutable int measured = 0;
};

TEST_F(BindingTest, AWidgetShownInAWindowNotYetOnScreenIsLaidOutOnlyWhenTheWindowShows)
{
    QWidget unshown;
    new QVBoxLayout(&unshown);
    // The parent is given at once, since a widget without one would open as a window of its own
    // when it is made visible.
    auto* panel = new QWidget(&unshown);
    auto* measuredWidget = new MeasuredWidget;
    (new QVBoxLayout(panel))->addWidget(measuredWidget);
    unshown.layout()->addWidget(panel);
    form.setBusy(true);
    bindVisible(panel, &form, &FormViewModel::isBusy, &FormViewModel::isBusyChanged);
    // The property was already true when it was bound, so the panel has been told to show. A count
    // above 0 would mean that sizes were worked out for a window nobody sees yet.
    EXPECT_EQ(measuredWidget->measured, 0);

    unshown.show();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_GT(measuredWidget->measured, 0);
    form.setBusy(false);
    EXPECT_FALSE(panel->isVisible());
    form.setBusy(true);
    EXPECT_TRUE(panel->isVisible());
}

// The two kinds of text edit, seen through the few things the tests ask of them.
struct EditKind {
    const char* name;
    // Makes a new edit bound to the form's server. It has no parent yet, so the caller has to give
    // it an owner.
    std::function<QWidget*(FormViewModel&)> bound;
    std::function<QString(QWidget*)> text;
    std::function<int(QWidget*)> cursor;
};

// The casts are unchecked: text and cursor may only be given a widget that bound of the same entry
// made.
const EditKind lineEdit{
    "LineEdit",
    [](FormViewModel& form) {
        auto* edit = new QLineEdit;
        bindEdit(edit, &form, &FormViewModel::server, &FormViewModel::setServer, &FormViewModel::serverChanged);
        return edit;
    },
    [](QWidget* edit) { return static_cast<QLineEdit*>(edit)->text(); },
    [](QWidget* edit) { return static_cast<QLineEdit*>(edit)->cursorPosition(); },
};

const EditKind plainTextEdit{
    "PlainTextEdit",
    [](FormViewModel& form) {
        auto* edit = new QPlainTextEdit;
        bindEdit(edit, &form, &FormViewModel::server, &FormViewModel::setServer, &FormViewModel::serverChanged);
        return edit;
    },
    [](QWidget* edit) { return static_cast<QPlainTextEdit*>(edit)->toPlainText(); },
    [](QWidget* edit) { return static_cast<QPlainTextEdit*>(edit)->textCursor().position(); },
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside EditKind. Without it
// a failing test would print the struct's bytes.
void PrintTo(const EditKind& kind, std::ostream* os)
{
    *os << kind.name;
}

class TwoWayEdit : public BindingTest, public ::testing::WithParamInterface<EditKind> {
protected:
    QWidget* boundEdit() { return add(GetParam().bound(form)); }
    QString text(QWidget* edit) const { return GetParam().text(edit); }
    int cursor(QWidget* edit) const { return GetParam().cursor(edit); }
};

// After "D" the model holds "d" and the edit takes that up; "dB" then becomes "db", and "1" makes
// it "db1". That is three keys and three writes; an echo written back would raise the count.
TEST_P(TwoWayEdit, EachKeyIsWrittenOnceAndTheModelsEchoIsNotWrittenBack)
{
    QWidget* edit = boundEdit();

    QTest::keyClicks(edit, QStringLiteral("DB1"));

    EXPECT_EQ(form.server(), QStringLiteral("db1"));
    EXPECT_EQ(text(edit), QStringLiteral("db1"));
    EXPECT_EQ(form.writes, 3);
    EXPECT_EQ(cursor(edit), 3);
}

TEST_P(TwoWayEdit, TheModelsValueIsShownWithoutBeingWrittenBack)
{
    form.setServer(QStringLiteral("first"));
    QWidget* edit = boundEdit();
    EXPECT_EQ(text(edit), QStringLiteral("first"));

    form.setServer(QStringLiteral("second"));

    EXPECT_EQ(text(edit), QStringLiteral("second"));
    // Both writes are the test's own calls to setServer; showing a value adds none.
    EXPECT_EQ(form.writes, 2);
}

// Two steps left with Shift select "bc" and put the cursor after "a". The signal then brings the
// text the edit already has. Setting it again would lose the selection, and "x" would no longer
// replace "bc" to give "ax".
TEST_P(TwoWayEdit, AnEchoOfTheSameTextLeavesTheCursorAndSelectionAlone)
{
    QWidget* edit = boundEdit();
    QTest::keyClicks(edit, QStringLiteral("abc"));
    QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);

    Q_EMIT form.serverChanged();
    QTest::keyClicks(edit, QStringLiteral("x"));

    EXPECT_EQ(form.server(), QStringLiteral("ax"));
}

// The cursor starts before "ab". "X" gives "Xab", which the model turns into "xab", and the cursor
// must stay at 1 so that "Y" gives "xyab" with the cursor at 2. A cursor thrown to the end would
// give "xaby".
TEST_P(TwoWayEdit, ATextTheModelChangedKeepsTheCursorWhereTheUserTypes)
{
    QWidget* edit = boundEdit();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_Left);

    QTest::keyClicks(edit, QStringLiteral("XY"));

    EXPECT_EQ(text(edit), QStringLiteral("xyab"));
    EXPECT_EQ(cursor(edit), 2);
}

// The kind's name becomes part of the test's name, so it may hold letters and digits but no
// blanks.
INSTANTIATE_TEST_SUITE_P(Kinds, TwoWayEdit, ::testing::Values(lineEdit, plainTextEdit),
                         [](const ::testing::TestParamInfo<EditKind>& info) { return std::string(info.param.name); });

TEST_F(BindingTest, CheckBoxWritesWhatTheUserSetsAndShowsWhatTheModelHolds)
{
    QCheckBox* trust = add(new QCheckBox(QStringLiteral("Trust server certificate")));
    bindChecked(trust, &form, &FormViewModel::trustCertificate, &FormViewModel::setTrustCertificate,
                &FormViewModel::trustCertificateChanged);

    QTest::keyClick(trust, Qt::Key_Space);
    EXPECT_TRUE(form.trustCertificate());
    EXPECT_EQ(form.writes, 1);

    form.setTrustCertificate(false);
    EXPECT_FALSE(trust->isChecked());
    // The key made the first write and the test's own call the second; unchecking the box to
    // follow the model makes none.
    EXPECT_EQ(form.writes, 2);
}

// An index the model holds that names no item shows no selection and stays the model's.
TEST_F(BindingTest, ComboBoxWritesThePickedIndexAndShowsTheModelsIndex)
{
    auto* encryption = add(new QComboBox);
    encryption->addItems({QStringLiteral("Optional"), QStringLiteral("Mandatory"), QStringLiteral("Strict")});
    bindCurrentIndex(encryption, &form, &FormViewModel::encryption, &FormViewModel::setEncryption,
                     &FormViewModel::encryptionChanged);
    EXPECT_EQ(encryption->currentText(), QStringLiteral("Mandatory"));

    QTest::keyClick(encryption, Qt::Key_Down);
    EXPECT_EQ(form.encryption(), 2);
    EXPECT_EQ(form.writes, 1);

    // The items have the indexes 0 to 2, so 5 leaves the box at -1. That change of the box must
    // not reach the setter, or the model would lose its 5.
    form.setEncryption(5);
    EXPECT_EQ(encryption->currentIndex(), -1);
    EXPECT_EQ(encryption->currentText(), QString());
    EXPECT_EQ(form.encryption(), 5);

    form.setEncryption(0);
    EXPECT_EQ(encryption->currentText(), QStringLiteral("Optional"));
    EXPECT_EQ(form.writes, 3);
}

TEST_F(BindingTest, ButtonRunsTheCommandOnlyWhileItsRuleAllows)
{
    QLineEdit* server = add(new QLineEdit);
    QPushButton* connect = add(new QPushButton(QStringLiteral("Connect")));
    bindEdit(server, &form, &FormViewModel::server, &FormViewModel::setServer, &FormViewModel::serverChanged);
    bindCommand(connect, form.connectCommand());
    EXPECT_FALSE(connect->isEnabled());
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_EQ(form.connects, 0);

    QTest::keyClicks(server, QStringLiteral("db1"));
    EXPECT_TRUE(connect->isEnabled());
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_EQ(form.connects, 1);

    // Clears the server by the user's way, so the whole path is tried: key, setter, notice to the
    // command, button.
    server->selectAll();
    QTest::keyClick(server, Qt::Key_Backspace);
    EXPECT_FALSE(connect->isEnabled());
}

TEST_F(BindingTest, ActionRunsTheCommandOnlyWhileItsRuleAllows)
{
    QAction connect(QStringLiteral("Connect"));
    bindCommand(&connect, form.connectCommand());
    EXPECT_FALSE(connect.isEnabled());
    // Qt ignores trigger() on a disabled action, so the count stays 0.
    connect.trigger();
    EXPECT_EQ(form.connects, 0);

    form.setServer(QStringLiteral("db1"));
    EXPECT_TRUE(connect.isEnabled());
    connect.trigger();
    EXPECT_EQ(form.connects, 1);
}

TEST_F(BindingTest, AsyncCommandButtonsFollowTheRunAndCancelEndsIt)
{
    // The test takes the gate first and keeps it, so the check cannot finish by itself and is
    // still running when Cancel is clicked.
    runTask(gate.waitAsync({}));
    QPushButton* check = add(new QPushButton(QStringLiteral("Check")));
    QPushButton* cancel = add(new QPushButton(QStringLiteral("Cancel")));
    bindCommand(check, form.checkCommand());
    bindCommand(cancel, form.checkCommand()->cancelCommand());
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());

    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());

    QTest::mouseClick(cancel, Qt::LeftButton);
    // The run may end only after the click has returned, so the event loop is run until it does.
    runUntil([&] { return !form.checkCommand()->isRunning(); });
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    // Still empty: the check never got past the gate.
    EXPECT_EQ(form.status(), QString());
}

TEST_F(BindingTest, BindingsEndWithTheWidget)
{
    QLabel* status = add(new QLabel);
    QLineEdit* server = add(new QLineEdit);
    QPushButton* connect = add(new QPushButton(QStringLiteral("Connect")));
    bindText(status, &form, &FormViewModel::status, &FormViewModel::statusChanged);
    bindEdit(server, &form, &FormViewModel::server, &FormViewModel::setServer, &FormViewModel::serverChanged);
    bindCommand(connect, form.connectCommand());

    delete status;
    delete server;
    delete connect;
    // The widgets are gone but the form lives on, so a connection left behind would now reach a
    // deleted widget.
    form.setStatus(QStringLiteral("Connected"));
    form.setServer(QStringLiteral("db1"));

    EXPECT_EQ(form.writes, 1);
}

TEST_F(BindingTest, BindingsEndWithTheViewModel)
{
    // On the heap, unlike the fixture's form, so that it can go before the widgets in the window.
    auto gone = std::make_unique<FormViewModel>(gate);
    QLineEdit* server = add(new QLineEdit);
    QCheckBox* trust = add(new QCheckBox(QStringLiteral("Trust server certificate")));
    QPushButton* connect = add(new QPushButton(QStringLiteral("Connect")));
    bindEdit(server, gone.get(), &FormViewModel::server, &FormViewModel::setServer, &FormViewModel::serverChanged);
    bindChecked(trust, gone.get(), &FormViewModel::trustCertificate, &FormViewModel::setTrustCertificate,
                &FormViewModel::trustCertificateChanged);
    bindCommand(connect, gone->connectCommand());

    gone.reset();
    // With no server the command was not allowed and its button was disabled. It is enabled by
    // hand so that the click really arrives and would run a connection left behind.
    connect->setEnabled(true);
    QTest::keyClicks(server, QStringLiteral("db1"));
    QTest::keyClick(trust, Qt::Key_Space);
    QTest::mouseClick(connect, Qt::LeftButton);

    // The edit still works by itself and keeps the text as typed.
    EXPECT_EQ(server->text(), QStringLiteral("db1"));
}

} // namespace

#include "binding_test.moc"
