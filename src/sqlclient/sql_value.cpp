#include "sqlclient/sql_value.h"

namespace quarlend::sqlclient {

namespace {

using U128 = unsigned __int128;

// Decimal digits of a 128-bit magnitude, at least one.
QString digitsOf(U128 v)
{
    char buf[40];
    int n = 0;
    do {
        buf[n++] = char('0' + int(v % 10));
        v /= 10;
    } while (v != 0);
    QString s(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        s[i] = QLatin1Char(buf[n - 1 - i]);
    return s;
}

QString withScale(QString digits, int scale, bool negative)
{
    if (scale > 0) {
        if (digits.size() <= scale)
            digits.prepend(QString(scale - digits.size() + 1, QLatin1Char('0')));
        digits.insert(digits.size() - scale, QLatin1Char('.'));
    }
    if (negative)
        digits.prepend(QLatin1Char('-'));
    return digits;
}

// Days from 0001-01-01 to 1970-01-01, to use the civil-date algorithm on the Unix epoch.
constexpr qint64 EpochShift = 719162;

// Year, month and day of a day count from 1970-01-01 (proleptic Gregorian).
void civilFromDays(qint64 z, int& y, int& m, int& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

qint64 daysFromCivil(int y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

QString SqlDecimal::toString() const
{
    const U128 magnitude = (U128(high) << 64) | low;
    return withScale(digitsOf(magnitude), scale, negative && magnitude != 0);
}

QString SqlMoney::toString() const
{
    const bool negative = units < 0;
    const U128 magnitude = negative ? U128(-(units + 1)) + 1 : U128(units);
    return withScale(digitsOf(magnitude), 4, negative);
}

SqlDate SqlDate::fromYmd(int year, int month, int day)
{
    return SqlDate{qint32(daysFromCivil(year, month, day) + EpochShift)};
}

int SqlDate::year() const
{
    int y, m, d;
    civilFromDays(days - EpochShift, y, m, d);
    return y;
}

int SqlDate::month() const
{
    int y, m, d;
    civilFromDays(days - EpochShift, y, m, d);
    return m;
}

int SqlDate::day() const
{
    int y, m, d;
    civilFromDays(days - EpochShift, y, m, d);
    return d;
}

QString SqlGuid::toString() const
{
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr char hex[] = "0123456789abcdef";
    QString s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s.append(QLatin1Char('-'));
        const quint8 b = bytes[order[i]];
        s.append(QLatin1Char(hex[b >> 4]));
        s.append(QLatin1Char(hex[b & 15]));
    }
    return s;
}

} // namespace quarlend::sqlclient
