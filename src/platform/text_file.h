#pragma once

#include <QByteArray>
#include <QString>

namespace quarlend::platform {

// The whole file as it is. Throws AccessDeniedError (no permission) or IoError (anything else, a missing file
// included): "Could not read the file '/x/y.json': Permission denied."
QByteArray readFile(const QString& path);

// The whole file as UTF-8 text, without a leading byte-order mark; bytes that are not UTF-8 become U+FFFD.
// Throws AccessDeniedError (no permission) or IoError (anything else, a missing file included):
// "Could not read the file '/x/y.json': Permission denied."
QString readTextFile(const QString& path);

// A file's bytes as UTF-8 text without a leading byte-order mark, as readUtf8File gives them.
QByteArray utf8Text(QByteArray bytes);

// The same text as readTextFile, kept as UTF-8 bytes: a file that is valid UTF-8 is not decoded at all,
// which matters for large files handed straight to a parser that reads UTF-8.
QByteArray readUtf8File(const QString& path);

} // namespace quarlend::platform
