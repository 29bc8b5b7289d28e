#include "platform/number_text.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstring>

namespace quarlend::platform {

namespace {

// .NET's Number.FormatGeneral for the shortest round-trip digits of a finite value.
// `scientific` is what std::to_chars gives without a precision: "[-]d[.ddd]e[+-]xx".
QByteArray formatGeneral(const char* scientific, std::size_t length, bool negative, int minimumPrecision)
{
    QByteArray digits;
    int exponent = 0;
    std::size_t i = 0;
    if (i < length && scientific[i] == '-')
        ++i;
    for (; i < length && scientific[i] != 'e'; ++i) {
        if (scientific[i] != '.')
            digits.append(scientific[i]);
    }
    if (i < length) {
        ++i; // 'e'
        std::from_chars(scientific + i + (scientific[i] == '+' ? 1 : 0), scientific + length, exponent);
    }
    while (!digits.isEmpty() && digits.endsWith('0'))
        digits.chop(1);

    QByteArray text;
    if (negative)
        text.append('-');
    if (digits.isEmpty()) { // zero
        text.append('0');
        return text;
    }

    const int scale = exponent + 1; // value = 0.d1d2d3... * 10^scale
    const int maxDigits = std::max(static_cast<int>(digits.size()), minimumPrecision);
    int digitPosition = scale;
    bool useScientific = false;
    if (digitPosition > maxDigits || digitPosition < -3) {
        digitPosition = 1;
        useScientific = true;
    }

    qsizetype next = 0;
    if (digitPosition > 0) {
        do {
            text.append(next < digits.size() ? digits[next++] : '0');
        } while (--digitPosition > 0);
    } else {
        text.append('0');
    }
    if (next < digits.size() || digitPosition < 0) {
        text.append('.');
        while (digitPosition < 0) {
            text.append('0');
            ++digitPosition;
        }
        while (next < digits.size())
            text.append(digits[next++]);
    }
    if (useScientific) {
        const int shown = scale - 1;
        text.append('E');
        text.append(shown < 0 ? '-' : '+');
        const QByteArray magnitude = QByteArray::number(std::abs(shown));
        if (magnitude.size() < 2)
            text.append('0');
        text.append(magnitude);
    }
    return text;
}

template <typename Float>
QByteArray roundTrip(Float value, int minimumPrecision)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QByteArrayLiteral("-Infinity") : QByteArrayLiteral("Infinity");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return formatGeneral(buffer, static_cast<std::size_t>(result.ptr - buffer), std::signbit(value),
                         minimumPrecision);
}

QString grouped(QLocale locale, qint64 value)
{
    // The C locale leaves group separators out by default; the invariant culture it stands for groups.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(value);
}

} // namespace

QByteArray doubleUtf8(double value)
{
    return roundTrip(value, 15);
}

QByteArray singleUtf8(float value)
{
    return roundTrip(value, 7);
}

QString doubleText(double value)
{
    return QString::fromLatin1(doubleUtf8(value));
}

QString singleText(float value)
{
    return QString::fromLatin1(singleUtf8(value));
}

QString invariantCount(qint64 value)
{
    return grouped(QLocale::c(), value);
}

QString cultureCount(qint64 value)
{
    return grouped(QLocale(), value);
}

} // namespace quarlend::platform
