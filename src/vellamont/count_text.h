#pragma once

#include <QString>

namespace quarlend::vellamont {

// A whole number with the invariant culture's thousands separators: 1,234 and -1,234.
QString invariantCount(qint64 value);

// A whole number with the thousands separators of the user's current culture (QLocale()).
QString cultureCount(qint64 value);

} // namespace quarlend::vellamont
