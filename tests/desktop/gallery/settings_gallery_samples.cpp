// The settings window in the gallery, as it opens and after a refused save.
#include "style_gallery.h"

#include "desktop/settings/settings_store.h"
#include "desktop/settings/settings_view_model.h"
#include "desktop/settings/settings_window.h"

#include <functional>

namespace quarlend::desktop::gallery {

namespace {

// The store is never written: its settings are the defaults, and the samples only type into the window.
SettingsWindow* settingsWindow(const std::function<void(SettingsViewModel&)>& edit)
{
    auto* store = new SettingsStore(QStringLiteral("/nonexistent/Quarlend/desktop.json"));
    auto* viewModel = new SettingsViewModel(*store, store);
    edit(*viewModel);
    auto* window = new SettingsWindow(viewModel);
    store->setParent(window);
    return window;
}

} // namespace

QUARLEND_GALLERY_SAMPLE(settingsWindow)
{
    return settingsWindow([](SettingsViewModel& settings) {
        settings.setTenantId(QStringLiteral("contoso.onmicrosoft.com"));
        settings.setThemeIndex(1);
        settings.setDiagnostics(true);
    });
}

QUARLEND_GALLERY_SAMPLE(settingsWindowError)
{
    return settingsWindow([](SettingsViewModel& settings) {
        settings.setRulesFile(QStringLiteral("/home/anna/rules/quarlend-production.json"));
        settings.setUseAzureCli(true);
        settings.save();
    });
}

} // namespace quarlend::desktop::gallery
