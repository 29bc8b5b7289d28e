#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <type_traits>
#include <variant>

namespace quarlend::sqlclient {

// decimal and numeric, exact to 38 digits: a 128-bit magnitude with sign, precision and scale.
struct SqlDecimal {
    quint64 low = 0;
    quint64 high = 0;
    quint8 precision = 18;
    quint8 scale = 0;
    bool negative = false;

    // Every digit, with exactly `scale` digits after the point: 1.50 stays "1.50", 0.5 is "0.5",
    // a zero is never signed.
    QString toString() const;
    friend bool operator==(const SqlDecimal&, const SqlDecimal&) = default;
};

// money and smallmoney, in ten-thousandths.
struct SqlMoney {
    qint64 units = 0;

    // Four digits after the point, as a decimal of scale 4: "1.5000", "-0.0001".
    QString toString() const;
    friend bool operator==(const SqlMoney&, const SqlMoney&) = default;
};

// A day of the proleptic Gregorian calendar, counted from 0001-01-01.
struct SqlDate {
    qint32 days = 0;

    static SqlDate fromYmd(int year, int month, int day);
    int year() const;
    int month() const;
    int day() const;
    friend bool operator==(const SqlDate&, const SqlDate&) = default;
};

// A time of day in 100-nanosecond ticks since midnight, with the scale the server gave (0-7
// fractional digits). A datetime's 1/300-second ticks arrive rounded to whole milliseconds.
struct SqlTime {
    static constexpr qint64 TicksPerSecond = 10'000'000;
    static constexpr qint64 TicksPerDay = TicksPerSecond * 86'400;

    qint64 ticks = 0;
    quint8 scale = 7;

    int hour() const { return int(ticks / (TicksPerSecond * 3600)); }
    int minute() const { return int(ticks / (TicksPerSecond * 60) % 60); }
    int second() const { return int(ticks / TicksPerSecond % 60); }
    qint64 fractionTicks() const { return ticks % TicksPerSecond; }
    friend bool operator==(const SqlTime&, const SqlTime&) = default;
};

// datetime, smalldatetime and datetime2.
struct SqlDateTime {
    SqlDate date;
    SqlTime time;
    friend bool operator==(const SqlDateTime&, const SqlDateTime&) = default;
};

// datetimeoffset: the date and time at the offset (as the server's text shows it) and the offset.
struct SqlDateTimeOffset {
    SqlDateTime local;
    qint16 offsetMinutes = 0;
    friend bool operator==(const SqlDateTimeOffset&, const SqlDateTimeOffset&) = default;
};

// uniqueidentifier: the 16 bytes as they travel (first three groups little-endian).
struct SqlGuid {
    std::array<quint8, 16> bytes{};

    // 36 lower-case characters in 8-4-4-4-12 groups, the first three groups byte-swapped.
    QString toString() const;
    friend bool operator==(const SqlGuid&, const SqlGuid&) = default;
};

// One value read from SQL Server. Integers of every width are qint64; real is float and float is
// double; char types are decoded by their collation; binary types, and values that cannot become
// one of these (CLR types such as geography and hierarchyid, out-of-range dates), are bytes.
// A sql_variant is held as the value of its base type.
class SqlValue {
public:
    enum class Kind : quint8 {
        Null,
        Bit,
        Integer,
        Real,
        Float,
        Decimal,
        Money,
        Date,
        Time,
        DateTime,
        DateTimeOffset,
        String,
        Bytes,
        Guid,
    };

    using Data = std::variant<std::monostate, bool, qint64, float, double, SqlDecimal, SqlMoney, SqlDate, SqlTime,
                              SqlDateTime, SqlDateTimeOffset, QString, QByteArray, SqlGuid>;

    SqlValue() = default;
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, SqlValue>)
    SqlValue(T v) : data_(std::move(v)) {}

    Kind kind() const { return Kind(data_.index()); }
    bool isNull() const { return data_.index() == 0; }
    const Data& data() const { return data_; }

    // The value as T; throws std::bad_variant_access when it is another kind.
    template <class T>
    const T& as() const { return std::get<T>(data_); }

    void setNull() { data_.emplace<std::monostate>(); }
    template <class T>
    void set(T v) { data_ = std::move(v); }

    friend bool operator==(const SqlValue&, const SqlValue&) = default;

private:
    Data data_;
};

} // namespace quarlend::sqlclient
