/*
 * Drives the account menu with simulated clicks and reads back what its button, items and labels
 * show. Each test builds an AccountSetup first and a MenuWindow over its model second, so the
 * window goes away before the model it points to. Signed-in states come from a record or settings
 * on disk followed by a refresh, or from a sign-in picked in the menu itself. Opening the menu and
 * finishing a sign-in take turns of the event loop, so the tests wait for them with waitUntil.
 */
#include "desktop/account/account_menu.h"

#include "desktop/account/account_view_model.h"

#include "../../common/qt_print.h"
#include "../../common/run_task.h"
#include "../wait_until.h"
#include "account_setup.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <gtest/gtest.h>

using namespace quarlend::desktop;
using quarlend::desktop::testing::AccountSetup;
using quarlend::desktop::testing::waitUntil;
using quarlend::entra::testing::FakeBrowser;
using quarlend::platform::CancelToken;
using quarlend::testing::runTask;

namespace {

// The account menu at the top right of a window, over the setup's view model.
struct MenuWindow {
    explicit MenuWindow(AccountViewModel& model) : menu(new AccountMenu(&model))
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addStretch();
        layout->addWidget(menu, 0, Qt::AlignTop);
        window.resize(400, 300);
        window.show();
        // Clicks and global positions need a window on screen. The ASSERT macros of gtest do not
        // work in a constructor, so a failure here is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QPushButton* button() const { return menu->button(); }

    // Clicks the button and waits for the menu.
    [[nodiscard]] bool open() const
    {
        QTest::mouseClick(button(), Qt::LeftButton);
        return waitUntil([this] { return menu->menu()->isVisible(); });
    }

    // The items a person sees, in order: a separator is "-", the account line "account"; a disabled one is
    // in brackets.
    QStringList items() const
    {
        QStringList out;
        for (QAction* action : menu->menu()->actions()) {
            if (!action->isVisible())
                continue;
            QString text = action->isSeparator() ? u"-"_qs
                           : qobject_cast<QWidgetAction*>(action) ? u"account"_qs
                                                                  : action->text();
            // A separator never gets brackets, whatever its enabled state; a disabled "Sign in"
            // comes out as "[Sign in]".
            out += action->isEnabled() || action->isSeparator() ? text : u'[' + text + u']';
        }
        return out;
    }

