#include "vellamont/run_values.h"

#include "vellamont/count_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quarlend::vellamont {

using namespace sqlclient;

namespace {

constexpr qsizetype shownBytes = 64;

QString padded(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString dateText(const SqlDate& date)
{
    return padded(date.year(), 4) + u'-' + padded(date.month(), 2) + u'-' + padded(date.day(), 2);
}

// hh:mm:ss and, when there is one, the fraction of a second with up to seven digits (trailing zeros dropped).
QString clockText(const SqlTime& time, bool fullFraction)
{
    QString text = padded(time.hour(), 2) + u':' + padded(time.minute(), 2) + u':' + padded(time.second(), 2);
    if (time.fractionTicks() != 0) {
        QString fraction = padded(time.fractionTicks(), 7);
        if (!fullFraction) {
            while (fraction.endsWith(u'0'))
                fraction.chop(1);
        }
        text += u'.' + fraction;
    }
    return text;
}

QString dateTimeText(const SqlDateTime& value, bool always)
{
    if (!always && value.time.ticks == 0)
        return dateText(value.date);
    return dateText(value.date) + u' ' + clockText(value.time, false);
}

QString offsetText(qint16 minutes)
{
    const int magnitude = std::abs(int(minutes));
    return (minutes < 0 ? u'-' : u'+') + padded(magnitude / 60, 2) + u':' + padded(magnitude % 60, 2);
}

// Shortest round-trip digits laid out in plain decimal form, or in exponent form when the decimal
// exponent reaches `scientificFrom` or falls below -4.
template <typename Float>
QString realText(Float value, int scientificFrom)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    const bool negative = std::signbit(value);
    if (value == 0)
        return negative ? QStringLiteral("-0") : QStringLiteral("0");

    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific).ptr;
    const char* e = std::find(buffer, end, 'e');
    QByteArray digits;
    for (const char* p = buffer; p < e; ++p) {
        if (*p != '.')
            digits.append(*p);
    }
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);

    QByteArray text;
    if (negative)
        text.append('-');
    if (exponent >= scientificFrom || exponent < -4) {
        text.append(digits[0]);
        if (digits.size() > 1)
            text.append('.').append(digits.mid(1));
        text.append('E').append(exponent < 0 ? '-' : '+');
        const QByteArray magnitude = QByteArray::number(std::abs(exponent));
        text.append(magnitude.size() < 2 ? "0" : "").append(magnitude);
    } else if (exponent < 0) {
        text.append("0.").append(QByteArray(-exponent - 1, '0')).append(digits);
    } else if (digits.size() <= exponent + 1) {
        text.append(digits).append(QByteArray(exponent + 1 - digits.size(), '0'));
    } else {
        text.append(digits.left(exponent + 1)).append('.').append(digits.mid(exponent + 1));
    }
    return QString::fromLatin1(text);
}

struct TextOf {
    std::optional<QString> operator()(std::monostate) const { return std::nullopt; }
    std::optional<QString> operator()(bool v) const { return v ? QStringLiteral("1") : QStringLiteral("0"); }
    std::optional<QString> operator()(qint64 v) const { return QString::number(v); }
    std::optional<QString> operator()(float v) const { return RunValues::singleText(v); }
    std::optional<QString> operator()(double v) const { return RunValues::doubleText(v); }
    std::optional<QString> operator()(const SqlDecimal& v) const { return v.toString(); }
    std::optional<QString> operator()(const SqlMoney& v) const { return v.toString(); }
    std::optional<QString> operator()(const SqlDate& v) const { return dateText(v); }
    // A time of day reads as a span: no days, the fraction as all seven digits when there is one.
    std::optional<QString> operator()(const SqlTime& v) const { return clockText(v, true); }
    std::optional<QString> operator()(const SqlDateTime& v) const { return dateTimeText(v, false); }
    std::optional<QString> operator()(const SqlDateTimeOffset& v) const
    {
        return dateTimeText(v.local, true) + u' ' + offsetText(v.offsetMinutes);
    }
    std::optional<QString> operator()(const QString& v) const { return v; }
    std::optional<QString> operator()(const QByteArray& v) const { return RunValues::bytesText(v); }
    std::optional<QString> operator()(const SqlGuid& v) const { return v.toString(); }
};

} // namespace

std::optional<QString> RunValues::text(const SqlValue& value)
{
    return std::visit(TextOf{}, value.data());
}

QString RunValues::bytesText(QByteArrayView bytes)
{
    const QByteArrayView shown = bytes.first(std::min(bytes.size(), shownBytes));
    QString text = QStringLiteral("0x") + QString::fromLatin1(shown.toByteArray().toHex().toUpper());
    if (bytes.size() > shownBytes)
        text += QStringLiteral("... (") + cultureCount(bytes.size()) + QStringLiteral(" bytes)");
    return text;
}

QString RunValues::doubleText(double value)
{
    return realText(value, 17);
}

QString RunValues::singleText(float value)
{
    return realText(value, 9);
}

} // namespace quarlend::vellamont
