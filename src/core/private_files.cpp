#include "core/private_files.h"

#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlend::core {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Writes all bytes, going on after partial writes and interruptions. Returns errno, or 0.
int writeAll(int fd, const QByteArray& content)
{
    const char* data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        left -= n;
    }
    return 0;
}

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
    const QString message = QStringLiteral("Could not %1 '%2': %3.")
                                .arg(action, path, QString::fromLocal8Bit(std::strerror(error)));
    if (isPermissionError(error))
        throw platform::AccessDeniedError(message);
    throw platform::IoError(message);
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
    const QFileInfo target(path);
    // The leading dot keeps the temporary file out of every listing by name prefix.
    QByteArray temp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName())
                      + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mkostemp creates the file 0600
    if (fd < 0)
        throwFromErrno(errno, QStringLiteral("create a file beside"), path);
    int error = ::fchmod(fd, fileMode) == 0 ? writeAll(fd, content) : errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.constData());
        throwFromErrno(error, QStringLiteral("write the file"), path);
    }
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
