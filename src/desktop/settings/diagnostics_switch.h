#pragma once

#include <QString>

namespace quarlend::desktop {

class SettingsStore;

// Keeps the diagnostics log in step with the Diagnostics setting.
class DiagnosticsSwitch {
public:
    DiagnosticsSwitch() = delete;

    // Applies the setting now and again after every save. folder: where log files go; null for the default
    // logs folder.
    static void follow(SettingsStore& store, const QString& folder = {});

    // On turns the log on (an open log stays as it is). Off turns it off, unless QUARLEND_DIAGNOSTICS asks for
    // the log: what the environment turned on at start stays on whatever the setting says.
    static void apply(bool on, const QString& folder = {});
};

} // namespace quarlend::desktop
