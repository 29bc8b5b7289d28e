#pragma once

class QMainWindow;

namespace quarlend::desktop {

// Makes the keyboard shortcuts of a main window's menu work however the menu is shown, and lets the keyboard
// reach the menu bar: F10 opens its first menu, Alt alone moves into it, Alt with an item's letter opens that
// item. An Alt chord that no menu takes types nothing into a text box, in any window.
class MenuKeys {
public:
    MenuKeys() = delete;

    // Called once, after the window's menu is built and before the window is shown. Each time the window is
    // shown, every action of its menu tree that has a shortcut (submenus included) is added to the window
    // itself. Actions added to the menu after that get nothing.
    static void attach(QMainWindow* window);
};

} // namespace quarlend::desktop
