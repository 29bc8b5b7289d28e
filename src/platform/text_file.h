#pragma once

#include <QString>

namespace quarlend::platform {

// The whole file as UTF-8 text, without a leading byte-order mark; bytes that are not UTF-8 become U+FFFD.
// Throws AccessDeniedError (no permission) or IoError (anything else, a missing file included):
// "Could not read the file '/x/y.json': Permission denied."
QString readTextFile(const QString& path);

} // namespace quarlend::platform
