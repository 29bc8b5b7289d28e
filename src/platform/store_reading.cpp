#include "platform/store_reading.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/text_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace quarlend::platform {

namespace {

// Whether the file holds these bytes; a file that cannot be read does not.
bool sameBytes(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() != content.size() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray held = file.readAll();
    return file.error() == QFileDevice::NoError && held == content;
}

} // namespace

std::optional<QString> StoreReading::keepDamaged(const QString& path)
{
    try {
        const QByteArray content = readFile(path);
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            AtomicFile::throwFromErrno(errno, QStringLiteral("read the file"), path);
        const QString copy = path + QStringLiteral(".damaged");
        // Kept already: a store that reads the same damaged file again writes and flushes no second copy.
        if (sameBytes(copy, content))
            return std::nullopt;
        // A copy: the bytes and the permissions of the damaged file.
        AtomicFile::replace(copy, content, unsigned(st.st_mode & 07777));
    } catch (const IoError& failure) {
        return failure.message();
    } catch (const AccessDeniedError& failure) {
        return failure.message();
    }
    return std::nullopt;
}

QString StoreReading::unreadNote()
{
    return QStringLiteral("No change is saved until the file can be read and Quarlend is started again.");
}

QString StoreReading::uncopiedNote()
{
    return QStringLiteral("No change is saved until a copy can be made and Quarlend is started again.");
}

void StoreReading::refuseWrite(const std::optional<QString>& readFailure, const QString& what)
{
    if (readFailure)
        throw IoError(what + QStringLiteral(" could not be read. ") + unreadNote());
}

void StoreReading::refuseOverwrite(const std::optional<QString>& copyFailure, const QString& what)
{
    if (copyFailure)
        throw IoError(what + QStringLiteral(" file was damaged and could not be copied aside. ") + uncopiedNote());
}

} // namespace quarlend::platform
