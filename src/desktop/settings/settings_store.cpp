#include "desktop/settings/settings_store.h"

#include "desktop/settings/store_file.h"
#include "platform/errors.h"
#include "platform/store_reading.h"
#include "platform/text_file.h"

#include <QFileInfo>

namespace quarlend::desktop {

SettingsStore::SettingsStore(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path))
{
}

std::unique_ptr<SettingsStore> SettingsStore::open(const QString& path)
{
    auto store = std::make_unique<SettingsStore>(path);
    try {
        if (const std::optional<DesktopSettings> read = store->read())
            store->current_ = *read;
        else if (std::optional<QString> failure = platform::StoreReading::keepDamaged(path))
            store->damagedCopyFailure_ = std::move(failure);
        else
            store->damagedCopy_ = path + QStringLiteral(".damaged");
    } catch (const platform::IoError& failure) {
        store->loadFailure_ = failure.message();
    } catch (const platform::AccessDeniedError& failure) {
        store->loadFailure_ = failure.message();
    }
    return store;
}

DesktopSettings SettingsStore::load() const
{
    if (std::optional<DesktopSettings> settings = read())
        return *settings;
    platform::StoreReading::keepDamaged(path_);
    return {};
}

std::optional<DesktopSettings> SettingsStore::read() const
{
    // A folder or anything else that is no file counts as no file.
    if (!QFileInfo(path_).isFile())
        return DesktopSettings{};
    const QString text = platform::readTextFile(path_);
    try {
        return DesktopJsonContext::read(text);
    } catch (const platform::JsonError&) {
        return std::nullopt;
    }
}

void SettingsStore::save(const DesktopSettings& settings)
{
    platform::StoreReading::refuseWrite(loadFailure_, QStringLiteral("The settings"));
    platform::StoreReading::refuseOverwrite(damagedCopyFailure_, QStringLiteral("The settings"));
    StoreFile::write(path_, QString::fromUtf8(DesktopJsonContext::write(settings)));
    current_ = settings;
    Q_EMIT changed();
}

} // namespace quarlend::desktop
