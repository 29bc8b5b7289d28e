/*
 * Creates the target's folder first, then follows links at the path and hands the UTF-8 bytes over
 * to be swapped in as a whole file.
 */
#include "desktop/settings/store_file.h"

#include "platform/atomic_file.h"

#include <QFileInfo>

namespace quarlend::desktop {

void StoreFile::write(const QString& path, const QString& text)
{
    const QString folder = QFileInfo(path).path();
    if (!folder.isEmpty())
        platform::AtomicFile::createFolders(folder);
    platform::AtomicFile::replace(platform::AtomicFile::throughLinks(path), text.toUtf8(),
                                  platform::AtomicFile::TempName::PathIdTmp);
}

} // namespace quarlend::desktop
