/*
 * Simulates key presses on a main window and counts how often its menu actions fire, mostly with
 * the menu bar hidden. A window is built with its menus, given to MenuKeys::attach(), then shown
 * and made active before a key is pressed. The signal spies come before the presses because they
 * count only what is emitted after their creation.
 */
#include "desktop/menu_keys.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quarlend::desktop {
namespace {

// A main window whose menu has a shortcut at the top, one in a nested submenu and one on a disabled item.
struct MenuWindow {
    MenuWindow()
    {
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
        open = file->addAction(QStringLiteral("&Open..."));
        open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
        file->addSeparator();
        QMenu* recent = file->addMenu(QStringLiteral("&Recent"));
        QMenu* lists = recent->addMenu(QStringLiteral("Saved &lists"));
        openLast = lists->addAction(QStringLiteral("Open &last list"));
        openLast->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
        QMenu* edit = window.menuBar()->addMenu(QStringLiteral("&Edit"));
        remove = edit->addAction(QStringLiteral("&Remove list"));
        remove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
        remove->setEnabled(false);
        window.resize(640, 480);
    }

    // Shows the window and makes it the active one, which window shortcuts need.
    bool showActive()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        // Activation arrives through the event loop, so this waits for it and returns false on a
        // time-out; callers assert the result, since key presses to an inactive window would prove
        // nothing.
        return QTest::qWaitForWindowActive(&window);
    }

    // Owns the menus and, through them, the actions, so the pointers below are valid only as long
    // as this struct.
    QMainWindow window;
    QAction* open;
    QAction* openLast;
    QAction* remove;
};

struct BarCase {
    const char* name;
    bool barVisible;
};

TEST(MenuKeysTest, ShortcutsOfTheWholeMenuTreeWorkWhetherTheBarIsShownOrNot)
{
    for (const BarCase c : {BarCase{"menu bar in the window", true}, BarCase{"menu bar hidden", false}}) {
        SCOPED_TRACE(c.name);
        MenuWindow menu;
        // A child hidden explicitly stays hidden when its parent is shown, so showActive() does
        // not bring the bar back.
        menu.window.menuBar()->setVisible(c.barVisible);
        MenuKeys::attach(&menu.window);
        ASSERT_TRUE(menu.showActive());
        QSignalSpy opened(menu.open, &QAction::triggered);
        QSignalSpy openedLast(menu.openLast, &QAction::triggered);

        QTest::keyClick(&menu.window, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(&menu.window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);

        // Exactly one: zero means the shortcut was missed, two that it was handled twice.
        EXPECT_EQ(opened.count(), 1);
        EXPECT_EQ(openedLast.count(), 1);
    }
}

TEST(MenuKeysTest, ADisabledItemsShortcutDoesNothingUntilItIsEnabled)
{
    MenuWindow menu;
    menu.window.menuBar()->hide();
    MenuKeys::attach(&menu.window);
    ASSERT_TRUE(menu.showActive());
    QSignalSpy removed(menu.remove, &QAction::triggered);

    QTest::keyClick(&menu.window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(removed.count(), 0);

    // Enabled after attach(), so the shortcut has to follow the action's later state; the spy's
    // total goes 0, 1, and stays 1 once the item is disabled again.
    menu.remove->setEnabled(true);
    QTest::keyClick(&menu.window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(removed.count(), 1);

    menu.remove->setEnabled(false);
    QTest::keyClick(&menu.window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(removed.count(), 1);
}

TEST(MenuKeysTest, ItemsAddedBeforeTheWindowOpensGetTheirShortcut)
{
    MenuWindow menu;
    menu.window.menuBar()->hide();
    MenuKeys::attach(&menu.window);
    // This menu did not exist when attach() ran, so a set of shortcuts fixed at that moment would
    // miss F5.
    QAction* run = menu.window.menuBar()->addMenu(QStringLiteral("&Run"))->addAction(QStringLiteral("&Run script"));
    run->setShortcut(QKeySequence(Qt::Key_F5));
    ASSERT_TRUE(menu.showActive());
    QSignalSpy ran(run, &QAction::triggered);

    QTest::keyClick(&menu.window, Qt::Key_F5);

    EXPECT_EQ(ran.count(), 1);
}

} // namespace
} // namespace quarlend::desktop
