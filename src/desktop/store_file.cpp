/*
 * Replaces a store's file as a whole, and copies a damaged one to the same path with ".damaged"
 * added. write() lets its errors reach the caller; keepDamaged() gives up quietly.
 */
#include "desktop/store_file.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace quarlend::desktop {

void StoreFile::write(const QString& path, const QString& text)
{
    const QString folder = QFileInfo(path).path();
    if (!folder.isEmpty())
        platform::AtomicFile::createFolders(folder);
    platform::AtomicFile::replace(path, text.toUtf8(), platform::AtomicFile::TempName::PathIdTmp);
}

void StoreFile::keepDamaged(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Asked of the open file rather than the path, so mode and bytes belong to the same file.
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return;
    const QByteArray content = file.readAll();
    // A failed read may have returned only part of the content, which must not pass for the copy.
    if (file.error() != QFileDevice::NoError)
        return;
    try {
        // A copy: the bytes and the permissions of the damaged file.
        platform::AtomicFile::replace(path + QStringLiteral(".damaged"), content, unsigned(st.st_mode & 07777));
    } catch (const platform::IoError&) {
    } catch (const platform::AccessDeniedError&) {
    }
}

} // namespace quarlend::desktop
