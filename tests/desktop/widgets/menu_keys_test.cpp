#include "desktop/widgets/menu_keys.h"

#include "desktop/styles/quarlend_styles.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quarlend::desktop {
namespace {

// A main window whose menu has a shortcut at the top, one in a nested submenu and one on a disabled item. Its menu
// bar is the window's menu widget, or sits inside a header band that is.
struct MenuWindow {
    explicit MenuWindow(bool inHeader = false)
    {
        bar = new QMenuBar;
        if (inHeader) {
            auto* header = new QWidget;
            (new QHBoxLayout(header))->addWidget(bar);
            window.setMenuWidget(header);
        } else {
            window.setMenuBar(bar);
        }
        QMenu* file = bar->addMenu(QStringLiteral("&File"));
        open = file->addAction(QStringLiteral("&Open..."));
        open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
        file->addSeparator();
        QMenu* recent = file->addMenu(QStringLiteral("&Recent"));
        QMenu* lists = recent->addMenu(QStringLiteral("Saved &lists"));
        openLast = lists->addAction(QStringLiteral("Open &last list"));
        openLast->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
        QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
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
        return QTest::qWaitForWindowActive(&window);
    }

    QMainWindow window;
    QMenuBar* bar;
    QAction* open;
    QAction* openLast;
    QAction* remove;
};

struct BarCase {
    const char* name;
    bool barVisible;
    bool inHeader;
};

TEST(MenuKeysTest, ShortcutsOfTheWholeMenuTreeWorkWhetherTheBarIsShownOrNot)
{
    for (const BarCase c : {BarCase{"menu bar in the window", true, false}, BarCase{"menu bar hidden", false, false},
                            BarCase{"hidden menu bar inside a header band", false, true}}) {
        SCOPED_TRACE(c.name);
        MenuWindow menu(c.inHeader);
        menu.bar->setVisible(c.barVisible);
        MenuKeys::attach(&menu.window);
        ASSERT_TRUE(menu.showActive());
        QSignalSpy opened(menu.open, &QAction::triggered);
        QSignalSpy openedLast(menu.openLast, &QAction::triggered);

        QTest::keyClick(&menu.window, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(&menu.window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);

        EXPECT_EQ(opened.count(), 1);
        EXPECT_EQ(openedLast.count(), 1);
    }
}

TEST(MenuKeysTest, ADisabledItemsShortcutDoesNothingUntilItIsEnabled)
{
    MenuWindow menu;
    menu.bar->hide();
    MenuKeys::attach(&menu.window);
    ASSERT_TRUE(menu.showActive());
    QSignalSpy removed(menu.remove, &QAction::triggered);

    QTest::keyClick(&menu.window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(removed.count(), 0);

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
    menu.bar->hide();
    MenuKeys::attach(&menu.window);
    QAction* run = menu.bar->addMenu(QStringLiteral("&Run"))->addAction(QStringLiteral("&Run script"));
    run->setShortcut(QKeySequence(Qt::Key_F5));
    ASSERT_TRUE(menu.showActive());
    QSignalSpy ran(run, &QAction::triggered);

    QTest::keyClick(&menu.window, Qt::Key_F5);

    EXPECT_EQ(ran.count(), 1);
}

// How a person reaches the menu bar from a text box; each way ends with the File menu open or with no menu.
struct ReachCase {
    const char* name;
    std::function<void(QWidget* focus)> keys;
    bool fileOpen;
};

TEST(MenuKeysTest, TheKeyboardReachesTheMenuBarAndAnAltChordTypesNothing)
{
    QuarlendStyles::apply(*qApp, Theme::Light);
    const QList<ReachCase> cases = {
        {"Alt+F", [](QWidget* focus) { QTest::keyClick(focus, Qt::Key_F, Qt::AltModifier); }, true},
        {"F10", [](QWidget* focus) { QTest::keyClick(focus, Qt::Key_F10); }, true},
        {"Alt alone, then Down",
         [](QWidget* focus) {
             QTest::keyPress(focus, Qt::Key_Alt, Qt::AltModifier);
             QTest::keyRelease(focus, Qt::Key_Alt, Qt::NoModifier);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
         },
         true},
        {"Alt+Q, no menu's letter", [](QWidget* focus) { QTest::keyClick(focus, Qt::Key_Q, Qt::AltModifier); }, false},
    };
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.name);
        MenuWindow menu(true);
        auto* box = new QPlainTextEdit;
        menu.window.setCentralWidget(box);
        MenuKeys::attach(&menu.window);
        ASSERT_TRUE(menu.showActive());
        box->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }));

        c.keys(box);

        QMenu* file = menu.bar->actions().first()->menu();
        EXPECT_EQ(QTest::qWaitFor([&] { return file->isVisible(); }, c.fileOpen ? 5000 : 100), c.fileOpen);
        file->hide();
        EXPECT_EQ(box->toPlainText(), QString()) << "the chord typed into the box";
    }
}

} // namespace
} // namespace quarlend::desktop
