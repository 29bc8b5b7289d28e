#pragma once
// The desktop's own settings (tenant, rules file, Azure CLI, theme, diagnostics) and their desktop.json form.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quarlend::desktop {

// An integer that is none of the members stays as it was read from the file.
enum class ThemeChoice : int { System = 0, Light = 1, Dark = 2 };

// The member name ("System", "Light", "Dark"), or an empty text for any other value.
QString themeChoiceName(ThemeChoice choice);

// The five values the user edits in the settings window; the defaults are the settings of a first start.
struct DesktopSettings {
    std::optional<QString> tenantId;
    std::optional<QString> rulesFile;
    bool useAzureCli = false;
    ThemeChoice theme = ThemeChoice::System;
    bool diagnostics = false;

    friend bool operator==(const DesktopSettings&, const DesktopSettings&) = default;
    QString toString() const;
};

// The desktop.json mapping of DesktopSettings.
class DesktopJsonContext {
public:
    DesktopJsonContext() = delete;

    // The indented text: all five members in order, absent texts as null, no line end after the "}".
    static QByteArray write(const DesktopSettings& settings);

    // Keys match exactly and unknown ones are skipped; a JSON null document gives the defaults. Throws
    // JsonError for a text that is not JSON (comments and trailing commas included) or does not fit.
    static DesktopSettings read(const QString& text);
};

} // namespace quarlend::desktop
