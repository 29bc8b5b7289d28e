/*
 * Puts busy notes, status notes and status bars into real windows and compares what the bar and
 * the window's cursor show. Notes report to the hub of the window they are in, which keeps the
 * busy notes and their count; the bar shows the outcome. Being visible is what makes a busy note
 * count, so the fixture waits for an exposed window before a test adds its widgets. The tests
 * cover which text wins, notes and views that move or are deleted, and texts too long for the bar.
 */
#include "desktop/status/busy_note.h"
#include "desktop/widgets/elided_label.h"
#include "desktop/status/status_bar.h"
#include "desktop/status/status_hub.h"
#include "desktop/status/status_note.h"
#include "../../common/qt_print.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace quarlend::desktop {
namespace {

// What a status bar shows.
struct BarShows {
    // Whether the progress bar shows; it goes with a busy note, while the message stands on its
    // own.
    bool progress;
    QString doing;
    QString message;
};

bool operator==(const BarShows& a, const BarShows& b)
{
    return a.progress == b.progress && a.doing == b.doing && a.message == b.message;
}

// GoogleTest finds this by its name and namespace, so a failed comparison prints the three fields
// instead of raw bytes.
void PrintTo(const BarShows& shows, std::ostream* os)
{
    *os << "{progress " << shows.progress << ", doing \"" << shows.doing.toStdString() << "\", message \""
        << shows.message.toStdString() << "\"}";
}

BarShows idle(const QString& message = QString())
{
    return {false, QString(), message};
}

BarShows doing(const QString& text, const QString& message = QString())
{
    return {true, text, message};
}

// A shown window with a column of content, as a view lays out its notes.
class StatusDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        content = new QVBoxLayout(window.get());
        window->resize(640, 400);
        window->show();
        // Notes count by their visibility, so a window that is not on the screen yet would make
        // the tests depend on timing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Creates the widget without a parent; adding it to a layout hands it to the layout's window,
    // which then owns it. The layout shows a new child only once events run, so a test that
    // depends on that calls qWait(0) first. A widget passed as into must have a layout already.
    template <typename Widget>
    Widget* add(QWidget* into = nullptr)
    {
        auto* widget = new Widget;
        if (into)
            into->layout()->addWidget(widget);
        else
            content->addWidget(widget);
        return widget;
    }

    BusyNote* busyNote(const QString& text)
    {
        auto* note = add<BusyNote>();
        note->setText(text);
        // Shown at once rather than by the layout later, so the note counts before the next line
        // of the test. The order of these calls is also the order of newest and older.
        note->show();
        return note;
    }

    // There is no show() here: the text alone decides whether the bar gets a message, or whether
    // the note shows in place.
    StatusNote* statusNote(const QString& text)
    {
        auto* note = add<StatusNote>();
        note->setText(text);
        return note;
    }

    // Reads the bar through its named children. An absent child fails the test and returns an
    // empty BarShows instead of following a null pointer.
    static BarShows shows(StatusBar* bar)
    {
        auto* progress = bar->findChild<QProgressBar*>(QStringLiteral("Bar"));
        auto* doingText = bar->findChild<ElidedLabel*>(QStringLiteral("DoingText"));
        auto* messageText = bar->findChild<ElidedLabel*>(QStringLiteral("MessageText"));
        EXPECT_TRUE(progress && doingText && messageText);
        if (!progress || !doingText || !messageText)
            return {};
        // Holds for texts without markup. The test with a markup message reads the labels itself,
        // because there the tooltip is escaped and differs from the text.
        EXPECT_EQ(messageText->toolTip(), messageText->text());
        // isVisibleTo asks whether the progress bar would show if the bar did. isVisible would be
        // false for a bar just added, which the layout has not shown yet.
        return {progress->isVisibleTo(bar), doingText->text(), messageText->text()};
    }

    bool busyCursor() const { return window->cursor().shape() == Qt::BusyCursor; }
    // A window's cursor, once unset, is the plain arrow again.
    bool cursorCleared() const { return window->cursor().shape() == Qt::ArrowCursor; }

