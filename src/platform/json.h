#pragma once

#include "platform/errors.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// JSON reading and writing for every file and HTTP body of the tool, over RapidJSON.
//
// The tool's file formats are those of .NET's System.Text.Json; these helpers reproduce what the files
// rely on: the member order, the text of the files, and where a problem is.
//
// Reading
// -------
// JsonDocument::parse reads the whole text into a small DOM (RapidJSON's SAX reader feeding our own
// nodes), keeping for every value its byte offsets in the text. Typed reads go through JsonValueRef and
// throw JsonError when the value is not what the caller asks for.
//
// Where a problem is (JsonError::path(), line(), bytePositionInLine()):
// - path is the System.Text.Json form: "$", "$.databases[2].server", and "$['odd name']" for a member
//   name holding one of . ' / " [ ] ( ) blank, tab, CR, LF, FF, BS, \, U+0085, U+2028, U+2029. Member
//   names appear as written in the file (unescaped), also when they were matched ignoring case.
// - line and column are 1-BASED, the column counting BYTES of UTF-8 (JsonError's own convention).
//   System.Text.Json reports them 0-based (JsonException.LineNumber, BytePositionInLine); project-file
//   problems add 1 to both, which is exactly what these fields already hold: use them as they are. Lines end
//   at "\n" (a "\r" is just a byte of its line), also inside comments, as System.Text.Json counts them.
//   A skipped byte-order mark is not counted.
// - A syntax problem is placed where System.Text.Json's reader stops: at the offending byte (the one
//   that cannot follow, the character after a backslash that cannot be escaped, the end of the data).
//   Its path is that of the deserializer at that moment: the containers open there, the member whose
//   value is being read (not yet once a value is complete), and for an array the count of elements
//   read so far ("$.databases[2]" when the third element is broken).
//   So a text starting with "hello" fails at line 1, column 1 (System.Text.Json's line 0, byte 0).
// - A value of the wrong type, out of range, or with a problem the caller raises through fail(), is
//   placed just AFTER the value's first token (after a scalar, after the "{" or "[" of a container),
//   which is where System.Text.Json's reader stands when its deserializer throws. A missing member is
//   placed just after the closing "}" of its object, with the object's path.
// The message is System.Text.Json's text for the problem followed by its own position suffix, which
// counts from 0 as .NET prints it, e.g.
//   "The JSON value could not be converted to System.Int32. Path: $.atATime | LineNumber: 6 | BytePositionInLine: 17."
// The position is computed from the offset only when a JsonError is raised.
//
// Reading rules: strict RFC 8259 JSON; comments (// and /* */) and a trailing comma before "}" or "]"
// only when asked; strings must be valid UTF-8 (invalid bytes and broken surrogate escapes are syntax
// problems); a leading UTF-8 byte-order mark is skipped unless asked not to; nesting deeper than
// maxDepth (64, as System.Text.Json) is a problem. Numbers keep their text: int32()/int64() accept only
// an integer literal (no fraction or exponent) within range, number() any number that is finite as a
// double (1e-400 reads as 0, 1.8e308 is refused), as System.Text.Json does. One difference: RapidJSON
// refuses while parsing a number whose exponent or integer part is far beyond double's range (1e400, or
// more than 308 integer digits), so such a number fails the parse wherever it is, with the problem
// "The JSON value is either too large or too small for a Double." just after the number.
//
// Looking members up: find()/member()/optional*() take Qt::CaseSensitive or Qt::CaseInsensitive (project
// files match names in any letter case, the settings file exactly). When several members match, the LAST
// one counts, as with System.Text.Json (a later duplicate overrides an earlier one). Case-insensitive
// matching is Qt's case folding; it equals .NET's OrdinalIgnoreCase for every name the tool uses.
// To report the first problem in document order, as System.Text.Json's deserializer does, walk
// members() in order and dispatch on hasName().
//
// Writing
// -------
// JsonWriter writes members in the order of the calls, either indented (two blanks per level, one
// member or element per line, "\n" line ends, "key": value with one blank, "{}" / "[]" when empty, no
// line end after the last line: project and settings files) or compact (account.json).
// Strings are escaped as the chosen .NET encoder does it, so files match .NET's byte for byte:
// - JsonEscaping::Relaxed (JavaScriptEncoder.UnsafeRelaxedJsonEscaping; project files, and our choice for
//   the settings file): \" \\ \b \f \n \r \t, other C0 controls as \u00XX; characters that .NET's encoders
//   never pass through as they are (C1 controls and DEL, unassigned, private use, surrogates, line and
//   paragraph separators, space separators other than U+0020, U+FEFF) as \uXXXX; characters outside
//   the BMP as a \uXXXX\uXXXX surrogate pair; everything else, < > & ' + ` and non-ASCII letters
//   included, unescaped as UTF-8.
// - JsonEscaping::Default (Utf8JsonWriter without an encoder, JavaScriptEncoder.Default; what Azure
//   Identity uses for AuthenticationRecord): printable ASCII unescaped except " & ' + < > ` which
//   become \u0022 \u0026 \u0027 \u002B \u003C \u003E \u0060; \\ \b \f \n \r \t; everything else as
//   \uXXXX (surrogate pairs above the BMP).
// Hex digits are upper case, as .NET writes them. Either form reads back to the same text.
// Numbers: integers as integers; double and float in the shortest round-trip form .NET writes
// (number_text.h: 1.0 -> 1, 1e21 -> 1E+21); NaN and infinities are refused (ArgumentError), as .NET does.
// A string holding an unpaired surrogate is refused (ArgumentError), as .NET does.
// Misuse (a value in an object without a name, closing what is not open, a second root value,
// taking the text while a container is open) throws InvalidOperationError.

