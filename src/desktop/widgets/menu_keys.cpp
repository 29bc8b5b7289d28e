#include "desktop/widgets/menu_keys.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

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

// Qt hands a key press with Alt and a letter that no shortcut took to the focused widget as text, so a text box
// would take Alt+Q as a "q". Alt with Control is AltGr on some keyboards and types on.
class AltChordGuard : public QObject {
public:
    using QObject::QObject;

protected:
    static bool typesText(QObject* watched)
    {
        return qobject_cast<QLineEdit*>(watched) || qobject_cast<QPlainTextEdit*>(watched)
            || qobject_cast<QTextEdit*>(watched) || qobject_cast<QAbstractSpinBox*>(watched);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        return typesText(watched) && (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == Qt::AltModifier
            && !key->text().isEmpty() && key->text().front().isPrint();
    }
};

void guardAltChords()
{
    static QPointer<AltChordGuard> guard;
    if (guard)
        return;
    guard = new AltChordGuard(qApp);
    qApp->installEventFilter(guard);
}

// The first menu the person can open, as a desktop's F10 does.
void openFirstMenu(QMainWindow* window)
{
    QMenuBar* bar = menuBarOf(window);
    if (!bar || !bar->isVisible())
        return;
    for (QAction* action : bar->actions()) {
        if (action->isVisible() && action->isEnabled() && action->menu()) {
            bar->setActiveAction(action);
            return;
        }
    }
}

} // namespace

void MenuKeys::attach(QMainWindow* window)
{
    window->installEventFilter(new MenuKeysFilter(window));
    auto* f10 = new QAction(window);
    f10->setShortcut(Qt::Key_F10);
    QObject::connect(f10, &QAction::triggered, window, [window] { openFirstMenu(window); });
    window->addAction(f10);
    guardAltChords();
}

} // namespace quarlend::desktop
