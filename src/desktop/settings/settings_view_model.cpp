/*
 * Holds the settings as editable fields, filled from the store at construction and turned back
 * into one settings value by save(). Two helpers translate between the stored theme and its
 * position in the list the user sees, which has an order of its own. A bad rules path ends save()
 * before the store is touched, and that refusal and storage failures both end up as text in
 * setError().
 */
#include "desktop/settings/settings_view_model.h"

#include "core/diagnostics/diagnostic_log.h"
#include "platform/errors.h"

#include <QFileInfo>

namespace quarlend::desktop {

namespace {

// In the order of SettingsViewModel::themeNames().
constexpr ThemeChoice themeChoices[] = {ThemeChoice::Light, ThemeChoice::Dark, ThemeChoice::System};

// System is 0 in the enum but index 2 here. An unknown stored value such as 7 gives -1, and
// themeAt() turns -1 into System, so a save with that index replaces the 7.
int themeIndexOf(ThemeChoice theme)
{
    for (int index = 0; index < int(std::size(themeChoices)); ++index) {
        if (themeChoices[index] == theme)
            return index;
    }
    return -1;
}

ThemeChoice themeAt(int index)
{
    return index >= 0 && index < int(std::size(themeChoices)) ? themeChoices[index] : ThemeChoice::System;
}

// save() trims before calling this, so a box holding only spaces is stored as absent and not as an
// empty text.
std::optional<QString> absentWhenEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

SettingsViewModel::SettingsViewModel(SettingsStore& store, QObject* parent)
    : ViewModelBase(parent),
      store_(store),
      tenantId_(store.current().tenantId.value_or(QString())),
      rulesFile_(store.current().rulesFile.value_or(QString())),
      useAzureCli_(store.current().useAzureCli),
      themeIndex_(themeIndexOf(store.current().theme)),
      diagnostics_(store.current().diagnostics),
      saveCommand_(new platform::Command([this] { save(); }, {}, this))
{
}

QStringList SettingsViewModel::themeNames() const
{
    QStringList names;
    for (ThemeChoice choice : themeChoices)
        names += themeChoiceName(choice);
    return names;
}

QString SettingsViewModel::logsFolder() const
{
    return core::DiagnosticLog::defaultFolder();
}

void SettingsViewModel::save()
{
    const QString rules = rulesFile_.trimmed();
    // Only a file will do: a folder at the path is no rules file.
    if (!rules.isEmpty() && !QFileInfo(rules).isFile()) {
        setError(QStringLiteral("Rules file not found: ") + rules);
        return;
    }
    // The values are matched by position to the members of DesktopSettings. Swapping the two texts
    // or the two flags would still compile.
    const DesktopSettings settings{absentWhenEmpty(tenantId_.trimmed()), absentWhenEmpty(rules), useAzureCli_,
                                   themeAt(themeIndex_), diagnostics_};
    try {
        store_.save(settings);
    } catch (const platform::IoError& failure) {
        setError(QStringLiteral("Could not save the settings: ") + failure.message());
        return;
    } catch (const platform::AccessDeniedError& failure) {
        setError(QStringLiteral("Could not save the settings: ") + failure.message());
        return;
    }
    Q_EMIT saved();
}

} // namespace quarlend::desktop
