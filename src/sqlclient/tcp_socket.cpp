#include "sqlclient/tcp_socket.h"

#include "platform/errors.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarlend::sqlclient {

namespace {

using platform::IoError;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int millisecondsLeft(Deadline deadline)
{
    if (deadline == Deadline::max())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 60'000 ? 60'000 : int(left); // wake now and then; the loop waits again
}

// An eventfd that a cancel callback signals, so that poll() wakes at once on cancel.
class CancelWake {
public:
    explicit CancelWake(const platform::CancelToken& cancel)
    {
        if (!cancel.canBeCancelled())
            return;
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ < 0)
            return;
        const int fd = fd_;
        registration_ = cancel.onCancel([fd] {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        });
    }
    ~CancelWake()
    {
        registration_ = {};
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    platform::CancelRegistration registration_;
};

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() { if (head) ::freeaddrinfo(head); }
};

void setOptions(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

} // namespace

TcpSocket::~TcpSocket()
{
    close();
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void TcpSocket::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

WaitResult TcpSocket::wait(short events, Deadline deadline, const platform::CancelToken& cancel)
{
    CancelWake wake(cancel);
    for (;;) {
        if (cancel.isCancellationRequested())
            return WaitResult::Cancelled;
        pollfd fds[2] = {{fd_, events, 0}, {wake.fd(), POLLIN, 0}};
        const int timeout = millisecondsLeft(deadline);
        const int ready = ::poll(fds, wake.fd() >= 0 ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw IoError(QStringLiteral("Waiting on the connection failed: %1.").arg(systemText(errno)));
        }
        if (fds[0].revents != 0)
            return WaitResult::Ready;
        if (cancel.isCancellationRequested())
            return WaitResult::Cancelled;
        if (deadline != Deadline::max() && Clock::now() >= deadline)
            return WaitResult::TimedOut;
    }
}

TcpSocket TcpSocket::connect(const QString& host, quint16 port, Deadline deadline,
                             const platform::CancelToken& cancel)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    AddressList addresses;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &addresses.head); rc != 0) {
        throw IoError(QStringLiteral("Could not find the server %1: %2.")
                          .arg(host, QString::fromLocal8Bit(::gai_strerror(rc))));
    }
    QString lastProblem;
    for (addrinfo* a = addresses.head; a; a = a->ai_next) {
        TcpSocket socket(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!socket.isOpen()) {
            lastProblem = systemText(errno);
            continue;
        }
        setOptions(socket.fd_);
        if (::connect(socket.fd_, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastProblem = systemText(errno);
            continue;
        }
        const WaitResult waited = socket.wait(POLLOUT, deadline, cancel);
        if (waited == WaitResult::Cancelled)
            throw platform::OperationCancelledError();
        if (waited == WaitResult::TimedOut)
            throw platform::TimeoutError(
                QStringLiteral("Connecting to %1,%2 timed out.").arg(host, QString::number(port)));
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.fd_, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0)
            return socket;
        lastProblem = systemText(error);
    }
    throw IoError(QStringLiteral("Could not connect to %1,%2: %3.").arg(host, QString::number(port), lastProblem));
}

void TcpSocket::writeAll(const char* data, std::size_t size, Deadline deadline,
                         const platform::CancelToken& cancel)
{
    while (size > 0) {
        if (fd_ < 0)
            throw IoError(QStringLiteral("The connection is closed."));
        const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const WaitResult waited = wait(POLLOUT, deadline, cancel);
            if (waited == WaitResult::Cancelled)
                throw platform::OperationCancelledError();
            if (waited == WaitResult::TimedOut)
                throw platform::TimeoutError(QStringLiteral("Sending to the server timed out."));
            continue;
        }
        throw IoError(QStringLiteral("The connection to the server was broken: %1.").arg(systemText(errno)));
    }
}

WaitResult TcpSocket::readSome(char* buffer, std::size_t capacity, std::size_t& received, Deadline deadline,
                               const platform::CancelToken& cancel)
{
    received = 0;
    for (;;) {
        if (fd_ < 0)
            throw IoError(QStringLiteral("The connection is closed."));
        const ssize_t got = ::recv(fd_, buffer, capacity, 0);
        if (got >= 0) {
            received = std::size_t(got);
            return WaitResult::Ready;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw IoError(QStringLiteral("The connection to the server was broken: %1.").arg(systemText(errno)));
        const WaitResult waited = wait(POLLIN, deadline, cancel);
        if (waited != WaitResult::Ready)
            return waited;
    }
}

} // namespace quarlend::sqlclient
