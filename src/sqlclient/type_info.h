#pragma once

#include "sqlclient/collation.h"

#include <QString>

namespace quarlend::sqlclient {

// Data type codes of TYPE_INFO.
namespace TdsType {
constexpr quint8 Null = 0x1F;
constexpr quint8 Int1 = 0x30;
constexpr quint8 Bit = 0x32;
constexpr quint8 Int2 = 0x34;
constexpr quint8 Int4 = 0x38;
constexpr quint8 DateTime4 = 0x3A;
constexpr quint8 Float4 = 0x3B;
constexpr quint8 Money = 0x3C;
constexpr quint8 DateTime = 0x3D;
constexpr quint8 Float8 = 0x3E;
constexpr quint8 Money4 = 0x7A;
constexpr quint8 Int8 = 0x7F;
constexpr quint8 Guid = 0x24;
constexpr quint8 IntN = 0x26;
constexpr quint8 Decimal = 0x37;
constexpr quint8 Numeric = 0x3F;
constexpr quint8 BitN = 0x68;
constexpr quint8 DecimalN = 0x6A;
constexpr quint8 NumericN = 0x6C;
constexpr quint8 FloatN = 0x6D;
constexpr quint8 MoneyN = 0x6E;
constexpr quint8 DateTimeN = 0x6F;
constexpr quint8 DateN = 0x28;
constexpr quint8 TimeN = 0x29;
constexpr quint8 DateTime2N = 0x2A;
constexpr quint8 DateTimeOffsetN = 0x2B;
constexpr quint8 Char = 0x2F;
constexpr quint8 VarChar = 0x27;
constexpr quint8 Binary = 0x2D;
constexpr quint8 VarBinary = 0x25;
constexpr quint8 BigVarBinary = 0xA5;
constexpr quint8 BigVarChar = 0xA7;
constexpr quint8 BigBinary = 0xAD;
constexpr quint8 BigChar = 0xAF;
constexpr quint8 NVarChar = 0xE7;
constexpr quint8 NChar = 0xEF;
constexpr quint8 Xml = 0xF1;
constexpr quint8 Udt = 0xF0;
constexpr quint8 Text = 0x23;
constexpr quint8 Image = 0x22;
constexpr quint8 NText = 0x63;
constexpr quint8 Variant = 0x62;
} // namespace TdsType

// How a value of the type is framed in a row.
enum class ValueLayout : quint8 {
    Fixed,        // `maxLength` bytes, never NULL
    ByteLength,   // one length byte, 0 for NULL
    UShortLength, // two length bytes, 0xFFFF for NULL
    TextPointer,  // text, ntext, image: text pointer, timestamp, four length bytes
    Variant,      // sql_variant: four length bytes, 0 for NULL
    Plp,          // partially length-prefixed: the MAX types, xml, CLR types
};

// What the value's bytes become.
enum class ValueClass : quint8 {
    Null,
    Integer,        // 1 byte unsigned, 2, 4 or 8 bytes signed
    Bit,
    Float,          // 4 or 8 bytes
    Money,          // 4 or 8 bytes
    DateTime,       // smalldatetime (4) or datetime (8)
    Decimal,
    Guid,
    Date,
    Time,
    DateTime2,
    DateTimeOffset,
    AnsiText,
    UnicodeText,
    Binary,
    Xml,
    Variant,
};

// A column's (or return value's) data type as TYPE_INFO gives it.
struct TypeInfo {
    quint8 tdsType = TdsType::Null;
    ValueLayout layout = ValueLayout::Fixed;
    ValueClass valueClass = ValueClass::Null;
    quint32 maxLength = 0; // bytes; the value length of fixed types; 0xFFFF for MAX types
    quint8 precision = 0;
    quint8 scale = 0;
    Collation collation;   // char and text types
    // CLR types: where the type lives and its name; xml: the schema collection, if any.
    QString typeDatabase;
    QString typeSchema;
    QString typeName_;
    QString assemblyName;

    // Layout and value class of a type code, with the fixed length of fixed types; the other
    // fields are left for the caller to fill. Throws TdsProtocolError for an unknown type.
    static TypeInfo forType(quint8 tdsType);

    // Checks lengths, precision and scale once they are filled in; throws TdsProtocolError.
    void validate() const;

    // The SQL Server name of the type: "int", "nvarchar", "decimal", "datetimeoffset", "xml",
    // "sql_variant", and for CLR types their own name ("geography", "hierarchyid", ...).
    QString typeName() const;

    bool isLongText() const { return tdsType == TdsType::Text || tdsType == TdsType::NText || tdsType == TdsType::Image; }
};

// One column of a result set.
struct Column {
    QString name;           // empty for an unnamed column
    quint32 userType = 0;
    quint16 flags = 0;
    TypeInfo type;

    bool isNullable() const { return (flags & 0x0001) != 0; }
    // The type name; "timestamp" for a rowversion column.
    QString typeName() const;
};

} // namespace quarlend::sqlclient
