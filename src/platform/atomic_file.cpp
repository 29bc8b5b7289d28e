#include "platform/atomic_file.h"

#include "platform/errors.h"
#include "platform/write_all.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlend::platform {

namespace {

constexpr mode_t newFileMode = 0666;
constexpr mode_t newFolderMode = 0777;

bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// The path itself, absolute. A symbolic link there is replaced, not followed: anyone who can plant a link at
// a predictable name in a shared folder (result-1.csv in /tmp) could otherwise make the write land on any
// file the user can write.
QString fileToReplace(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

struct TempFile {
    int fd = -1;
    QByteArray name;
};

// The temporary file's name for one attempt. The hidden name shortens the target's name so that it is never too
// long where the target's is not.
QByteArray tempNameFor(const QString& target, AtomicFile::TempName tempName)
{
    if (tempName == AtomicFile::TempName::PathIdTmp)
        return QFile::encodeName(target) + '.' + QUuid::createUuid().toByteArray(QUuid::Id128) + ".tmp";
    const QFileInfo info(target);
    return QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName()).left(200) + '.' +
           QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// A new, empty file in the target's folder under a name nobody else uses.
TempFile createBeside(const QString& target, mode_t mode, AtomicFile::TempName tempName, const QString& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = tempNameFor(target, tempName);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return {fd, name};
        if (errno != EEXIST)
            AtomicFile::throwFromErrno(errno, QStringLiteral("create a file beside"), path);
    }
    AtomicFile::throwFromErrno(EEXIST, QStringLiteral("create a file beside"), path);
}

// Permission bits the new file must get: the given ones, else the replaced file's, else none (open's own). A link
// is no file to take them from.
std::optional<mode_t> modeFor(const QByteArray& target, std::optional<mode_t> requested)
{
    if (requested)
        return requested;
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return std::nullopt;
}

// Makes the rename itself survive a power cut. The new file is whole and in place either way, so a folder
// that cannot be synced (some file systems refuse) does not fail the write.
void syncFolder(const QString& target)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void replaceFile(const QString& path, const QByteArray& content, std::optional<mode_t> requested,
                 AtomicFile::TempName tempName = AtomicFile::TempName::Hidden)
{
    const QString target = fileToReplace(path);
    const QByteArray nativeTarget = QFile::encodeName(target);
    const std::optional<mode_t> mode = modeFor(nativeTarget, requested);
    const TempFile temp = createBeside(target, mode.value_or(newFileMode), tempName, path);

    int error = mode && ::fchmod(temp.fd, *mode) != 0 ? errno : 0;
    if (error == 0)
        error = writeAll(temp.fd, content);
    if (error == 0 && ::fsync(temp.fd) != 0)
        error = errno;
    if (::close(temp.fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.name.constData(), nativeTarget.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.name.constData());
        AtomicFile::throwFromErrno(error, QStringLiteral("write the file"), path);
    }
    syncFolder(target);
}

void makeOneFolder(const QByteArray& native, const QString& path)
{
    if (::mkdir(native.constData(), newFolderMode) == 0)
        return;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    AtomicFile::throwFromErrno(error == EEXIST ? ENOTDIR : error, QStringLiteral("create the folder"), path);
}

} // namespace

void AtomicFile::replace(const QString& path, const QByteArray& content)
{
    replaceFile(path, content, std::nullopt);
}

void AtomicFile::replace(const QString& path, const QByteArray& content, unsigned mode)
{
    replaceFile(path, content, mode_t(mode & 07777));
}

void AtomicFile::replace(const QString& path, const QByteArray& content, TempName tempName)
{
    replaceFile(path, content, std::nullopt, tempName);
}

void AtomicFile::createFolders(const QString& path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    for (qsizetype slash = native.indexOf('/', 1); slash > 0; slash = native.indexOf('/', slash + 1))
        makeOneFolder(native.left(slash), path);
    if (native != "/")
        makeOneFolder(native, path);
}

QString AtomicFile::throughLinks(const QString& path)
{
    QByteArray current = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    bool followed = false;
    // As many links as the system itself follows in a row.
    for (int hops = 0; hops <= 40; ++hops) {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.constData(), buffer, sizeof buffer);
        if (length < 0 && (errno == EINVAL || errno == ENOENT)) {
            if (!followed)
                return path;
            // The folder as the system reaches it, so that ".." in a target means what the link meant by it.
            const qsizetype slash = current.lastIndexOf('/');
            char* folder = ::realpath(slash > 0 ? current.left(slash).constData() : "/", nullptr);
            if (!folder)
                throwFromErrno(errno, QStringLiteral("write the file"), path);
            const QByteArray resolved = QByteArray(folder) + current.mid(slash);
            ::free(folder);
            return QFile::decodeName(resolved);
        }
        if (length < 0 || length == qsizetype(sizeof buffer))
            throwFromErrno(length < 0 ? errno : ENAMETOOLONG, QStringLiteral("follow the link"), path);
        const QByteArray target(buffer, qsizetype(length));
        current = target.startsWith('/') ? target : current.left(current.lastIndexOf('/') + 1) + target;
        followed = true;
    }
    throwFromErrno(ELOOP, QStringLiteral("follow the link"), path);
}

void AtomicFile::throwFromErrno(int error, const QString& action, const QString& path)
{
    throwWithErrno(error, QStringLiteral("Could not %1 '%2'").arg(action, path));
}

void AtomicFile::throwWithErrno(int error, const QString& text)
{
    const QString message = text + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) + u'.';
    if (isPermissionError(error))
        throw AccessDeniedError(message);
    throw IoError(message);
}

} // namespace quarlend::platform
