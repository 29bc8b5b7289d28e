#pragma once

#include <QByteArrayView>
#include <QString>

namespace quarlend::platform {

// The text of UTF-8 bytes, every character kept. QString::fromUtf8 drops a byte-order mark at the start,
// which would quietly change a name or value that a file or a server sends.
QString textFromUtf8(QByteArrayView bytes);

} // namespace quarlend::platform