    QAction* item(const QString& text) const
    {
        for (QAction* action : menu->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // Clicks the item as a person does; the menu closes.
    void pick(const QString& text) const
    {
        QMenu* open = menu->menu();
        // The menu must be open: the click goes to the middle of the item's rectangle, in the
        // menu's own coordinates. The text must match an action exactly, as item() gives nullptr
        // otherwise.
        QTest::mouseClick(open, Qt::LeftButton, {}, open->actionGeometry(item(text)).center());
    }

    QLabel* label(const char* name) const { return menu->menu()->findChild<QLabel*>(QString::fromLatin1(name)); }

    QWidget window;
    // Owned by the window, since the layout makes it a child there; it is not deleted here and
    // stays valid as long as the window does.
    AccountMenu* menu;
};

bool accented(const QPushButton* button)
{
    return button->property("class").toStringList().contains(u"accent"_qs);
}

} // namespace

TEST(AccountMenuTest, SignedInTheButtonShowsTheInitialsAndTheMenuTheAccount)
{
    AccountSetup setup;
    setup.writeRecord(u"ann.lee@contoso.example"_qs, u"t1"_qs);
    // Writing the record changes nothing in the model until this refresh reads it. The window
    // comes after, so the button has to take its first state from the model and not from a change
    // signal.
    runTask(setup.model.refreshAsync(CancelToken()));
    MenuWindow window(setup.model);

    QPushButton* button = window.button();
    // The dot separates "ann" from "lee", which gives A and L.
    EXPECT_EQ(button->text(), u"AL"_qs);
    EXPECT_TRUE(button->icon().isNull());
    EXPECT_EQ(button->toolTip(), u"Signed in as ann.lee@contoso.example"_qs);
    EXPECT_EQ(button->accessibleName(), u"Account"_qs);
    EXPECT_EQ(button->property("class").toStringList(), (QStringList{u"account"_qs, u"accent"_qs}));

    ASSERT_TRUE(window.open());
    EXPECT_EQ(window.items(), (QStringList{u"[account]"_qs, u"-"_qs, u"Settings..."_qs, u"Sign out"_qs}));
    QLabel* account = window.label("accountText");
    QLabel* tenant = window.label("tenantText");
    ASSERT_TRUE(account && tenant);
    EXPECT_EQ(account->text(), u"Signed in as ann.lee@contoso.example"_qs);
    EXPECT_EQ(account->font().weight(), QFont::DemiBold);
    EXPECT_EQ(tenant->text(), u"Tenant t1"_qs);
    EXPECT_EQ(tenant->font().pixelSize(), 12);
    // Only true while the menu is open, because a widget counts as visible only when its parents
    // are.
    EXPECT_TRUE(tenant->isVisible());
    // Plain text keeps markup characters in a user name or tenant from being rendered.
    EXPECT_EQ(account->textFormat(), Qt::PlainText);
    EXPECT_EQ(tenant->textFormat(), Qt::PlainText);

    // Below the button, right edges aligned.
    const QRect shown = window.menu->menu()->geometry();
    const QRect area(button->mapToGlobal(QPoint(0, 0)), button->size());
    // QRect::bottom() is the last row inside the button, so the menu starts one further: a button
    // at top 10 and 30 high ends at 39, and the menu begins at 40.
    EXPECT_EQ(shown.top(), area.bottom() + 1);
    EXPECT_EQ(shown.right(), area.right());
}

TEST(AccountMenuTest, SignedOutTheButtonShowsTheIconAndTheMenuSignIn)
{
    AccountSetup setup;
    MenuWindow window(setup.model);
    EXPECT_TRUE(window.button()->text().isEmpty());
    EXPECT_FALSE(window.button()->icon().isNull());
    EXPECT_EQ(window.button()->iconSize(), QSize(16, 16));
    EXPECT_EQ(window.button()->toolTip(), u"Not signed in"_qs);
    EXPECT_FALSE(accented(window.button()));
    ASSERT_TRUE(window.open());
    EXPECT_EQ(window.items(), (QStringList{u"Sign in"_qs, u"Settings..."_qs}));
}

// The az login has no user name: the icon stands on the accent, and no tenant line without a tenant.
TEST(AccountMenuTest, InAzLoginModeTheButtonShowsTheIconOnTheAccent)
{
    AccountSetup setup;
    setup.saveSettings(std::nullopt, true);
    runTask(setup.model.refreshAsync(CancelToken()));
    MenuWindow window(setup.model);
    EXPECT_TRUE(window.button()->text().isEmpty());
    EXPECT_FALSE(window.button()->icon().isNull());
    EXPECT_TRUE(accented(window.button()));
    ASSERT_TRUE(window.open());
    EXPECT_EQ(window.items(), (QStringList{u"[account]"_qs, u"-"_qs, u"Settings..."_qs, u"Sign out"_qs}));
    EXPECT_EQ(window.label("accountText")->text(), u"Signed in through az login"_qs);
    // Checked with the menu open, so the label itself is hidden and not just its menu.
    EXPECT_FALSE(window.label("tenantText")->isVisible());
}

TEST(AccountMenuTest, ASignInRunsFromTheMenuAndCanBeCancelledThere)
{
    // In this mode the sign-in stays pending, which leaves time to open the menu again and cancel.
    AccountSetup setup(FakeBrowser::Mode::Stay);
    MenuWindow window(setup.model);
    ASSERT_TRUE(window.open());
    window.pick(u"Sign in"_qs);
    ASSERT_TRUE(setup.waitForBrowser());
    EXPECT_FALSE(window.menu->menu()->isVisible());

    ASSERT_TRUE(window.open());
    EXPECT_EQ(window.items(), (QStringList{u"[Sign in]"_qs, u"Cancel sign in"_qs, u"Settings..."_qs}));
    window.pick(u"Cancel sign in"_qs);
    ASSERT_TRUE(waitUntil([&] { return !setup.model.isBusy(); }));
    EXPECT_EQ(setup.model.error(), std::nullopt);

    ASSERT_TRUE(window.open());
    EXPECT_EQ(window.items(), (QStringList{u"Sign in"_qs, u"Settings..."_qs}));
}

TEST(AccountMenuTest, ASignInFromTheMenuAccentsTheButtonAndSignOutTakesItBack)
{
    AccountSetup setup;
    // The window exists before the sign-in, so button and items must follow the model's changes.
    MenuWindow window(setup.model);
    ASSERT_TRUE(window.open());
    window.pick(u"Sign in"_qs);
    ASSERT_TRUE(waitUntil([&] { return setup.model.isSignedIn(); }));
    EXPECT_EQ(window.button()->text(), u"A"_qs);
    EXPECT_TRUE(accented(window.button()));
    ASSERT_TRUE(window.open());
    EXPECT_EQ(window.items(), (QStringList{u"[account]"_qs, u"-"_qs, u"Settings..."_qs, u"Sign out"_qs}));

    window.pick(u"Sign out"_qs);
    ASSERT_TRUE(waitUntil([&] { return !setup.model.isSignedIn(); }));
    EXPECT_TRUE(window.button()->text().isEmpty());
    EXPECT_FALSE(accented(window.button()));
    EXPECT_EQ(window.button()->toolTip(), u"Not signed in"_qs);
}

TEST(AccountMenuTest, SettingsTellsTheHostWindow)
{
    AccountSetup setup;
    MenuWindow window(setup.model);
    QSignalSpy settings(window.menu, &AccountMenu::settingsClicked);
    ASSERT_TRUE(window.open());
    window.pick(u"Settings..."_qs);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_FALSE(window.menu->menu()->isVisible());
}

// A second click on the button closes the open menu, as it does for any menu button.
TEST(AccountMenuTest, ClickingTheButtonOfTheOpenMenuClosesIt)
{
    AccountSetup setup;
    MenuWindow window(setup.model);
    ASSERT_TRUE(window.open());
    // The events go to the window and not straight to the button as in open(), so Qt routes them
    // as it does real ones and the open popup takes part.
    QWindow* screen = window.window.windowHandle();
    const QPoint button = window.button()->mapTo(&window.window, window.button()->rect().center());
    QTest::mousePress(screen, Qt::LeftButton, {}, button);
    QTest::mouseRelease(screen, Qt::LeftButton, {}, button);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.menu->menu()->isVisible());
    ASSERT_TRUE(window.open());
}
