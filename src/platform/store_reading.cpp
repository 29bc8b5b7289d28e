#include "platform/store_reading.h"

#include "platform/atomic_file.h"
#include "platform/text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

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

// Copies the damaged bytes aside; none when done, else why not.
std::optional<QString> copyAside(const QString& path, const QByteArray& content, unsigned mode)
{
    const QString copy = path + QStringLiteral(".damaged");
    // Kept already: a store that reads the same damaged file again writes and flushes no second copy.
    if (sameBytes(copy, content))
        return std::nullopt;
    try {
        AtomicFile::replace(copy, content, mode);
    } catch (const Error& failure) {
        return failure.message();
    }
    return std::nullopt;
}

std::exception_ptr failureOf(int error, const QString& message)
{
    try {
        AtomicFile::throwWithErrno(error, message);
    } catch (const Error&) {
        return std::current_exception();
    }
}

QString linkTarget(const QByteArray& link)
{
    char buffer[4096];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(buffer, qsizetype(length)));
}

// "Could not read the file 'P'" and, when a link stands in the way, which one: the path itself
// (", a link to 'T'") or a folder above it (" in 'F', a link to 'T'").
QString couldNotRead(const QString& path, const QByteArray& link = {})
{
    QString text = QStringLiteral("Could not read the file '%1'").arg(path);
    if (link.isEmpty())
        return text;
    const QString name = QFile::decodeName(link);
    if (name != path)
        text += QStringLiteral(" in '%1'").arg(name);
    return text + QStringLiteral(", a link to '%1'").arg(linkTarget(link));
}

// Nothing is at the path: no file, unless a link above it whose target is gone or cannot be entered may hide the
// file; the failure then. A file where a folder should be holds no store.
std::exception_ptr missingFailure(const QString& path)
{
    QString above = QFileInfo(path).absolutePath();
    struct stat st {};
    while (::lstat(QFile::encodeName(above).constData(), &st) != 0 && errno == ENOENT && above != u'/')
        above = QFileInfo(above).absolutePath();
    const QByteArray native = QFile::encodeName(above);
    const bool link = ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode);
    if (::stat(native.constData(), &st) != 0) {
        // Taken at once: making the message reads the link, which may set errno again.
        const int error = errno;
        return failureOf(error, couldNotRead(path, link ? native : QByteArray()));
    }
    return nullptr;
}

struct Session {
    QMutex mutex;
    QHash<QString, StoreProblem> problems;
    std::function<void()> changed;
};

// Tells the one who listens, outside the lock: the callback may ask problem() again.
void tellChanged(Session& held)
{
    std::function<void()> changed;
    {
        const QMutexLocker lock(&held.mutex);
        changed = held.changed;
    }
    if (changed)
        changed();
}

Session& session()
{
    static Session held;
    return held;
}

QString keyOf(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

StoreReading::Bytes StoreReading::readBytes(const QString& path, std::optional<qint64> largest)
{
    Bytes bytes;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        const int error = errno;
        bytes.failure =
            error == ENOENT || error == ENOTDIR ? missingFailure(path) : failureOf(error, couldNotRead(path));
        return bytes;
    }
    if (S_ISLNK(st.st_mode) && ::stat(native.constData(), &st) != 0) {
        const int error = errno;
        bytes.failure = failureOf(error, couldNotRead(path, native));
        return bytes;
    }
    // A folder or anything else that is no file counts as no file, and so does a file too long to hold the store.
    if (!S_ISREG(st.st_mode) || (largest && st.st_size > *largest))
        return bytes;
    try {
        bytes.content = readFile(path);
    } catch (const Error&) {
        bytes.failure = std::current_exception();
    }
    bytes.mode = unsigned(st.st_mode & 07777);
    return bytes;
}

StoreProblem StoreReading::setAside(const QString& path, const QByteArray& content, unsigned mode)
{
    if (std::optional<QString> failure = copyAside(path, content, mode))
        return {StoreProblem::Kind::DamagedNotCopied, *failure};
    return {StoreProblem::Kind::DamagedSetAside, path + QStringLiteral(".damaged")};
}

QString StoreReading::failureMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.message();
    }
}

void StoreReading::note(const QString& path, const std::optional<StoreProblem>& problem)
{
    Session& held = session();
    {
        const QMutexLocker lock(&held.mutex);
        const QString key = keyOf(path);
        const auto known = held.problems.constFind(key);
        if (known != held.problems.cend() && known->refusesWrites())
            return;
        const std::optional<StoreProblem> before =
            known == held.problems.cend() ? std::nullopt : std::optional<StoreProblem>(*known);
        if (before == problem)
            return;
        if (problem)
            held.problems.insert(key, *problem);
        else
            held.problems.remove(key);
    }
    tellChanged(held);
}

void StoreReading::written(const QString& path)
{
    Session& held = session();
    {
        const QMutexLocker lock(&held.mutex);
        const auto known = held.problems.constFind(keyOf(path));
        if (known == held.problems.cend() || known->refusesWrites())
            return;
        held.problems.erase(known);
    }
    tellChanged(held);
}

void StoreReading::onChange(std::function<void()> callback)
{
    Session& held = session();
    const QMutexLocker lock(&held.mutex);
    held.changed = std::move(callback);
}

std::optional<StoreProblem> StoreReading::problem(const QString& path)
{
    Session& held = session();
    const QMutexLocker lock(&held.mutex);
    const auto known = held.problems.constFind(keyOf(path));
    if (known == held.problems.cend())
        return std::nullopt;
    return *known;
}

void StoreReading::refuseWrite(const QString& path, const QString& what)
{
    const std::optional<StoreProblem> met = problem(path);
    if (!met || !met->refusesWrites())
        return;
    if (met->kind == StoreProblem::Kind::Unreadable)
        throw IoError(what + QStringLiteral(" could not be read. ") + unreadNote());
    throw IoError(what + QStringLiteral(" file was damaged and could not be copied aside. ") + uncopiedNote());
}

QString StoreReading::problemLine(const StoreName& name, const StoreProblem& problem)
{
    switch (problem.kind) {
    case StoreProblem::Kind::Unreadable:
        return name.what + QStringLiteral(" could not be read, ") + name.without + QStringLiteral(": ") +
               problem.detail + u' ' + unreadNote();
    case StoreProblem::Kind::DamagedSetAside:
        return name.what + QStringLiteral(" file was damaged, ") + name.without + QStringLiteral(". It was copied to ") +
               problem.detail + QStringLiteral("; ") + name.change + QStringLiteral(" replaces the file.");
    case StoreProblem::Kind::DamagedNotCopied:
        break;
    }
    return name.what + QStringLiteral(" file was damaged, ") + name.without +
           QStringLiteral(". No copy of it could be made: ") + problem.detail + u' ' + uncopiedNote();
}

std::optional<QString> StoreReading::keepDamaged(const QString& path)
{
    QByteArray content;
    struct stat st {};
    try {
        content = readFile(path);
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            AtomicFile::throwFromErrno(errno, QStringLiteral("read the file"), path);
    } catch (const Error& failure) {
        return failure.message();
    }
    return copyAside(path, content, unsigned(st.st_mode & 07777));
}

QString StoreReading::unreadNote()
{
    return QStringLiteral("No change is saved until the file can be read and Quarlend is started again.");
}

QString StoreReading::uncopiedNote()
{
    return QStringLiteral("No change is saved until a copy can be made and Quarlend is started again.");
}

} // namespace quarlend::platform
