#include "app/viewmodels/script_file.h"

#include "platform/errors.h"
#include "platform/thread_pool.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlend::app {

namespace {

// Of the kinds a path can be, what to call one that is no regular file; none for a regular file.
std::optional<QString> kindProblem(const QString& path, mode_t mode)
{
    QString kind;
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        kind = QStringLiteral("a folder");
    else if (S_ISFIFO(mode))
        kind = QStringLiteral("a named pipe");
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        kind = QStringLiteral("a device");
    else if (S_ISSOCK(mode))
        kind = QStringLiteral("a socket");
    else
        kind = QStringLiteral("no file");
    return u'\'' + path + QStringLiteral("' is ") + kind + QStringLiteral(", not a regular file.");
}

[[noreturn]] void throwReadFailure(const QString& path, int error)
{
    const QString message = QStringLiteral("Could not read the file '%1': %2.").arg(path, qt_error_string(error));
    if (error == EACCES || error == EPERM)
        throw platform::AccessDeniedError(message);
    throw platform::IoError(message);
}

// Closes the descriptor however the read ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

QString decode(QByteArray bytes)
{
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8), QStringConverter::Flag::Stateless);
    // The decoder drops the byte-order mark of the encoding it was made for.
    return decoder.decode(bytes);
}

} // namespace

std::optional<QString> ScriptFile::problem(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return u'\'' + path + QStringLiteral("' does not exist.");
        return u'\'' + path + QStringLiteral("' cannot be reached: ") + qt_error_string(errno) + u'.';
    }
    return kindProblem(path, status.st_mode);
}

QString ScriptFile::read(const QString& path)
{
    // Opened without waiting, so that a named pipe with no writer is refused rather than waited for; the
    // descriptor's own kind then decides, whatever the path pointed at before.
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        throwReadFailure(path, errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throwReadFailure(path, errno);
    if (const std::optional<QString> refused = kindProblem(path, status.st_mode))
        throw platform::IoError(*refused);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t read = ::read(file.get(), buffer, sizeof buffer);
        if (read == 0)
            break;
        if (read < 0) {
            if (errno == EINTR)
                continue;
            throwReadFailure(path, errno);
        }
        bytes.append(buffer, read);
    }
    return decode(std::move(bytes));
}

QFuture<QString> ScriptFile::readAsync(QString path)
{
    return platform::onThreadPool<QString>([path = std::move(path)] { return read(path); });
}

} // namespace quarlend::app
