#include "desktop/widgets/menu_keys.h"

#include <QAction>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

// Qt takes a QAction's shortcut only while the action sits in a widget that is visible in the active window.
// For an action in a menu that means its menu bar: a hidden bar, or one the desktop took into its own global
// menu (QMenuBar::isNativeMenuBar), leaves the shortcuts of its items dead or up to the desktop. Adding each
// action to the window as well makes the window itself that visible widget. This is done whether the bar is
// native, hidden or drawn in the window: the action keeps a single shortcut however many widgets hold it, so
// there is never a clash, and a global menu that does not pass key presses on loses nothing. The action's own
// state still rules: Qt turns a disabled action's shortcut off, so its key does nothing.

namespace quarlend::desktop {

namespace {

void addShortcutActions(QWidget* window, const QList<QAction*>& actions)
{
    for (QAction* action : actions) {
        if (action->isSeparator())
            continue;
        if (!action->shortcuts().isEmpty())
            window->addAction(action); // a widget holds an action once, however often it is added
        if (QMenu* submenu = action->menu())
            addShortcutActions(window, submenu->actions());
    }
}

// The window's menu bar: its menu widget, or a bar inside it such as a header band holding the menu beside
// other controls. menuBar() would make a bar for a window that has none.
QMenuBar* menuBarOf(QMainWindow* window)
{
    QWidget* top = window->menuWidget();
    if (auto* bar = qobject_cast<QMenuBar*>(top))
        return bar;
    return top ? top->findChild<QMenuBar*>() : nullptr;
}

class MenuKeysFilter : public QObject {
public:
    explicit MenuKeysFilter(QMainWindow* window)
        : QObject(window)
        , window_(window)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Show) {
            if (QMenuBar* bar = menuBarOf(window_))
                addShortcutActions(window_, bar->actions());
        }
        return false;
    }

private:
    QMainWindow* window_;
};

} // namespace

void MenuKeys::attach(QMainWindow* window)
{
    window->installEventFilter(new MenuKeysFilter(window));
}

} // namespace quarlend::desktop
