/*
 * Reads and writes the settings file through StoreReading and keeps the settings in force in
 * memory. open() and load() share one private read: open() settles for the defaults when the file
 * is unreadable, while load() throws.
 */
#include "desktop/settings/settings_store.h"

#include "desktop/settings/store_file.h"

namespace quarlend::desktop {

SettingsStore::SettingsStore(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path))
{
}

std::unique_ptr<SettingsStore> SettingsStore::open(const QString& path)
{
    auto store = std::make_unique<SettingsStore>(path);
    // Set directly and not through save(), so opening neither writes the file nor emits changed().
    store->current_ = store->read().value.value_or(DesktopSettings{});
    return store;
}

DesktopSettings SettingsStore::load() const
{
    const auto read = this->read();
    read.throwIfUnreadable();
    return read.value.value_or(DesktopSettings{});
}

platform::StoreReading::Read<DesktopSettings> SettingsStore::read() const
{
    return platform::StoreReading::read(
        path_, [](const QByteArray& text) { return DesktopJsonContext::read(QString::fromUtf8(text)); });
}

std::optional<platform::StoreProblem> SettingsStore::problem() const
{
    return platform::StoreReading::problem(path_);
}

platform::StoreName SettingsStore::name()
{
    return {QStringLiteral("The settings"), QStringLiteral("so the defaults are in force"),
            QStringLiteral("the next change to the settings")};
}

void SettingsStore::save(const DesktopSettings& settings)
{
    platform::StoreReading::refuseWrite(path_, name().what);
    StoreFile::write(path_, QString::fromUtf8(DesktopJsonContext::write(settings)));
    platform::StoreReading::written(path_);
    // Reached only when nothing above threw. It must come before the signal, because receivers
    // such as DiagnosticsSwitch read current().
    current_ = settings;
    Q_EMIT changed();
}

} // namespace quarlend::desktop
