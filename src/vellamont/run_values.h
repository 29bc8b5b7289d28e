#pragma once

#include "sqlclient/sql_value.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quarlend::vellamont {

// How every value read from SQL Server looks on screen and in CSV files. Numbers, dates and times are
// written the same whatever the user's culture, except the byte count of a long binary value.
class RunValues {
public:
    RunValues() = delete;

    // The display text of a value; none for SQL NULL.
    static std::optional<QString> text(const sqlclient::SqlValue& value);

    // "0x" and two upper-case hex digits a byte; past 64 bytes, the first 64 and "... (n bytes)".
    static QString bytesText(QByteArrayView bytes);
    // The shortest text that reads back as the same number; exponent form from 1E+17, and below 0.0001.
    static QString doubleText(double value);
    // As doubleText, with the exponent form from 1E+09.
    static QString singleText(float value);
};

} // namespace quarlend::vellamont
