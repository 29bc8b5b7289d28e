#pragma once

#include <QByteArray>
#include <QString>

namespace quarlend::platform {

// Floating-point numbers as .NET writes them with the invariant culture and the round-trip
// form ("R", which is also what ToString() and System.Text.Json give since .NET Core 3.0):
// the shortest digits that read back to the same value, laid out by .NET's general format.
//
//   1.0 -> "1"            0.1 -> "0.1"          -0.0 -> "-0"
//   1e15 -> "1E+15"       123456789012345.0 -> "123456789012345"
//   0.0001 -> "0.0001"    0.00001 -> "1E-05"    1.7976931348623157e308 -> "1.7976931348623157E+308"
//   NaN -> "NaN"          +inf -> "Infinity"    -inf -> "-Infinity"
//
// Scientific notation is used when the decimal exponent is at least max(digits, 15) (7 for float)
// or below -5; the exponent has a sign and at least two digits.
QString doubleText(double value);
QString singleText(float value);

// The same text as UTF-8 bytes.
QByteArray doubleUtf8(double value);
QByteArray singleUtf8(float value);

// A whole number with the invariant culture's thousands separators: 1,234 and -1,234.
QString invariantCount(qint64 value);

// A whole number with the thousands separators of the user's current culture (QLocale()).
QString cultureCount(qint64 value);

} // namespace quarlend::platform
