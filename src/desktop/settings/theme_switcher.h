#pragma once
// Follows the Theme setting, and for System the desktop's colour scheme, with the application's theme.

#include "desktop/settings/desktop_settings.h"

class QApplication;

namespace quarlend::desktop {

class SettingsStore;
class SystemColorScheme;

// The theme the application asks for: Default follows the desktop's colour scheme.
enum class ThemeVariant { Default, Light, Dark };

// Keeps the application's theme in step with the Theme setting and, for System, with the desktop.
class ThemeSwitcher {
public:
    ThemeSwitcher() = delete;

    // Applies the store's theme now, again after every save, and while the setting follows the desktop,
    // whenever the desktop's colour scheme changes (read over the session bus).
    static void follow(QApplication& application, SettingsStore& store);
    // The same with the given desktop colour scheme, which must live as long as the store.
    static void follow(QApplication& application, SettingsStore& store, SystemColorScheme& desktop);

    // Light and Dark as chosen; System, and a number that is no member, Default.
    static ThemeVariant toVariant(ThemeChoice choice);
};

} // namespace quarlend::desktop