    StatusHub* hub() const { return StatusHub::of(window.get()); }

    std::unique_ptr<QWidget> window;
    QVBoxLayout* content = nullptr;
};

TEST_F(StatusDisplayTest, TheNewestBusyTextWinsAndTheOlderOneComesBack)
{
    auto* bar = add<StatusBar>();
    BusyNote* older = busyNote(QStringLiteral("Connecting to sql-01"));
    BusyNote* newer = busyNote(QStringLiteral("Running on db-07"));
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Running on db-07")));
    EXPECT_TRUE(busyCursor());

    // Hiding the newest note hands the text back to the one before it, and the cursor stays busy
    // because one note still counts.
    newer->hide();
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Connecting to sql-01")));
    EXPECT_TRUE(busyCursor());

    older->hide();
    EXPECT_EQ(shows(bar), idle());
    EXPECT_TRUE(cursorCleared());
    EXPECT_EQ(hub()->showing(), 0);
}

TEST_F(StatusDisplayTest, ANoteWithoutTextSaysWorkingUnlessAnOlderNoteHasText)
{
    auto* bar = add<StatusBar>();
    // Two spaces count as no text, so the fallback shows.
    BusyNote* blank = busyNote(QStringLiteral("  "));
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Working...")));

    BusyNote* withText = busyNote(QStringLiteral("Testing connections"));
    blank->hide();
    blank->show(); // now the newest, and still without text
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Testing connections")));

    // Both notes are now without text, which brings the fallback back although two notes are busy.
    withText->setText(QString());
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Working...")));
    withText->setText(QStringLiteral("Reading results"));
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Reading results")));
}

TEST_F(StatusDisplayTest, ANoteShownAgainIsTheNewest)
{
    auto* bar = add<StatusBar>();
    BusyNote* first = busyNote(QStringLiteral("A"));
    busyNote(QStringLiteral("B"));
    EXPECT_EQ(shows(bar), doing(QStringLiteral("B")));

    // Hiding and showing moves the note to the end of the order: A, B becomes B, A, so A is shown.
    first->hide();
    first->show();

    EXPECT_EQ(shows(bar), doing(QStringLiteral("A")));
    // Two, not three: the note shown again replaces its earlier entry.
    EXPECT_EQ(hub()->busy().size(), 2);
    EXPECT_EQ(hub()->showing(), 2);
}

TEST_F(StatusDisplayTest, TheMessageBelongsToTheNoteThatSaidIt)
{
    auto* bar = add<StatusBar>();
    StatusNote* x = statusNote(QStringLiteral("A"));
    StatusNote* y = statusNote(QStringLiteral("B"));
    EXPECT_EQ(shows(bar), idle(QStringLiteral("B")));

    // B was said last, so clearing the older note must not clear the bar.
    x->setText(QString());
    EXPECT_EQ(shows(bar), idle(QStringLiteral("B")));
    // A space and a tab are as good as empty and take the message away.
    y->setText(QStringLiteral(" \t"));
    EXPECT_EQ(shows(bar), idle());

    y->setText(QStringLiteral("C"));
    EXPECT_EQ(shows(bar), idle(QStringLiteral("C")));
    x->setParent(nullptr); // another note leaving changes nothing
    EXPECT_EQ(shows(bar), idle(QStringLiteral("C")));
    // Taking the parent away moves the note out of the window, and its message goes with it.
    y->setParent(nullptr);
    EXPECT_EQ(shows(bar), idle());

    StatusNote* z = statusNote(QStringLiteral("D"));
    EXPECT_EQ(shows(bar), idle(QStringLiteral("D")));
    delete z;
    EXPECT_EQ(shows(bar), idle());
    // Without a parent, x and y are no longer freed with the window, so the test deletes them.
    delete x;
    delete y;
}

