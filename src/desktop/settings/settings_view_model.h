#pragma once

#include "desktop/settings/settings_store.h"
#include "platform/command.h"
#include "platform/view_model_base.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quarlend::desktop {

// An editable copy of the desktop settings in force, for the settings window. Saving checks the rules file,
// writes the settings through the store (whose changed() applies them) and then emits saved(); a refused or
// failed save sets error() and emits nothing.
class SettingsViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QStringList themeNames READ themeNames CONSTANT)
    Q_PROPERTY(QString tenantId READ tenantId WRITE setTenantId NOTIFY tenantIdChanged)
    Q_PROPERTY(QString rulesFile READ rulesFile WRITE setRulesFile NOTIFY rulesFileChanged)
    Q_PROPERTY(bool useAzureCli READ useAzureCli WRITE setUseAzureCli NOTIFY useAzureCliChanged)
    Q_PROPERTY(int themeIndex READ themeIndex WRITE setThemeIndex NOTIFY themeIndexChanged)
    Q_PROPERTY(bool diagnostics READ diagnostics WRITE setDiagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString logsFolder READ logsFolder)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    // Copies the store's current settings; the store must outlive the view model.
    explicit SettingsViewModel(SettingsStore& store, QObject* parent = nullptr);

    // "Light", "Dark", "System": the choices of the theme box, in the order of themeIndex.
    QStringList themeNames() const;

    // As typed; empty for an absent setting. Only the saved settings are trimmed.
    QString tenantId() const { return tenantId_; }
    void setTenantId(const QString& tenantId) { setField(tenantId_, tenantId, &SettingsViewModel::tenantIdChanged); }
    QString rulesFile() const { return rulesFile_; }
    void setRulesFile(const QString& rulesFile)
    {
        setField(rulesFile_, rulesFile, &SettingsViewModel::rulesFileChanged);
    }
    bool useAzureCli() const { return useAzureCli_; }
    void setUseAzureCli(bool use) { setField(useAzureCli_, use, &SettingsViewModel::useAzureCliChanged); }
    // The position in themeNames(), or -1 when the stored theme is none of them.
    int themeIndex() const { return themeIndex_; }
    void setThemeIndex(int index) { setField(themeIndex_, index, &SettingsViewModel::themeIndexChanged); }
    bool diagnostics() const { return diagnostics_; }
    void setDiagnostics(bool on) { setField(diagnostics_, on, &SettingsViewModel::diagnosticsChanged); }

    // The folder of the diagnostics logs and crash reports, worked out anew at each call.
    QString logsFolder() const;

    // The last refusal or failure; none at first, and kept after a later save succeeds.
    const std::optional<QString>& error() const { return error_; }
    // What the window itself could not do goes on the same line: the logs folder the desktop did not open.
    void setError(const QString& error)
    {
        setField(error_, std::optional<QString>(error), &SettingsViewModel::errorChanged);
    }

    // Runs save(); it can always execute.
    platform::Command* saveCommand() const { return saveCommand_; }

    // Throws what the store throws other than IoError and AccessDeniedError.
    void save();

Q_SIGNALS:
    void tenantIdChanged();
    void rulesFileChanged();
    void useAzureCliChanged();
    void themeIndexChanged();
    void diagnosticsChanged();
    void errorChanged();
    // After the settings were stored and the store's changed() has run; sender() is the view model.
    void saved();

private:
    SettingsStore& store_;
    QString tenantId_;
    QString rulesFile_;
    bool useAzureCli_;
    int themeIndex_;
    bool diagnostics_;
    std::optional<QString> error_;
    platform::Command* saveCommand_;
};

} // namespace quarlend::desktop
