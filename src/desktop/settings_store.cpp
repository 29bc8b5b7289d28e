/*
 * Reads the desktop settings from a JSON file and writes them back, holding the current ones in
 * memory. A file that cannot be read leaves its message in loadFailure_, while damaged JSON is set
 * aside and counts as default settings, with no failure noted.
 */
#include "desktop/settings_store.h"

#include "desktop/store_file.h"
#include "platform/errors.h"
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
    const QString text = platform::readTextFile(path_);
    try {
        return DesktopJsonContext::read(text);
    } catch (const platform::JsonError&) {
        // Copied now, because the next save replaces the file at this path.
        StoreFile::keepDamaged(path_);
        return {};
    }
}

void SettingsStore::save(const DesktopSettings& settings)
{
    // Written first: if this throws, current_ keeps the old settings and changed() is not emitted.
    StoreFile::write(path_, QString::fromUtf8(DesktopJsonContext::write(settings)));
    current_ = settings;
    Q_EMIT changed();
}

} // namespace quarlend::desktop
