/*
 * Checks that the dialog service asks its question in a window over the owner and turns the user's
 * gesture into a yes or no. A test starts confirmAsync inside a RunningTask, gets the window
 * through openWindow, acts on it, lets the task finish and only then reads the result. The owner
 * window is shared by the fixture and has to be on screen first. The last test also changes the
 * application's theme and looks at the pixels of the buttons.
 */
#include "desktop/dialogs/confirm_window.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/styles/quarlend_styles.h"
#include "../../common/qt_print.h"
#include "../running_task.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace quarlend::desktop {
namespace {

using testing::RunningTask;

class DialogServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner.resize(800, 600);
        owner.show();
        // A fatal failure here skips the test body, so no question is asked over an owner that
        // never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }

    void TearDown() override
    {
        // A question a failed test left open is answered, so its task ends while the owner still exists.
        for (ConfirmWindow* window : owner.findChildren<ConfirmWindow*>())
            window->reject();
        // Rejecting a window may leave the waiting task to be resumed by the event loop, so the
        // loop gets a turn before the owner goes away.
        QTest::qWait(0);
    }

    // The question window the service opened over the owner, shown and active.
    ConfirmWindow* openWindow()
    {
        ConfirmWindow* window = nullptr;
        // The window may appear only after confirmAsync has returned, so each poll looks it up
        // afresh.
        const bool shown = QTest::qWaitFor([&] {
            window = owner.findChild<ConfirmWindow*>();
            return window && window->isVisible();
        });
        if (!shown)
            return nullptr;
        // The key tests depend on the focus, so the window has to be active and not just visible.
        // A timeout in either wait gives null, which callers assert on.
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window) ? window : nullptr;
    }

    // Declared before the service, whose callback points to it, so it is destroyed after the
    // service.
    QMainWindow owner;
    DialogService service{[this] { return static_cast<QWidget*>(&owner); }};
};

TEST_F(DialogServiceTest, WithoutAnOwnerTheAnswerIsNoAndNothingIsShown)
{
    DialogService noOwner([] { return static_cast<QWidget*>(nullptr); });
    RunningTask<bool> asking(noOwner.confirmAsync(QStringLiteral("Remove the list?"), QString()));

    ASSERT_TRUE(asking.finished()); // at once, without waiting for any event
    EXPECT_FALSE(asking.result());
    // A dialog counts as top-level even when it has a parent, and hidden ones are listed too, so
    // this also finds a window that was made but not shown.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<ConfirmWindow*>(widget), nullptr);
}

TEST_F(DialogServiceTest, ShowsTheQuestionAndDetailModallyOverTheOwner)
{
    // The tags in the question and the ampersand in the detail have to come through unchanged, and
    // the detail is long enough to wrap at a width of 480.
    const QString question = QStringLiteral("Run the script on 12 databases? <b>It changes data.</b>");
    const QString detail = QStringLiteral(
        "The script changes data on server sql-01 & sql-02. It inserts, updates or deletes rows, and each database "
        "commits on its own: a failure on one database does not undo what the others did. Make sure you have a "
        "backup of every database in the list before you go on.");
    RunningTask<bool> asking(service.confirmAsync(question, detail));
    ConfirmWindow* window = openWindow();
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quarlend"));
    EXPECT_EQ(window->parentWidget(), &owner);
    // Window modality blocks the owner, but not unrelated windows of the application.
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(window->width(), 480);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()); // not resizable
    auto* questionText = window->findChild<QLabel*>(QStringLiteral("QuestionText"));
    auto* detailText = window->findChild<QLabel*>(QStringLiteral("DetailText"));
    ASSERT_NE(questionText, nullptr);
    ASSERT_NE(detailText, nullptr);
    EXPECT_EQ(questionText->text(), question);
    EXPECT_EQ(questionText->textFormat(), Qt::PlainText);
    EXPECT_EQ(detailText->text(), detail);
    EXPECT_EQ(detailText->textFormat(), Qt::PlainText);
    EXPECT_TRUE(detailText->property("class").toStringList().contains(QStringLiteral("muted")));
    // The height fits the wrapped texts and the buttons under them.
    QPushButton* no = window->findChild<QPushButton*>(QStringLiteral("NoButton"));
    ASSERT_NE(no, nullptr);
    // If the height had been worked out for unwrapped text, the detail would run into the buttons
    // or the buttons would fall outside the window.
    EXPECT_LT(detailText->geometry().bottom(), no->geometry().top());
    EXPECT_LE(no->geometry().bottom(), window->height());

    // The question is answered before the test ends, so the task does not outlive it unfinished.
    window->reject();
    ASSERT_TRUE(asking.finish());
}