TEST_F(StatusDisplayTest, WithoutABarTheNotesShowInPlaceUntilABarComes)
{
    BusyNote* busy = busyNote(QStringLiteral("Loading databases"));
    StatusNote* status = statusNote(QStringLiteral("12 databases found"));
    StatusNote* blank = statusNote(QString());
    // The note itself stays visible in both modes, since that is what counts it as busy. Only its
    // inner Body hides when a bar takes over.
    auto* body = busy->findChild<QWidget*>(QStringLiteral("Body"));
    auto* noteText = busy->findChild<QLabel*>(QStringLiteral("Note"));
    ASSERT_TRUE(body && noteText);
    EXPECT_TRUE(body->isVisible());
    EXPECT_TRUE(noteText->isVisible());
    EXPECT_EQ(noteText->text(), QStringLiteral("Loading databases"));
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(blank->isVisible());
    busy->setText(QString());
    EXPECT_FALSE(noteText->isVisible()); // no text, only the progress bar
    EXPECT_TRUE(body->isVisible());
    busy->setText(QStringLiteral("Loading databases"));

    auto* bar = add<StatusBar>();
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Loading databases"), QStringLiteral("12 databases found")));
    EXPECT_FALSE(body->isVisible());
    EXPECT_TRUE(busy->isVisible()); // still counts
    EXPECT_FALSE(status->isVisible());
    EXPECT_TRUE(busyCursor());

    // Deleting the bar does not bring the notes back in place, neither by a new text nor by hiding
    // and showing the busy note.
    delete bar;
    status->setText(QStringLiteral("13 databases found"));
    busy->setText(QStringLiteral("Loading more"));
    busy->hide();
    busy->show();
    EXPECT_FALSE(body->isVisible());
    EXPECT_FALSE(status->isVisible());
}

TEST_F(StatusDisplayTest, TheCountNeverGoesBelowZeroAndTheCursorFollowsIt)
{
    BusyNote* a = busyNote(QStringLiteral("A"));
    BusyNote* b = busyNote(QStringLiteral("B"));
    EXPECT_EQ(hub()->showing(), 2);
    a->hide();
    EXPECT_EQ(hub()->showing(), 1);
    EXPECT_TRUE(busyCursor());
    a->hide(); // hidden already: not counted twice
    b->hide();
    EXPECT_EQ(hub()->showing(), 0);
    EXPECT_TRUE(cursorCleared());

    // An extra decrement at zero must be dropped, not remembered. Had the count gone to -1, the
    // show() below would bring it to 0 and leave the cursor plain; it has to reach 1.
    hub()->changeShowing(-1);
    EXPECT_EQ(hub()->showing(), 0);
    EXPECT_TRUE(cursorCleared());

    a->show();
    EXPECT_EQ(hub()->showing(), 1);
    EXPECT_TRUE(busyCursor());
    delete a; // a note that goes away while busy stops counting
    EXPECT_EQ(hub()->showing(), 0);
    EXPECT_TRUE(cursorCleared());
}

TEST_F(StatusDisplayTest, ANoteCountsOnlyWhileItsPageIsShown)
{
    auto* bar = add<StatusBar>();
    auto* tabs = add<QTabWidget>();
    auto* first = new QWidget;
    auto* second = new QWidget;
    // add() puts a widget into the layout of its target, so a page needs a layout before the note
    // comes.
    new QVBoxLayout(first);
    new QVBoxLayout(second);
    tabs->addTab(first, QStringLiteral("Run"));
    tabs->addTab(second, QStringLiteral("Results"));
    auto* note = add<BusyNote>(second);
    note->setText(QStringLiteral("Exporting"));
    QTest::qWait(0); // the layout shows the new note
    EXPECT_EQ(shows(bar), idle());

    // The test never shows or hides the note itself; changing the page does, and the count
    // follows.
    tabs->setCurrentWidget(second);
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Exporting")));
    tabs->setCurrentWidget(first);
    EXPECT_EQ(shows(bar), idle());
    EXPECT_TRUE(cursorCleared());
}

