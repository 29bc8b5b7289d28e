#include "platform/text_file.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"

#include <QByteArrayView>
#include <QFile>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quarlend::platform {

namespace {

QByteArray withoutByteOrderMark(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

} // namespace

QByteArray readFile(const QString& path)
{
    // The system's own error tells a missing permission from the rest: Qt reports both as an open error.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        AtomicFile::throwFromErrno(errno, QStringLiteral("read the file"), path);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw IoError(QStringLiteral("Could not read the file '%1': %2.").arg(path, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw IoError(QStringLiteral("Could not read the file '%1': %2.").arg(path, file.errorString()));
    return bytes;
}

QString readTextFile(const QString& path)
{
    return QString::fromUtf8(withoutByteOrderMark(readFile(path)));
}

QByteArray readUtf8File(const QString& path)
{
    return utf8Text(readFile(path));
}

QByteArray utf8Text(QByteArray bytes)
{
    bytes = withoutByteOrderMark(std::move(bytes));
    // QString::fromUtf8 drops a second mark as well, so such text goes the long way too.
    if (!bytes.startsWith("\xEF\xBB\xBF") && QByteArrayView(bytes).isValidUtf8())
        return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

} // namespace quarlend::platform
