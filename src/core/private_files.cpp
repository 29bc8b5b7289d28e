#include "core/private_files.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlend::core {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

void makeOneFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), folderMode) == 0)
        return;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    PrivateFiles::throwFromErrno(error == EEXIST ? ENOTDIR : error, QStringLiteral("create the folder"),
                                 QFile::decodeName(path));
}

} // namespace

void PrivateFiles::throwFromErrno(int error, const QString& action, const QString& path)
{
    platform::AtomicFile::throwFromErrno(error, action, path);
}

void PrivateFiles::ensureFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // Every missing level is made private too; existing parents are left as they are.
    for (qsizetype slash = native.indexOf('/', 1); slash > 0; slash = native.indexOf('/', slash + 1))
        makeOneFolder(native.left(slash));
    makeOneFolder(native);

    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        throwFromErrno(errno, QStringLiteral("read the folder"), path);
    if ((st.st_mode & 0777) != folderMode && ::chmod(native.constData(), folderMode) != 0)
        throwFromErrno(errno, QStringLiteral("make private the folder"), path);
}

void PrivateFiles::replaceFile(const QString& path, const QByteArray& content)
{
    platform::AtomicFile::replace(path, content, fileMode);
}

void PrivateFiles::touchFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd < 0)
        throwFromErrno(errno, QStringLiteral("open the file"), path);
    const int error = ::futimens(fd, nullptr) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0)
        throwFromErrno(error, QStringLiteral("touch the file"), path);
}

} // namespace quarlend::core