TEST_F(StatusDisplayTest, NotesFollowTheirViewIntoAnotherWindow)
{
    auto* bar = add<StatusBar>();
    QWidget picker;
    auto* pickerBar = new StatusBar(&picker);
    new QVBoxLayout(&picker);
    picker.layout()->addWidget(pickerBar);
    picker.show();

    // A view built on its own, then placed in the window with its notes inside.
    auto* view = new QWidget;
    auto* busy = new BusyNote(view);
    // The texts are set while the view has no parent. The notes are then in a window of their own,
    // so the bar must stay idle, and the texts must not be lost when the view moves.
    busy->setText(QStringLiteral("Refreshing"));
    auto* status = new StatusNote(view);
    status->setText(QStringLiteral("Refreshed 3 servers"));
    new QVBoxLayout(view);
    view->layout()->addWidget(busy);
    view->layout()->addWidget(status);
    EXPECT_EQ(shows(bar), idle());

    content->addWidget(view);
    QTest::qWait(0); // the layout shows the view
    EXPECT_EQ(shows(bar), doing(QStringLiteral("Refreshing"), QStringLiteral("Refreshed 3 servers")));
    EXPECT_TRUE(busyCursor());

    // Adding the view to another layout gives it a new parent. The old window must lose both texts
    // and its busy cursor, and the new one must gain them.
    picker.layout()->addWidget(view);
    QTest::qWait(0);
    EXPECT_EQ(shows(bar), idle());
    EXPECT_TRUE(cursorCleared());
    EXPECT_EQ(shows(pickerBar), doing(QStringLiteral("Refreshing"), QStringLiteral("Refreshed 3 servers")));
    EXPECT_EQ(picker.cursor().shape(), Qt::BusyCursor);
}

TEST_F(StatusDisplayTest, AWindowClosesWithItsNotesStillBusy)
{
    add<StatusBar>();
    busyNote(QStringLiteral("Running"));
    statusNote(QStringLiteral("Started"));
    // Closing hides the window, then reset() destroys the bar and the notes together while one is
    // still busy.
    window->close();
    window.reset();
    SUCCEED(); // under the sanitizers: nothing touched after it was freed
}

TEST_F(StatusDisplayTest, LongTextsAreCutAndTheMessageIsItsOwnTooltip)
{
    auto* bar = add<StatusBar>();
    auto* assistant = new QPushButton(QStringLiteral("Assistant"));
    bar->setTools(assistant);
    // 300 letters are far wider than the window of 640, so both labels have to cut. The tags in
    // front show whether markup is taken literally.
    const QString message = QStringLiteral("<b>Msg 50000</b> ") + QString(300, QLatin1Char('x'));
    statusNote(message);
    busyNote(QStringLiteral("Step ") + QString(300, QLatin1Char('y')));
    // The cut depends on the width the layout gives the labels, so the events must run before
    // shownText is read.
    QTest::qWait(0);

    auto* messageText = bar->findChild<ElidedLabel*>(QStringLiteral("MessageText"));
    auto* doingText = bar->findChild<ElidedLabel*>(QStringLiteral("DoingText"));
    ASSERT_TRUE(messageText && doingText);
    // The label keeps the whole message; only shownText ends in the ellipsis, U+2026.
    EXPECT_EQ(messageText->text(), message);
    EXPECT_EQ(messageText->textFormat(), Qt::PlainText);
    EXPECT_TRUE(messageText->shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(doingText->shownText().endsWith(QChar(0x2026)));
    // A long text must not push the bar, and the window with it, wider.
    EXPECT_LE(bar->width(), window->width());
    // The tooltip shows the markup as text.
    EXPECT_TRUE(messageText->toolTip().contains(QStringLiteral("&lt;b&gt;Msg 50000&lt;/b&gt;")));

    EXPECT_EQ(bar->tools(), assistant);
    EXPECT_TRUE(assistant->isVisible());
    EXPECT_GE(assistant->geometry().left(), messageText->geometry().right());
}

} // namespace
} // namespace quarlend::desktop
