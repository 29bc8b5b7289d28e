#include "platform/store_reading.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"

#include <QFile>

#include <sys/stat.h>

namespace quarlend::platform {

void StoreReading::keepDamaged(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return;
    try {
        // A copy: the bytes and the permissions of the damaged file.
        AtomicFile::replace(path + QStringLiteral(".damaged"), content, unsigned(st.st_mode & 07777));
    } catch (const IoError&) {
    } catch (const AccessDeniedError&) {
    }
}

QString StoreReading::unreadNote()
{
    return QStringLiteral("No change is saved until the file can be read and Quarlend is started again.");
}

void StoreReading::refuseWrite(const std::optional<QString>& readFailure, const QString& what)
{
    if (readFailure)
        throw IoError(what + QStringLiteral(" could not be read. ") + unreadNote());
}

} // namespace quarlend::platform
