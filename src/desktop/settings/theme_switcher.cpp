/*
 * Turns the stored theme choice into a light or dark style and keeps it applied. One lambda in
 * follow() does the work: it runs once at the start, then on the store's changed() and the colour
 * scheme's updated(). It reads the settings and the desktop's preference anew on each run, so no
 * copy can go stale.
 */
#include "desktop/settings/theme_switcher.h"

#include "desktop/settings/settings_store.h"
#include "desktop/settings/system_color_scheme.h"
#include "desktop/styles/quarlend_styles.h"

#include <QApplication>

namespace quarlend::desktop {

namespace {

void applyTheme(QApplication& application, ThemeVariant variant, const SystemColorScheme& desktop)
{
    const bool dark = variant == ThemeVariant::Dark || (variant == ThemeVariant::Default && desktop.prefersDark());
    QuarlendStyles::apply(application, dark ? Theme::Dark : Theme::Light);
}

} // namespace

void ThemeSwitcher::follow(QApplication& application, SettingsStore& store)
{
    // Parented to the store, which deletes it when it goes itself; no other pointer to it is kept
    // here.
    follow(application, store, *new SystemColorScheme(QDBusConnection::sessionBus(), &store));
}

void ThemeSwitcher::follow(QApplication& application, SettingsStore& store, SystemColorScheme& desktop)
{
    const auto apply = [&application, &store, &desktop] {
        applyTheme(application, toVariant(store.current().theme), desktop);
    };
    apply();
    QObject::connect(&store, &SettingsStore::changed, &store, apply);
    QObject::connect(&desktop, &SystemColorScheme::updated, &store, [apply, &store] {
        // Light and Dark do not depend on the desktop, so they need no restyling here.
        if (toVariant(store.current().theme) == ThemeVariant::Default)
            apply();
    });
}

ThemeVariant ThemeSwitcher::toVariant(ThemeChoice choice)
{
    switch (choice) {
    case ThemeChoice::Light:
        return ThemeVariant::Light;
    case ThemeChoice::Dark:
        return ThemeVariant::Dark;
    default:
        return ThemeVariant::Default;
    }
}

} // namespace quarlend::desktop
