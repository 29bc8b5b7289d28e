#pragma once

#include "platform/cancel.h"

#include <QString>

#include <chrono>
#include <cstddef>

namespace quarlend::sqlclient {

using Clock = std::chrono::steady_clock;
// A point in time after which a blocking call gives up; Deadline::max() waits for ever.
using Deadline = Clock::time_point;

// What ended a wait on the socket.
enum class WaitResult { Ready, TimedOut, Cancelled };

// A connected TCP stream with blocking calls bounded by a deadline and a cancel token.
class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves host and connects to the first address that answers. Throws IoError when no address
    // can be reached, TimeoutError after the deadline and OperationCancelledError on cancel.
    static TcpSocket connect(const QString& host, quint16 port, Deadline deadline,
                             const platform::CancelToken& cancel);

    // Writes everything or throws (IoError when the peer is gone; TimeoutError; OperationCancelledError).
    void writeAll(const char* data, std::size_t size, Deadline deadline, const platform::CancelToken& cancel);
    // Waits until data can be read; then reads what is there. Returns 0 when the peer closed the stream.
    // Throws IoError on a broken connection.
    WaitResult readSome(char* buffer, std::size_t capacity, std::size_t& received, Deadline deadline,
                        const platform::CancelToken& cancel);

    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    explicit TcpSocket(int fd) : fd_(fd) {}
    WaitResult wait(short events, Deadline deadline, const platform::CancelToken& cancel);

    int fd_ = -1;
};

} // namespace quarlend::sqlclient
