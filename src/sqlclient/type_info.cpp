#include "sqlclient/type_info.h"

#include "sqlclient/tds_protocol_error.h"

namespace quarlend::sqlclient {

namespace {

TypeInfo make(quint8 type, ValueLayout layout, ValueClass cls, quint32 fixedLength = 0)
{
    TypeInfo t;
    t.tdsType = type;
    t.layout = layout;
    t.valueClass = cls;
    t.maxLength = fixedLength;
    return t;
}

QString sizedName(quint32 length, const char* four, const char* eight)
{
    return QLatin1String(length == 4 ? four : eight);
}

QString intName(quint32 length)
{
    switch (length) {
    case 1: return QStringLiteral("tinyint");
    case 2: return QStringLiteral("smallint");
    case 4: return QStringLiteral("int");
    default: return QStringLiteral("bigint");
    }
}

bool oneOf(quint32 v, std::initializer_list<quint32> allowed)
{
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

} // namespace

TypeInfo TypeInfo::forType(quint8 type)
{
    using L = ValueLayout;
    using C = ValueClass;
    namespace T = TdsType;
    switch (type) {
    case T::Null: return make(type, L::Fixed, C::Null, 0);
    case T::Int1: return make(type, L::Fixed, C::Integer, 1);
    case T::Bit: return make(type, L::Fixed, C::Bit, 1);
    case T::Int2: return make(type, L::Fixed, C::Integer, 2);
    case T::Int4: return make(type, L::Fixed, C::Integer, 4);
    case T::Int8: return make(type, L::Fixed, C::Integer, 8);
    case T::DateTime4: return make(type, L::Fixed, C::DateTime, 4);
    case T::DateTime: return make(type, L::Fixed, C::DateTime, 8);
    case T::Float4: return make(type, L::Fixed, C::Float, 4);
    case T::Float8: return make(type, L::Fixed, C::Float, 8);
    case T::Money4: return make(type, L::Fixed, C::Money, 4);
    case T::Money: return make(type, L::Fixed, C::Money, 8);
    case T::Guid: return make(type, L::ByteLength, C::Guid);
    case T::IntN: return make(type, L::ByteLength, C::Integer);
    case T::BitN: return make(type, L::ByteLength, C::Bit);
    case T::FloatN: return make(type, L::ByteLength, C::Float);
    case T::MoneyN: return make(type, L::ByteLength, C::Money);
    case T::DateTimeN: return make(type, L::ByteLength, C::DateTime);
    case T::Decimal:
    case T::Numeric:
    case T::DecimalN:
    case T::NumericN: return make(type, L::ByteLength, C::Decimal);
    case T::DateN: return make(type, L::ByteLength, C::Date);
    case T::TimeN: return make(type, L::ByteLength, C::Time);
    case T::DateTime2N: return make(type, L::ByteLength, C::DateTime2);
    case T::DateTimeOffsetN: return make(type, L::ByteLength, C::DateTimeOffset);
    case T::Char:
    case T::VarChar: return make(type, L::ByteLength, C::AnsiText);
    case T::Binary:
    case T::VarBinary: return make(type, L::ByteLength, C::Binary);
    case T::BigChar:
    case T::BigVarChar: return make(type, L::UShortLength, C::AnsiText);
    case T::NChar:
    case T::NVarChar: return make(type, L::UShortLength, C::UnicodeText);
    case T::BigBinary:
    case T::BigVarBinary:
    case T::Udt: return make(type, L::UShortLength, C::Binary);
    case T::Xml: return make(type, L::Plp, C::Xml);
    case T::Text: return make(type, L::TextPointer, C::AnsiText);
    case T::NText: return make(type, L::TextPointer, C::UnicodeText);
    case T::Image: return make(type, L::TextPointer, C::Binary);
    case T::Variant: return make(type, L::Variant, C::Variant);
    default: throwProtocolError("a column has an unknown data type");
    }
}

void TypeInfo::validate() const
{
    const bool byteLength = layout == ValueLayout::ByteLength;
    switch (valueClass) {
    case ValueClass::Integer:
        if (byteLength && !oneOf(maxLength, {1, 2, 4, 8}))
            throwProtocolError("an integer column has an invalid length");
        break;
    case ValueClass::Float:
    case ValueClass::Money:
    case ValueClass::DateTime:
        if (byteLength && !oneOf(maxLength, {4, 8}))
            throwProtocolError("a fixed-size column has an invalid length");
        break;
    case ValueClass::Decimal:
        if (precision < 1 || precision > 38 || scale > precision || maxLength > 17)
            throwProtocolError("a decimal column has an invalid precision or scale");
        break;
    case ValueClass::Time:
    case ValueClass::DateTime2:
    case ValueClass::DateTimeOffset:
        if (scale > 7)
            throwProtocolError("a time column has a scale above 7");
        break;
    default:
        break;
    }
}

QString TypeInfo::typeName() const
{
    namespace T = TdsType;
    switch (tdsType) {
    case T::Null: return QStringLiteral("null");
    case T::Int1:
    case T::Int2:
    case T::Int4:
    case T::Int8:
    case T::IntN: return intName(maxLength);
    case T::Bit:
    case T::BitN: return QStringLiteral("bit");
    case T::Float4:
    case T::Float8:
    case T::FloatN: return sizedName(maxLength, "real", "float");
    case T::Money4:
    case T::Money:
    case T::MoneyN: return sizedName(maxLength, "smallmoney", "money");
    case T::DateTime4:
    case T::DateTime:
    case T::DateTimeN: return sizedName(maxLength, "smalldatetime", "datetime");
    case T::Decimal:
    case T::DecimalN: return QStringLiteral("decimal");
    case T::Numeric:
    case T::NumericN: return QStringLiteral("numeric");
    case T::Guid: return QStringLiteral("uniqueidentifier");
    case T::DateN: return QStringLiteral("date");
    case T::TimeN: return QStringLiteral("time");
    case T::DateTime2N: return QStringLiteral("datetime2");
    case T::DateTimeOffsetN: return QStringLiteral("datetimeoffset");
    case T::Char:
    case T::BigChar: return QStringLiteral("char");
    case T::VarChar:
    case T::BigVarChar: return QStringLiteral("varchar");
    case T::NChar: return QStringLiteral("nchar");
    case T::NVarChar: return QStringLiteral("nvarchar");
    case T::Binary:
    case T::BigBinary: return QStringLiteral("binary");
    case T::VarBinary:
    case T::BigVarBinary: return QStringLiteral("varbinary");
    case T::Text: return QStringLiteral("text");
    case T::NText: return QStringLiteral("ntext");
    case T::Image: return QStringLiteral("image");
    case T::Xml: return QStringLiteral("xml");
    case T::Variant: return QStringLiteral("sql_variant");
    case T::Udt: return typeName_;
    default: return QString();
    }
}

QString Column::typeName() const
{
    constexpr quint32 TimestampUserType = 0x50;
    if (userType == TimestampUserType && type.tdsType == TdsType::BigBinary)
        return QStringLiteral("timestamp");
    return type.typeName();
}

} // namespace quarlend::sqlclient
