#pragma once

#include "desktop/settings/desktop_settings.h"
#include "platform/store_reading.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace quarlend::desktop {

// The desktop settings in force and their file, desktop.json. The application makes one, through open().
class SettingsStore : public QObject {
    Q_OBJECT

public:
    // A store over the file with the default settings in force; nothing is read yet.
    explicit SettingsStore(QString path, QObject* parent = nullptr);

    // A store with the settings load() gives. A file that cannot be read does not stop the tool: the store
    // then holds the defaults and problem() says why, for the window to show, and refuses every save, so the
    // file is never written over.
    static std::unique_ptr<SettingsStore> open(const QString& path);

    const QString& path() const { return path_; }
    const DesktopSettings& current() const { return current_; }
    // What reading the file met this session (StoreReading), or none.
    std::optional<platform::StoreProblem> problem() const;
    // How the window names the file.
    static platform::StoreName name();

    // The settings in the file; current() stays as it is. No file gives the defaults and creates none; a
    // file that is not valid settings is copied aside as path + ".damaged" and gives the defaults. Throws
    // IoError or AccessDeniedError when the file cannot be read, or whether it is there cannot be told.
    DesktopSettings load() const;

    // Writes the settings to the file, makes them current and emits changed(), also when they equal the
    // current ones. A failed or refused write throws IoError or AccessDeniedError and changes nothing.
    void save(const DesktopSettings& settings);

Q_SIGNALS:
    // After every save; sender() is the store. Receivers run in the order they were connected.
    void changed();

private:
    platform::StoreReading::Read<DesktopSettings> read() const;

    QString path_;
    DesktopSettings current_;
};

} // namespace quarlend::desktop
