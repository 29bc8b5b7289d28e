/*
 * Applies the store's diagnostics flag once when following starts and again on its change signal,
 * reading the flag afresh from the store each time.
 */
#include "desktop/settings/diagnostics_switch.h"

#include "core/diagnostics/diagnostic_log.h"
#include "desktop/settings/settings_store.h"

namespace quarlend::desktop {

using core::DiagnosticLog;

void DiagnosticsSwitch::follow(SettingsStore& store, const QString& folder)
{
    apply(store.current().diagnostics, folder);
    // The store is also the context object, so the connection ends with it and the captured
    // reference cannot outlive it.
    QObject::connect(&store, &SettingsStore::changed, &store,
                     [&store, folder] { apply(store.current().diagnostics, folder); });
}

void DiagnosticsSwitch::apply(bool on, const QString& folder)
{
    if (on) {
        DiagnosticLog::turnOn(folder);
        return;
    }
    if (DiagnosticLog::isOn() && !DiagnosticLog::isAskedFor(qEnvironmentVariable("QUARLEND_DIAGNOSTICS")))
        DiagnosticLog::turnOff();
}

} // namespace quarlend::desktop