namespace quarlend::platform {

struct JsonParseOptions {
    bool allowComments = false;       // RapidJSON kParseCommentsFlag
    bool allowTrailingCommas = false; // RapidJSON kParseTrailingCommasFlag
    bool skipByteOrderMark = true;    // a leading EF BB BF is skipped (and not counted in positions)
    int maxDepth = 64;                // deepest nesting of objects and arrays allowed
};

enum class JsonKind { Null, Boolean, Number, String, Object, Array };

// A place in the text: 1-based line, 1-based column counted in bytes.
struct JsonPosition {
    qint64 line = 1;
    qint64 column = 1;
    friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

namespace detail {
struct JsonDocumentData;
}

// One value of a parsed document. Cheap to copy; valid while a JsonDocument holding its text lives.
class JsonValueRef {
public:
    JsonKind kind() const;
    bool isNull() const { return kind() == JsonKind::Null; }
    bool isBoolean() const { return kind() == JsonKind::Boolean; }
    bool isNumber() const { return kind() == JsonKind::Number; }
    bool isString() const { return kind() == JsonKind::String; }
    bool isObject() const { return kind() == JsonKind::Object; }
    bool isArray() const { return kind() == JsonKind::Array; }

    QString path() const;
    // The member name as written (unescaped) when this value is a member of an object; a null QString
    // otherwise.
    QString name() const;
    bool hasName(QAnyStringView name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // Position of this value in its array or object (0-based), -1 for the root.
    int index() const;
    // Just after the value's first token: where type problems of this value are reported.
    JsonPosition position() const;
    // Just after the whole value (after the closing bracket of a container).
    JsonPosition endPosition() const;

    // Strict typed reads; any other kind (null included) throws JsonError
    // "The JSON value could not be converted to System.String." and so on.
    QString string() const;
    bool boolean() const;
    qint32 int32() const;
    qint64 int64() const;
    double number() const;
    // The same, but JSON null gives none.
    std::optional<QString> nullableString() const;
    std::optional<bool> nullableBoolean() const;
    std::optional<qint32> nullableInt32() const;
    std::optional<qint64> nullableInt64() const;
    std::optional<double> nullableNumber() const;

    // Throws JsonError "The JSON value could not be converted to <typeName>." unless this is an object
    // (array); typeName defaults to "an object" ("an array"). Returns this value for chaining.
    const JsonValueRef& requireObject(QAnyStringView typeName = {}) const;
    const JsonValueRef& requireArray(QAnyStringView typeName = {}) const;

    // Objects (each throws as requireObject() when this is not an object).
    std::vector<JsonValueRef> members() const; // in document order
    std::optional<JsonValueRef> find(QAnyStringView name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // A member that must be there: a missing one throws JsonError at the end of this object.
    JsonValueRef member(QAnyStringView name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // Optional members: missing or null gives none; a value of another kind throws.
    std::optional<QString> optionalString(QAnyStringView name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    std::optional<bool> optionalBoolean(QAnyStringView name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    std::optional<qint32> optionalInt32(QAnyStringView name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    std::optional<qint64> optionalInt64(QAnyStringView name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    std::optional<double> optionalNumber(QAnyStringView name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;

    // Arrays (each throws as requireArray() when this is not an array).
    std::vector<JsonValueRef> items() const;
    JsonValueRef at(int index) const; // 0 <= index < size()

    // Members of an object or items of an array; 0 for other values.
    int size() const;

    // Throws JsonError with the problem (System.Text.Json's position suffix appended) at position()
    // or at endPosition().
    [[noreturn]] void fail(const QString& problem) const;
    [[noreturn]] void failAtEnd(const QString& problem) const;

private:
    friend class JsonDocument;
    JsonValueRef(const detail::JsonDocumentData* data, qint32 node) : data_(data), node_(node) {}
    [[noreturn]] void failConversion(QAnyStringView typeName) const;

    const detail::JsonDocumentData* data_;
    qint32 node_;
};

// A parsed JSON text. Copies share the same parsed data.
class JsonDocument {
public:
    // The text as UTF-8. Throws JsonError for a text that is not JSON by the options.
    static JsonDocument parse(const QByteArray& utf8, const JsonParseOptions& options = {});
    // The text encoded as UTF-8 first (as System.Text.Json reads a .NET string).
    static JsonDocument parse(const QString& text, const JsonParseOptions& options = {});

    JsonValueRef root() const;

private:
    explicit JsonDocument(std::shared_ptr<const detail::JsonDocumentData> data) : data_(std::move(data)) {}
    std::shared_ptr<const detail::JsonDocumentData> data_;
};

// The message System.Text.Json gives a JsonException: problem + " Path: <path> | LineNumber: <line - 1>
// | BytePositionInLine: <column - 1>." (.NET counts from 0 in the text). line and column are 1-based.
QString jsonErrorMessage(const QString& problem, const QString& path, JsonPosition position);

enum class JsonEscaping {
    Relaxed, // JavaScriptEncoder.UnsafeRelaxedJsonEscaping
    Default, // Utf8JsonWriter's default (JavaScriptEncoder.Default)
};

struct JsonWriterOptions {
    bool indented = true;
    JsonEscaping escaping = JsonEscaping::Relaxed;
};

// Writes one JSON value, members in the order of the calls. Names and values in QAnyStringView accept
// QString, QStringView, u"..." and UTF-8 "..." literals.
class JsonWriter {
public:
    explicit JsonWriter(JsonWriterOptions options = {});

    void writeStartObject();
    void writeStartObject(QAnyStringView name);
    void writeEndObject();
    void writeStartArray();
    void writeStartArray(QAnyStringView name);
    void writeEndArray();
    void writePropertyName(QAnyStringView name);

    // Values (inside an array, at the root, or after writePropertyName()).
    void writeStringValue(QAnyStringView value); // a null QString writes ""
    void writeNullableStringValue(const std::optional<QString>& value); // none writes null
    void writeBooleanValue(bool value);
    void writeNullValue();
    void writeNumberValue(int value);
    void writeNumberValue(unsigned value);
    void writeNumberValue(long value);
    void writeNumberValue(unsigned long value);
    void writeNumberValue(long long value);
    void writeNumberValue(unsigned long long value);
    void writeNumberValue(double value);
    void writeNumberValue(float value);

    // Members: name and value in one call.
    void writeString(QAnyStringView name, QAnyStringView value);
    void writeNullableString(QAnyStringView name, const std::optional<QString>& value);
    void writeBoolean(QAnyStringView name, bool value);
    void writeNull(QAnyStringView name);
    void writeNumber(QAnyStringView name, int value);
    void writeNumber(QAnyStringView name, unsigned value);
    void writeNumber(QAnyStringView name, long value);
    void writeNumber(QAnyStringView name, unsigned long value);
    void writeNumber(QAnyStringView name, long long value);
    void writeNumber(QAnyStringView name, unsigned long long value);
    void writeNumber(QAnyStringView name, double value);
    void writeNumber(QAnyStringView name, float value);

    // Text the caller has checked to be one whole JSON value, written as it is (its blanks and the form of its
    // numbers kept).
    void writeRawValue(const QByteArray& text);

    // The UTF-8 text (no byte-order mark, no line end after the last line). Throws
    // InvalidOperationError when nothing was written or a container is still open.
    QByteArray toUtf8() const;

private:
    void beforeValue();
    void appendNewLineAndIndent(int depth);

    struct Frame {
        bool object;
        int count;
    };
    JsonWriterOptions options_;
    QByteArray out_;
    std::vector<Frame> frames_;
    bool nameWritten_ = false;
    bool rootWritten_ = false;
};

// A string as a quoted JSON string, escaped as the given encoder does it (see above).
QByteArray jsonQuote(QAnyStringView text, JsonEscaping escaping = JsonEscaping::Relaxed);

} // namespace quarlend::platform
