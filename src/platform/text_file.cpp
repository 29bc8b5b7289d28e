#include "platform/text_file.h"

#include "platform/errors.h"

#include <QByteArrayView>
#include <QFile>

namespace quarlend::platform {

namespace {

QByteArray readWithoutByteOrderMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString message = QStringLiteral("Could not read the file '%1': %2.").arg(path, file.errorString());
        if (file.error() == QFileDevice::PermissionsError)
            throw AccessDeniedError(message);
        throw IoError(message);
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw IoError(QStringLiteral("Could not read the file '%1': %2.").arg(path, file.errorString()));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

} // namespace

QString readTextFile(const QString& path)
{
    return QString::fromUtf8(readWithoutByteOrderMark(path));
}

QByteArray readUtf8File(const QString& path)
{
    QByteArray bytes = readWithoutByteOrderMark(path);
    // QString::fromUtf8 drops a second mark as well, so such text goes the long way too.
    if (!bytes.startsWith("\xEF\xBB\xBF") && QByteArrayView(bytes).isValidUtf8())
        return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

} // namespace quarlend::platform
