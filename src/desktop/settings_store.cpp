#include "desktop/settings_store.h"

#include "desktop/store_file.h"
#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>

namespace quarlend::desktop {

namespace {

// The file as text; invalid UTF-8 becomes U+FFFD and a byte-order mark is left for the JSON reader to skip.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString message = QStringLiteral("Could not read the file '%1': %2.").arg(path, file.errorString());
        if (file.error() == QFileDevice::PermissionsError)
            throw platform::AccessDeniedError(message);
        throw platform::IoError(message);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw platform::IoError(QStringLiteral("Could not read the file '%1': %2.").arg(path, file.errorString()));
    return QString::fromUtf8(bytes);
}

} // namespace

SettingsStore::SettingsStore(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path))
{
}

std::unique_ptr<SettingsStore> SettingsStore::open(const QString& path)
{
    auto store = std::make_unique<SettingsStore>(path);
    try {
        store->current_ = store->load();
    } catch (const platform::IoError& failure) {
        store->loadFailure_ = failure.message();
    } catch (const platform::AccessDeniedError& failure) {
        store->loadFailure_ = failure.message();
    }
    return store;
}

DesktopSettings SettingsStore::load() const
{
    // A folder or anything else that is no file counts as no file.
    if (!QFileInfo(path_).isFile())
        return {};
    const QString text = readText(path_);
    try {
        return DesktopJsonContext::read(text);
    } catch (const platform::JsonError&) {
        StoreFile::keepDamaged(path_);
        return {};
    }
}

void SettingsStore::save(const DesktopSettings& settings)
{
    StoreFile::write(path_, QString::fromUtf8(DesktopJsonContext::write(settings)));
    current_ = settings;
    Q_EMIT changed();
}

} // namespace quarlend::desktop
