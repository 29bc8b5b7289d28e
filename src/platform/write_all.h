#pragma once

#include <QByteArray>

namespace quarlend::platform {

// Writes all bytes to the file descriptor, going on after partial writes and interruptions. Returns 0, or
// the errno of the write that failed.
int writeAll(int fd, const QByteArray& bytes);

} // namespace quarlend::platform