// Finds a button by the text the user sees, and gives null when no button has it.
QPushButton* button(ConfirmWindow* window, const QString& text)
{
    for (QPushButton* candidate : window->findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

void keyOnFocus(ConfirmWindow* window, Qt::Key key)
{
    // keyClick delivers to the widget it is given and does not look for the focus itself, so the
    // focused widget is looked up each time; the window stands in when there is none.
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus ? focus : window, key);
}

struct Answer {
    const char* gesture;
    std::function<void(ConfirmWindow*)> act;
    bool answer;
};

TEST_F(DialogServiceTest, OnlyYesAnswersYes)
{
    // The focus starts on No, so a bare Return answers no. One Tab moves it to Yes and a second
    // brings it back to No, which is why the same Return gives yes after one Tab and no after two.
    const Answer answers[] = {
        {"click Yes", [](ConfirmWindow* w) { QTest::mouseClick(button(w, QStringLiteral("Yes")), Qt::LeftButton); },
         true},
        {"click No", [](ConfirmWindow* w) { QTest::mouseClick(button(w, QStringLiteral("No")), Qt::LeftButton); },
         false},
        {"Return", [](ConfirmWindow* w) { keyOnFocus(w, Qt::Key_Return); }, false},
        {"Enter", [](ConfirmWindow* w) { keyOnFocus(w, Qt::Key_Enter); }, false},
        {"Escape", [](ConfirmWindow* w) { keyOnFocus(w, Qt::Key_Escape); }, false},
        {"Tab to Yes, then Return",
         [](ConfirmWindow* w) {
             keyOnFocus(w, Qt::Key_Tab);
             keyOnFocus(w, Qt::Key_Return);
         },
         true},
        {"Tab to Yes, then the keypad's Enter",
         [](ConfirmWindow* w) {
             keyOnFocus(w, Qt::Key_Tab);
             // The modifier marks the key as the keypad's, unlike the plain Enter case above.
             QTest::keyClick(w->focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
         },
         true},
        {"Tab to Yes and back to No, then Return",
         [](ConfirmWindow* w) {
             keyOnFocus(w, Qt::Key_Tab);
             keyOnFocus(w, Qt::Key_Tab);
             keyOnFocus(w, Qt::Key_Return);
         },
         false},
        {"Space with the focus on Yes",
         [](ConfirmWindow* w) {
             // Space presses the focused button whichever one is the default, so the focus is set
             // directly here instead of by Tab.
             button(w, QStringLiteral("Yes"))->setFocus();
             keyOnFocus(w, Qt::Key_Space);
         },
         true},
        {"the window closed by the desktop", [](ConfirmWindow* w) { w->windowHandle()->close(); }, false},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.gesture);
        RunningTask<bool> asking(service.confirmAsync(QStringLiteral("Replace the project file?"), QString()));
        ConfirmWindow* window = openWindow();
        ASSERT_NE(window, nullptr);
        // Several gestures use this button without a check of their own, so it has to be known to
        // exist first.
        ASSERT_NE(button(window, QStringLiteral("Yes")), nullptr);

        a.act(window);

        ASSERT_TRUE(asking.finish());
        EXPECT_EQ(asking.result(), a.answer);
        // This also matters for the next pass: openWindow takes the first question window it finds
        // and must not meet an old one.
        EXPECT_EQ(owner.findChild<ConfirmWindow*>(), nullptr); // made for one showing
    }
}

// The colours of the button's pixels at the middle of its left edge: on the edge, two pixels in, and inside.
struct Edge {
    QRgb ring;
    QRgb inner;
    QRgb fill;
};

Edge edgeOf(QPushButton* button)
{
    // grab() renders the button into an image, so the colours are what the style really paints in
    // its present state of focus.
    const QImage image = button->grab().toImage();
    const int middle = image.height() / 2;
    // For an image 32 pixels high this reads row 16 at columns 1, 3 and 5, away from the rounded
    // corners and the text in the middle.
    return {image.pixel(1, middle), image.pixel(3, middle), image.pixel(5, middle)};
}

TEST_F(DialogServiceTest, TheButtonEnterPressesLooksTheDefaultAndTabShowsARingOnEachButtonInBothThemes)
{
    for (const Theme theme : {Theme::Light, Theme::Dark}) {
        SCOPED_TRACE(theme == Theme::Light ? "light" : "dark");
        // The theme applies to the whole application, so it is set before the window is made.
        QuarlendStyles::apply(*qApp, theme);
        const QRgb accent = QuarlendStyles::colour(ColourKey::AccentButton, theme).rgb();
        // The ring is the accent colour, and on the accent button the colour of its text, inside a band of the
        // accent that sets it off from the window, which may have the text's colour.
        const QRgb ring = QuarlendStyles::colour(ColourKey::SystemControlHighlightAccentBrush, theme).rgb();
        const QRgb ringOnAccent = QuarlendStyles::colour(ColourKey::AccentButtonText, theme).rgb();
        RunningTask<bool> asking(service.confirmAsync(QStringLiteral("Run walk.sql on 12 databases?"), QString()));
        ConfirmWindow* window = openWindow();
        ASSERT_NE(window, nullptr);
        QPushButton* yes = button(window, QStringLiteral("Yes"));
        QPushButton* no = button(window, QStringLiteral("No"));
        ASSERT_TRUE(yes && no);
        EXPECT_EQ(window->focusWidget(), no);
        EXPECT_EQ(edgeOf(no).fill, accent) << "the default answer wears the accent";
        // Only the default button may be filled with the accent, or the user could not tell what
        // Enter will do.
        EXPECT_NE(edgeOf(yes).fill, accent);

        keyOnFocus(window, Qt::Key_Tab);
        ASSERT_EQ(window->focusWidget(), yes);
        EXPECT_EQ(edgeOf(yes).ring, ring);
        // Without the focus, the accent button has the same colour at columns 1 and 3, so no ring
        // interrupts it.
        EXPECT_EQ(edgeOf(no).ring, accent) << "a button without the focus wears no ring";
        EXPECT_EQ(edgeOf(no).inner, accent) << "a button without the focus wears no ring";
        keyOnFocus(window, Qt::Key_Tab);
        ASSERT_EQ(window->focusWidget(), no);
        EXPECT_EQ(edgeOf(no).ring, accent) << "the ring on the accent button is lost in the window around it";
        // With the focus on No, columns 1, 3 and 5 read accent, text colour, accent: the ring lies
        // inside the button's edge.
        EXPECT_EQ(edgeOf(no).inner, ringOnAccent);
        EXPECT_EQ(edgeOf(no).fill, accent);
        // Yes is compared with its own fill, since without the focus its edge should simply
        // continue that colour.
        EXPECT_EQ(edgeOf(yes).ring, edgeOf(yes).fill) << "a button without the focus wears no ring";

        keyOnFocus(window, Qt::Key_Return);
        ASSERT_TRUE(asking.finish());
        EXPECT_FALSE(asking.result());
    }
    // Later tests in the same program share the application object, so they get the light theme
    // back.
    QuarlendStyles::apply(*qApp, Theme::Light);
}

} // namespace
} // namespace quarlend::desktop
