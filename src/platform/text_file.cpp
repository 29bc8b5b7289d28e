#include "platform/text_file.h"

#include "platform/errors.h"

#include <QFile>

namespace quarlend::platform {

QString readTextFile(const QString& path)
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
    return QString::fromUtf8(bytes);
}

} // namespace quarlend::platform
