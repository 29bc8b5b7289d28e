/*
 * Pins down the behaviour of the platform JSON reader and writer: which texts are accepted, what
 * values come back, what bytes are written, and which message, path, line and byte column a
 * failure carries. JsonDocument::parse turns bytes into a document, JsonValueRef walks it with
 * typed reads, and JsonWriter and jsonQuote produce text that some tests feed back to the parser.
 * Failures arrive as exceptions, and errorOf catches a JsonError so that its parts can be
 * compared. Larger sets of inputs are tables of case structs that drive parameterised tests.
 * Positions from JsonError count from 1, while its message text shows the same position counted
 * from 0.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace quarlend::platform;

namespace {

// Default options: the tests below show that these refuse comments and trailing commas but skip a
// leading byte-order mark.
const JsonParseOptions kStrict;
// Options not named here keep their defaults, so a leading byte-order mark is skipped in this mode
// as well.
const JsonParseOptions kLenient{.allowComments = true, .allowTrailingCommas = true};

// Runs the action and returns a copy of the JsonError it throws, because the caught object is gone
// once the handler ends. An exception of another type passes through and fails the calling test.
template <typename Action>
JsonError errorOf(Action&& action)
{
    try {
        action();
    } catch (const JsonError& e) {
        return e;
    }
    // This records a failure without stopping the test, since a function that returns a value
    // cannot use the fatal form.
    ADD_FAILURE() << "no JsonError was thrown";
    return JsonError(QString(), QString(), 0, 0);
}

// Takes the text as a QByteArray, so input with an embedded NUL or invalid UTF-8 reaches the
// parser unchanged.
JsonError parseError(const QByteArray& text, const JsonParseOptions& options = kStrict)
{
    return errorOf([&] { JsonDocument::parse(text, options); });
}

// ---------------------------------------------------------------------------------------------
// Syntax problems: message, path, 1-based line and byte column.

struct SyntaxCase {
    // Used as the test's name suffix, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    // Held as a QByteArray and not a C string because one case has a zero byte in the middle.
    QByteArray text;
    JsonParseOptions options;
    // The sentence alone, without the path and position suffix that jsonErrorMessage appends.
    const char* problem;
    // Not owned: it points to a literal or into kDeepPath, both of which last for the whole run.
    const char* path;
    // Counted from 1; a line feed starts a new line, so a CR LF pair counts once.
    qint64 line;
    // Counted from 1 in bytes, so a character that takes three bytes in UTF-8 moves it by three.
    qint64 column;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of the struct's bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonSyntax : public testing::TestWithParam<SyntaxCase> {};

// Parses one table row and checks the whole message as well as the separate accessors, so the two
// cannot drift apart unnoticed.
TEST_P(JsonSyntax, ReportsProblemPathLineAndByteColumn)
{
    const SyntaxCase& c = GetParam();
    const JsonError error = parseError(c.text, c.options);
    const JsonPosition position{c.line, c.column};
    // The expected text comes from jsonErrorMessage itself, so this table does not prove the
    // wording of the suffix. The multi-line test below spells that out literally.
    EXPECT_EQ(error.message(),
              jsonErrorMessage(QString::fromUtf8(c.problem), QString::fromUtf8(c.path), position));
    EXPECT_EQ(error.path(), QString::fromUtf8(c.path));
    EXPECT_EQ(error.line(), c.line);
    EXPECT_EQ(error.bytePositionInLine(), c.column);
}

// One array level more than the limit. The 65th bracket is the one refused, hence column 65 in the
// table.
const QByteArray kDeep65 = QByteArray(65, '[') + QByteArray(65, ']');

// Needed because the QByteArray fill constructor repeats a single character, while the path
// repeats the three characters "[0]". With 64 repeats and the leading "$" the result is 193
// characters long.
std::string repeated(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// The 64 open arrays, the innermost with no element yet.
const std::string kDeepPath = "$" + repeated("[0]", 64);

// The column is usually that of the offending byte: in {"a": tru} the literal starts at 7 and the
// mismatching brace is at 10. Text that ends too early reports one past its last byte, so the 10
// bytes of {"a": "abc give 11. Bad UTF-8 or a lone surrogate reports where the bad sequence
// starts, and 1e400 the byte after the number. After a comma or a finished element the path names
// the next index, so [1, 2,] gives $[2]. NulAfterRoot passes its length because a C string would
// end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntax,
    testing::Values(
        SyntaxCase{"WordHello", "hello", kStrict, "'h' is an invalid start of a value.", "$", 1, 1},
        SyntaxCase{"ByteOrderMarkIsNotCounted", "\xEF\xBB\xBFhello", kStrict, "'h' is an invalid start of a value.",
                   "$", 1, 1},
        SyntaxCase{"Empty", "", kStrict,
                   "The input does not contain any JSON tokens. Expected the input to start with a valid JSON token, "
                   "when isFinalBlock is true.",
                   "$", 1, 1},
        SyntaxCase{"OnlyWhiteSpace", "   \n  ", kStrict,
                   "The input does not contain any JSON tokens. Expected the input to start with a valid JSON token, "
                   "when isFinalBlock is true.",
                   "$", 2, 3},
        SyntaxCase{"TrailingCommaInObject", R"({"a": 1,})", kStrict,
                   "The JSON object contains a trailing comma at the end which is not supported in this mode. Change "
                   "the reader options.",
                   "$", 1, 9},
        SyntaxCase{"TrailingCommaInArray", "[1, 2,]", kStrict,
                   "The JSON array contains a trailing comma at the end which is not supported in this mode. Change "
                   "the reader options.",
                   "$[2]", 1, 7},
        SyntaxCase{"MissingComma", R"({"a": 1 "b": 2})", kStrict,
                   "'\"' is invalid after a value. Expected either ',', '}', or ']'.", "$", 1, 9},
        SyntaxCase{"MissingColon", R"({"a" 1})", kStrict, "'1' is invalid after a property name. Expected a ':'.", "$",
                   1, 6},
        SyntaxCase{"BrokenLiteral", R"({"a": tru})", kStrict,
                   "'tru}' is an invalid JSON literal. Expected the literal 'true'.", "$.a", 1, 10},
        SyntaxCase{"MissingValue", R"({"a": })", kStrict, "'}' is an invalid start of a value.", "$.a", 1, 7},
        SyntaxCase{"BadEscape", R"({"a": "b\x"})", kStrict,
                   "'x' is an invalid escapable character within a JSON string. The string should be correctly "
                   "escaped.",
                   "$.a", 1, 10},
        SyntaxCase{"ControlCharacterInString", "\"ab\tc\"", kStrict,
                   "'0x09' is invalid within a JSON string. The string should be correctly escaped.", "$", 1, 4},
        SyntaxCase{"BadHexDigit", R"({"a": "\u12G4"})", kStrict,
                   "'G' is not a hex digit following '\\u' within a JSON string. The string should be correctly "
                   "escaped.",
                   "$.a", 1, 12},
        SyntaxCase{"LoneSurrogateEscape", R"({"a": "\uD800x"})", kStrict,
                   "Cannot read invalid UTF-16 JSON text as string. Invalid surrogate value: '0xD800'.", "$.a", 1, 8},
        SyntaxCase{"InvalidUtf8InString", "{\"a\": \"\xC3\x28\"}", kStrict,
                   "Cannot transcode invalid UTF-8 JSON text to UTF-16 string.", "$.a", 1, 8},
        SyntaxCase{"UnterminatedString", R"({"a": "abc)", kStrict,
                   "Expected end of string, but instead reached end of data.", "$.a", 1, 11},
        SyntaxCase{"UnclosedContainers", R"({"a": [1, {"b": 2})", kStrict,
                   "Expected depth to be zero at the end of the JSON payload. There is an open JSON object or array "
                   "that should be closed.",
                   "$.a[2]", 1, 19},
        SyntaxCase{"ValueMissingAtEnd", R"({"a":)", kStrict, "Expected a value, but instead reached end of data.",
                   "$.a", 1, 6},
        SyntaxCase{"SecondRootValue", "{} x", kStrict,
                   "'x' is invalid after a single JSON value. Expected end of data.", "$", 1, 4},
        SyntaxCase{"NulAfterRoot", QByteArray("{}\0x", 4), kStrict,
                   "'0x00' is invalid after a single JSON value. Expected end of data.", "$", 1, 3},
        SyntaxCase{"LeadingZero", "[7, 01]", kStrict, "'1' is an invalid end of a number. Expected a delimiter.",
                   "$[1]", 1, 6},
        SyntaxCase{"LetterAfterNumber", R"({"n": 12x})", kStrict,
                   "'x' is an invalid end of a number. Expected a delimiter.", "$.n", 1, 9},
        SyntaxCase{"NumberFarBeyondDouble", R"({"v": 1e400})", kStrict,
                   "The JSON value is either too large or too small for a Double.", "$.v", 1, 12},
        SyntaxCase{"DigitMissingAfterPoint", R"({"a": 1.})", kStrict,
                   "'}' is invalid within a number, immediately after a decimal point ('.'). Expected a digit "
                   "('0'-'9').",
                   "$.a", 1, 9},
        SyntaxCase{"CommentWhenNotAllowed", "{ // c\n}", kStrict,
                   "'/' is an invalid start of a property name. Expected a '\"'.", "$", 1, 3},
        SyntaxCase{"UnterminatedComment", "/* unterminated", kLenient,
                   "Expected end of comment, but instead reached end of data.", "$", 1, 16},
        SyntaxCase{"BadCommentStart", "{ /x }", kLenient,
                   "'x' is invalid after '/' at the beginning of the comment. Expected either '/' or '*'.", "$", 1, 4},
        SyntaxCase{"TooDeep", kDeep65, kStrict,
                   "The maximum configured depth of 64 has been exceeded. Cannot read next JSON object.",
                   kDeepPath.c_str(), 1, 65},
        SyntaxCase{"CarriageReturnIsAByteOfItsLine", "{\r\n  \"a\": 1,\r\n  \"b\" 2\r\n}", kStrict,
                   "'2' is invalid after a property name. Expected a ':'.", "$", 3, 7},
        SyntaxCase{"OddMemberNameInPath", R"({"a b": {"c.d": [true, nul]}})", kStrict,
                   "'nul]' is an invalid JSON literal. Expected the literal 'null'.", "$['a b']['c.d'][1]", 1, 27}),
    [](const testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

// Together with the TooDeep row this fixes the limit from both sides: 64 levels parse and 65 do
// not. A plain TEST can share the name JsonSyntax because the parameterised suite is registered as
// Table/JsonSyntax.
TEST(JsonSyntax, SixtyFourLevelsAreAllowed)
{
    EXPECT_NO_THROW(JsonDocument::parse(QByteArray(64, '[') + QByteArray(64, ']')));
}

// The text in a buffer of exactly its size, as a body may arrive: a QByteArray's own copy keeps a NUL after
// the bytes, which would hide a read past the end from AddressSanitizer.
class ExactBuffer {
public:
    // Copies the bytes through iterators, so the vector holds exactly text.size() characters with
    // no terminator added.
    explicit ExactBuffer(const QByteArray& text) : bytes_(text.begin(), text.end()) {}
    // fromRawData does not copy: the returned array borrows bytes_, so this object must outlive it
    // and whatever still reads from it.
    QByteArray text() const { return QByteArray::fromRawData(bytes_.data(), qsizetype(bytes_.size())); }

private:
    std::vector<char> bytes_;
};

// Each text also lacks its closing quote, yet the broken character is what gets reported, at its
// lead byte and not at the end of the text. A decoder that trusted the length announced by the
// lead byte would read beyond the buffer.
TEST(JsonSyntax, TextEndingRightAfterALeadByteFailsThereWithoutReadingPastTheText)
{
    struct Case {
        QByteArray text;
        const char* path;
        qint64 column; // of the lead byte
    };
    // In the first row the opening quote of the value is byte 17 and abc fills 18 to 20, which
    // puts the lead byte at 21.
    const Case cases[] = {
        {"{\"access_token\":\"abc\xF4", "$.access_token", 21}, // a four-byte character, no continuation byte
        {"\"\xE2\x82", "$", 2},                                 // a three-byte character, one continuation byte
        {"[\"\xC3", "$[0]", 3},                                 // a two-byte character
    };
    for (const Case& c : cases) {
        // A named object and not a temporary, because the array passed to parseError points into
        // it.
        const ExactBuffer buffer(c.text);
        const JsonError error = parseError(buffer.text());
        // The hex dump is attached to a failure because these bytes do not print as readable text.
        EXPECT_EQ(error.message(),
                  jsonErrorMessage(QStringLiteral("Cannot transcode invalid UTF-8 JSON text to UTF-16 string."),
                                   QString::fromUtf8(c.path), {1, c.column}))
            << c.text.toHex(' ').toStdString();
    }

    // The counterpart: a complete two-byte character in a buffer without a terminator must still
    // decode.
    const ExactBuffer whole("{\"a\": \"\xC3\xBC\"}");
    EXPECT_EQ(JsonDocument::parse(whole.text()).root().member("a").string(), QStringLiteral("\u00FC"));
}

// A multi-line text with comments, trailing commas and multi-byte characters before the problem: the
// column counts bytes, and lines inside a block comment count.
const QByteArray kMultiLine = "// Projekt \xE2\x98\x95 f\xC3\xBCr Vellamont\n"           // 1
                              "{\n"                                                      // 2
                              "  /* na\xC3\xAFve \xE2\x80\x94 comment\n"                 // 3
                              "     spanning lines */ \"NAME\": \"\xC3\x9Cn\xC3\xAF\",\n" // 4
                              "  \"databases\": [\n"                                     // 5
                              "    { \"server\": \"s1\", \"database\": \"d1\", },\n"     // 6
                              "  ],\n"                                                   // 7
                              "  \"bad\": \"\xC3\xA9\xE2\x98\x95\", \"list\": [1 2]\n"   // 8
                              "}\n";

TEST(JsonSyntax, MultiLineTextWithCommentsTrailingCommasAndMultiByteCharacters)
{
    const JsonError error = parseError(kMultiLine, kLenient);
    EXPECT_EQ(error.path(), QStringLiteral("$.list[1]"));
    EXPECT_EQ(error.line(), 8);
    EXPECT_EQ(error.bytePositionInLine(), 30); // 28 in characters: é and ☕ take 5 bytes
    EXPECT_EQ(error.message(), QStringLiteral("'2' is invalid after a value. Expected either ',', '}', or ']'. Path: "
                                              "$.list[1] | LineNumber: 7 | BytePositionInLine: 29."));
}

// Also shows that lenient parsing yields the right values and that lookup can ignore case when
// asked.
TEST(JsonSyntax, TheSameTextWithoutTheProblemReadsWithCaseInsensitiveNames)
{
    // A copy: the replace below detaches it, so the shared constant keeps its error for the other
    // test.
    QByteArray text = kMultiLine;
    // Keeps everything before the list unchanged, so the error column expected below can be
    // derived from the same line.
    text.replace("[1 2]", "[1, \"x\"]");
    const JsonDocument document = JsonDocument::parse(text, kLenient);
    const JsonValueRef root = document.root();
    // The document spells the member NAME; ignoring case finds it, and the exact lookup on the
    // next line does not.
    EXPECT_EQ(root.optionalString("name", Qt::CaseInsensitive), QStringLiteral("Ünï"));
    EXPECT_EQ(root.optionalString("name", Qt::CaseSensitive), std::nullopt);
    const auto databases = root.member("Databases", Qt::CaseInsensitive).items();
    // Fatal on purpose, since the lines below index into the result and would read out of bounds
    // if it were empty.
    ASSERT_EQ(databases.size(), 1u);
    EXPECT_EQ(databases[0].member("server").string(), QStringLiteral("s1"));
    EXPECT_EQ(databases[0].member("database").string(), QStringLiteral("d1"));

    const auto list = root.member("list").items();
    EXPECT_EQ(list[0].int32(), 1);
    // The parse has already succeeded here, so the document must have kept the position of the
    // string for a read that fails later.
    const JsonError error = errorOf([&] { list[1].int32(); });
    EXPECT_EQ(error.path(), QStringLiteral("$.list[1]"));
    EXPECT_EQ(error.line(), 8);
    EXPECT_EQ(error.bytePositionInLine(), 34); // just after "x"
    EXPECT_EQ(error.message(), QStringLiteral("The JSON value could not be converted to System.Int32. Path: $.list[1] "
                                              "| LineNumber: 7 | BytePositionInLine: 33."));
}

// Turns on one option at a time, so an implementation that tied the two together would fail. The
// second accepted text also has a comment after the root value.
TEST(JsonSyntax, TrailingCommasAndCommentsAreEachOnlyAllowedWhenAsked)
{
    EXPECT_NO_THROW(JsonDocument::parse(QByteArray("[1, 2,]"), {.allowTrailingCommas = true}));
    EXPECT_THROW(JsonDocument::parse(QByteArray("[1, /* c */ 2]"), {.allowTrailingCommas = true}), JsonError);
    EXPECT_NO_THROW(JsonDocument::parse(QByteArray("[1, /* c */ 2] // end"), {.allowComments = true}));
    EXPECT_THROW(JsonDocument::parse(QByteArray("[1, 2,]"), {.allowComments = true}), JsonError);
}

// Without skipping, the first byte of the mark is treated as the start of a value and is refused
// at column 1. It is not printable ASCII, so the message shows it as hex.
TEST(JsonSyntax, ByteOrderMarkCanBeRefused)
{
    const JsonError error = parseError("\xEF\xBB\xBF{}", {.skipByteOrderMark = false});
    EXPECT_EQ(error.line(), 1);
    EXPECT_EQ(error.bytePositionInLine(), 1);
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("'0xEF' is an invalid start of a value.")));
}

// ---------------------------------------------------------------------------------------------
// Typed reads.

TEST(JsonRead, ScalarsOfEveryKind)
{
    // A raw string, so the backslashes reach the parser and the JSON escapes are decoded there and
    // not by the C++ compiler. The cup character stands unescaped to cover both forms in one
    // string.
    const JsonDocument document = JsonDocument::parse(QByteArray(R"({
  "text": "caf\u00e9 \"q\" \\ \/ \n\t \ud83d\ude00 ☕",
  "yes": true,
  "no": false,
  "none": null,
  "int": -2147483648,
  "max": 2147483647,
  "big": 9007199254740993,
  "real": 1.5e3,
  "negativeZero": -0,
  "tiny": 1e-400
})"));
    const JsonValueRef root = document.root();
    EXPECT_EQ(root.kind(), JsonKind::Object);
    EXPECT_EQ(root.size(), 10);
    EXPECT_EQ(root.member("text").string(), QStringLiteral("café \"q\" \\ / \n\t \U0001F600 ☕"));
    EXPECT_TRUE(root.member("yes").boolean());
    EXPECT_FALSE(root.member("no").boolean());
    EXPECT_TRUE(root.member("none").isNull());
    EXPECT_EQ(root.member("int").int32(), std::numeric_limits<qint32>::min());
    EXPECT_EQ(root.member("max").int32(), std::numeric_limits<qint32>::max());
    // This is 2^53 + 1, which no double can hold, so an int64 read that went through a double
    // would lose the last digit.
    EXPECT_EQ(root.member("big").int64(), 9007199254740993LL);
    // The same member read as a double rounds to the nearest representable value, 2^53, without an
    // error.
    EXPECT_EQ(root.member("big").number(), 9007199254740992.0);
    EXPECT_EQ(root.member("real").number(), 1500.0);
    EXPECT_EQ(root.member("int").number(), -2147483648.0);
    // An integer has no negative zero, so -0 is accepted and becomes plain 0.
    EXPECT_EQ(root.member("negativeZero").int32(), 0);
    // A number too small for a double becomes zero, whereas 1e400 in the syntax table is refused.
    EXPECT_EQ(root.member("tiny").number(), 0.0);
}

// Contrasts three kinds of read: the nullable ones turn null into nullopt, the optional ones do so
// for a missing member too, and the plain ones throw.
TEST(JsonRead, NullHandling)
{
    const JsonDocument document =
        JsonDocument::parse(QByteArray(R"({"s": null, "b": null, "i": null, "l": null, "d": null, "t": "x"})"));
    const JsonValueRef root = document.root();
    EXPECT_EQ(root.member("s").nullableString(), std::nullopt);
    EXPECT_EQ(root.member("b").nullableBoolean(), std::nullopt);
    EXPECT_EQ(root.member("i").nullableInt32(), std::nullopt);
    EXPECT_EQ(root.member("l").nullableInt64(), std::nullopt);
    EXPECT_EQ(root.member("d").nullableNumber(), std::nullopt);
    EXPECT_EQ(root.member("t").nullableString(), QStringLiteral("x"));
    // The result is the same as for a missing member on the next line, so a caller that must tell
    // the two apart has to use find or member.
    EXPECT_EQ(root.optionalString("s"), std::nullopt);
    EXPECT_EQ(root.optionalString("missing"), std::nullopt);
    EXPECT_EQ(root.optionalInt32("missing"), std::nullopt);
    EXPECT_EQ(root.optionalString("t"), QStringLiteral("x"));
    // A plain read never substitutes an empty string or false for null.
    EXPECT_THROW(root.member("s").string(), JsonError);
    EXPECT_THROW(root.member("b").boolean(), JsonError);

    // A bare null is a complete document whose root exists and is null, which differs from empty
    // input.
    const JsonDocument nullDocument = JsonDocument::parse(QByteArray("null"));
    EXPECT_TRUE(nullDocument.root().isNull());
    EXPECT_EQ(nullDocument.root().path(), QStringLiteral("$"));
}

struct TypeCase {
    // Becomes the test's name suffix, so letters and digits only, and unique in the table.
    const char* name;
    const char* json; // the value of "v" in {"v": <json>}
    const char* read; // string, boolean, int32, int64, number, nullableInt32, nullableBoolean, object, array
    // The words that end the message: a type name for scalar reads, or "an object" and "an array"
    // for members() and items().
    const char* typeName;
};

void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonTypeMismatch : public testing::TestWithParam<TypeCase> {};

// Parses a well-formed text, then reads its value as the wrong type. The error must lie just after
// the value's first token, which for an object or array is its opening bracket.
TEST_P(JsonTypeMismatch, FailsJustAfterTheValuesFirstToken)
{
    const TypeCase& c = GetParam();
    const QByteArray text = QByteArray("{\n  \"v\": ") + c.json + "\n}";
    // Outside errorOf, so a parse failure would not be mistaken for the expected read failure.
    const JsonDocument document = JsonDocument::parse(text);
    const JsonValueRef value = document.root().member("v");
    // A std::string makes the comparisons below compare characters; two const char pointers would
    // compare addresses.
    const std::string read = c.read;
    const JsonError error = errorOf([&] {
        // A name that matches no branch reads nothing, so errorOf reports the missing exception
        // and a typing mistake in the table cannot pass silently.
        if (read == "string")
            value.string();
        else if (read == "boolean")
            value.boolean();
        else if (read == "int32")
            value.int32();
        else if (read == "int64")
            value.int64();
        else if (read == "number")
            value.number();
        else if (read == "nullableInt32")
            value.nullableInt32();
        else if (read == "nullableBoolean")
            value.nullableBoolean();
        else if (read == "object")
            value.members();
        else if (read == "array")
            value.items();
    });
    // Line 2 is `  "v": <json>`; the value starts at byte column 8.
    const qint64 firstTokenLength =
        (c.json[0] == '{' || c.json[0] == '[') ? 1 : static_cast<qint64>(std::strlen(c.json));
    EXPECT_EQ(error.path(), QStringLiteral("$.v"));
    EXPECT_EQ(error.line(), 2);
    // Examples: 1.0 has three bytes and gives 8 + 3 = 11, {"a": 1} counts only its brace and gives
    // 9, and the quoted two-character string takes 2 + 2 + 3 = 7 bytes and gives 15.
    EXPECT_EQ(error.bytePositionInLine(), 8 + firstTokenLength);
    EXPECT_EQ(error.message(),
              jsonErrorMessage(QStringLiteral("The JSON value could not be converted to %1.").arg(c.typeName),
                               QStringLiteral("$.v"), {2, 8 + firstTokenLength}));
}

// The range rows use the first value outside the type, such as 2147483648 for int32 and 2^63 for
// int64. 1.0 and 1e2 are refused as int32 although they are whole, because of how they are
// written. 1.8e308 lies just above the largest double: the parse accepts it and the read fails,
// unlike 1e400, which already fails the parse.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonTypeMismatch,
    testing::Values(TypeCase{"NumberAsString", "4", "string", "System.String"},
                    TypeCase{"StringAsNumber", "\"4\"", "int32", "System.Int32"},
                    TypeCase{"FractionAsInt32", "1.0", "int32", "System.Int32"},
                    TypeCase{"ExponentAsInt32", "1e2", "int32", "System.Int32"},
                    TypeCase{"AboveInt32", "2147483648", "int32", "System.Int32"},
                    TypeCase{"BelowInt32", "-2147483649", "int32", "System.Int32"},
                    TypeCase{"AboveInt64", "9223372036854775808", "int64", "System.Int64"},
                    TypeCase{"OverflowingDouble", "1.8e308", "number", "System.Double"},
                    TypeCase{"NumberAsBoolean", "1", "boolean", "System.Boolean"},
                    TypeCase{"NullAsBoolean", "null", "boolean", "System.Boolean"},
                    TypeCase{"StringAsNullableInt32", "\"x\"", "nullableInt32", "System.Nullable`1[System.Int32]"},
                    TypeCase{"MultiByteStringAsNullableBoolean", "\"\xC3\xA9\xE2\x98\x95\"", "nullableBoolean",
                             "System.Nullable`1[System.Boolean]"},
                    TypeCase{"ObjectAsString", "{\"a\": 1}", "string", "System.String"},
                    TypeCase{"ArrayAsInt32", "[1]", "int32", "System.Int32"},
                    TypeCase{"ArrayAsObject", "[1]", "object", "an object"},
                    TypeCase{"ObjectAsArray", "{}", "array", "an array"}),
    [](const testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// A missing member has no position of its own, so the error takes the path of the object and the
// place just after its closing brace, where it was certain that the member would not come.
TEST(JsonRead, MissingMemberFailsAtTheEndOfItsObject)
{
    const JsonDocument document = JsonDocument::parse(QByteArray(R"({
  "name": "n",
  "databases": [
    { "server": "s", "database": 5 }
  ]
})"));
    const JsonValueRef database = document.root().member("databases").at(0);

    // The 5 is at column 34, and a wrong type is reported just after the value, so 35.
    const JsonError wrongType = errorOf([&] { database.member("database").string(); });
    EXPECT_EQ(wrongType.path(), QStringLiteral("$.databases[0].database"));
    EXPECT_EQ(wrongType.line(), 4);
    EXPECT_EQ(wrongType.bytePositionInLine(), 35);

    // Here member() itself throws; no typed read is needed. The closing brace is at column 36,
    // which gives 37.
    const JsonError missing = errorOf([&] { database.member("user"); });
    EXPECT_EQ(missing.path(), QStringLiteral("$.databases[0]"));
    EXPECT_EQ(missing.line(), 4);
    EXPECT_EQ(missing.bytePositionInLine(), 37);
    EXPECT_EQ(missing.message(), QStringLiteral("The JSON object is missing the required property 'user'. Path: "
                                                "$.databases[0] | LineNumber: 3 | BytePositionInLine: 36."));

    // position() lies just after the value's first token: the opening brace is at column 5, so 6.
    // The extra parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(database.position(), (JsonPosition{4, 6}));
    EXPECT_EQ(database.endPosition(), (JsonPosition{4, 37}));
}

// fail() lets a caller report a rule of its own, such as a range, in the same form as a type
// error: the caller's sentence followed by the path and position. The 33 fills columns 13 and 14,
// so the error is at 15.
TEST(JsonRead, CallersCanRaiseTheirOwnProblemAtAValue)
{
    const JsonDocument document = JsonDocument::parse(QByteArray("{\"atATime\": 33}"));
    const JsonValueRef value = document.root().member("atATime");
    const JsonError error = errorOf([&] { value.fail(QStringLiteral("atATime must be from 1 to 32.")); });
    EXPECT_EQ(error.path(), QStringLiteral("$.atATime"));
    EXPECT_EQ(error.line(), 1);
    EXPECT_EQ(error.bytePositionInLine(), 15);
    EXPECT_EQ(error.message(), QStringLiteral("atATime must be from 1 to 32. Path: $.atATime | LineNumber: 0 | "
                                              "BytePositionInLine: 14."));
}

// Duplicates are kept when members are listed, but a lookup by name returns the last match.
TEST(JsonRead, MembersKeepDocumentOrderAndTheLastDuplicateCounts)
{
    const JsonDocument document = JsonDocument::parse(QByteArray(R"({"b": 1, "A": 2, "a": 3, "c": {}, "a": 4})"));
    const JsonValueRef root = document.root();
    const auto members = root.members();
    ASSERT_EQ(members.size(), 5u);
    QStringList names;
    for (const JsonValueRef& member : members)
        names << member.name();
    EXPECT_EQ(names, (QStringList{"b", "A", "a", "c", "a"}));
    // The comparison is exact unless the caller asks otherwise, as the next line shows.
    EXPECT_TRUE(members[1].hasName(u"a", Qt::CaseInsensitive));
    EXPECT_FALSE(members[1].hasName(u"a"));
    // The index is the place among the members with duplicates counted, so c is at 3 after b, A
    // and a.
    EXPECT_EQ(members[3].index(), 3);
    EXPECT_EQ(members[3].size(), 0);

    EXPECT_EQ(root.member("a").int32(), 4);
    EXPECT_EQ(root.member("A").int32(), 2);
    // Ignoring case, the candidates are A = 2, a = 3 and a = 4. The last one wins, even though an
    // exact match for A exists.
    EXPECT_EQ(root.member("A", Qt::CaseInsensitive).int32(), 4);
    // find() returns an empty optional where member() would throw.
    EXPECT_FALSE(root.find("B").has_value());
    EXPECT_EQ(root.find("B", Qt::CaseInsensitive)->int32(), 1);
    // The path uses the spelling in the document and not the one asked for.
    EXPECT_EQ(root.member("A", Qt::CaseInsensitive).path(), QStringLiteral("$.a"));
    // The root is in no container, so it has the index -1 and a null name.
    EXPECT_EQ(document.root().index(), -1);
    EXPECT_TRUE(document.root().name().isNull());
}

// Names that are not plain identifiers appear in brackets and quotes, others after a dot. The
// apostrophe in it's is shown as it is, without an escape.
TEST(JsonRead, ArraysAndPaths)
{
    const JsonDocument document =
        JsonDocument::parse(QByteArray(R"({"it's": [[1, 2], {"x/y": null}], "plain": [true]})"));
    const JsonValueRef root = document.root();
    const auto items = root.member("it's").items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].at(1).path(), QStringLiteral("$['it's'][0][1]"));
    EXPECT_EQ(items[1].member("x/y").path(), QStringLiteral("$['it's'][1]['x/y']"));
    EXPECT_EQ(root.member("plain").at(0).path(), QStringLiteral("$.plain[0]"));
    // The array has one element, so 1 is the first index out of range. That is a mistake of the
    // caller and raises ArgumentError, while asking an array for a member concerns the document
    // and raises JsonError.
    EXPECT_THROW(root.member("plain").at(1), ArgumentError);
    EXPECT_THROW(root.member("plain").member("x"), JsonError);
}

// Columns refer to the UTF-8 form the parser reads and not to the UTF-16 units of the QString that
// was passed in.
TEST(JsonRead, QStringInputIsReadAsItsUtf8)
{
    const JsonDocument document = JsonDocument::parse(QStringLiteral("{\"é☕\": \"ü\"}"));
    EXPECT_EQ(document.root().member(u"é☕").string(), QStringLiteral("ü"));
    const JsonError error = errorOf([] { JsonDocument::parse(QStringLiteral("{\"é☕\": \"ü\", \"x\": tru}")); });
    EXPECT_EQ(error.bytePositionInLine(), 25); // the "}" is the 21st character and the 25th byte
}

// A byte-order mark inside the text is a character like any other: only the one before the document is not.
TEST(JsonRead, NamesAndStringsKeepAByteOrderMarkTheyStartWith)
{
    const JsonDocument document = JsonDocument::parse(QByteArray("{\"\xEF\xBB\xBFname\": \"\xEF\xBB\xBFvalue\"}"));
    // Fetched by place and not by name, because the name starts with the mark and a lookup for
    // plain "name" would not match it.
    const JsonValueRef member = document.root().members().at(0);
    EXPECT_EQ(member.name(), QStringLiteral("\uFEFFname"));
    EXPECT_EQ(member.string(), QStringLiteral("\uFEFFvalue"));
    // A name taken from a member must find that member again, so the lookup must not strip the
    // mark either.
    EXPECT_TRUE(document.root().find(member.name()).has_value());
}

TEST(JsonRead, TheDocumentCanBeCopiedAndOutlivesTheText)
{
    // Starts with other content, so the check at the end shows that the assignment replaced it.
    JsonDocument copy = JsonDocument::parse(QByteArray("[\"kept\"]"));
    {
        QByteArray text("{\"a\": [\"x\"]}");
        const JsonDocument original = JsonDocument::parse(text);
        // If the document read through a bare pointer into this buffer, the string would now come
        // back as question marks.
        text.fill('?');
        copy = original;
    }
    // Both the text and the original document are destroyed by now, so the copy must hold or share
    // what it needs.
    EXPECT_EQ(copy.root().member("a").at(0).string(), QStringLiteral("x"));
}

// ---------------------------------------------------------------------------------------------
// Writing.

TEST(JsonWrite, IndentedWithTwoBlanksInCallOrder)
{
    // Without options the writer indents and uses the relaxed escaping seen elsewhere in these
    // tests.
    JsonWriter writer;
    writer.writeStartObject();
    writer.writeString("name", u"Sales");
    writer.writeStartArray("databases");
    writer.writeStartObject();
    writer.writeString("server", "s1.database.windows.net");
    writer.writeString("database", "db");
    writer.writeString("signIn", "entra");
    writer.writeEndObject();
    // An empty object or array must close on the same line, with no line break between its
    // brackets.
    writer.writeStartObject();
    writer.writeEndObject();
    writer.writeEndArray();
    writer.writeStartArray("empty");
    writer.writeEndArray();
    writer.writeBoolean("stopOnFirstError", true);
    writer.writeNumber("atATime", 8);
    writer.writeNumber("ratio", 0.5);
    writer.writeNull("nothing");
    writer.writeEndObject();
    // There is no line feed after the last brace; a caller that wants one has to add it.
    EXPECT_EQ(writer.toUtf8(), QByteArray("{\n"
                                          "  \"name\": \"Sales\",\n"
                                          "  \"databases\": [\n"
                                          "    {\n"
                                          "      \"server\": \"s1.database.windows.net\",\n"
                                          "      \"database\": \"db\",\n"
                                          "      \"signIn\": \"entra\"\n"
                                          "    },\n"
                                          "    {}\n"
                                          "  ],\n"
                                          "  \"empty\": [],\n"
                                          "  \"stopOnFirstError\": true,\n"
                                          "  \"atATime\": 8,\n"
                                          "  \"ratio\": 0.5,\n"
                                          "  \"nothing\": null\n"
                                          "}"));
}

// A nullopt is written as an explicit null and the member is not left out, so the set of names
// stays the same whatever is configured.
TEST(JsonWrite, DefaultDesktopSettingsGiveSevenLines)
{
    JsonWriter writer;
    writer.writeStartObject();
    writer.writeNullableString("tenantId", std::nullopt);
    writer.writeNullableString("rulesFile", std::nullopt);
    writer.writeBoolean("useAzureCli", false);
    writer.writeString("theme", "System");
    writer.writeBoolean("diagnostics", false);
    writer.writeEndObject();
    const QByteArray text = writer.toUtf8();
    EXPECT_EQ(text, QByteArray("{\n  \"tenantId\": null,\n  \"rulesFile\": null,\n  \"useAzureCli\": false,\n"
                               "  \"theme\": \"System\",\n  \"diagnostics\": false\n}"));
    // Adds one because the last line has no line feed: six breaks make seven lines.
    EXPECT_EQ(text.count('\n') + 1, 7);
}

TEST(JsonWrite, CompactWithDefaultEscapingAsAnAuthenticationRecord)
{
    JsonWriter writer({.indented = false, .escaping = JsonEscaping::Default});
    writer.writeStartObject();
    writer.writeString("username", u"jörg+test@contoso.com");
    writer.writeString("authority", "login.microsoftonline.com");
    writer.writeNullableString("homeAccountId", std::nullopt);
    writer.writeString("tenantId", "<t>&'\"`");
    writer.writeNullableString("clientId", QStringLiteral("c"));
    writer.writeString("version", "1.0");
    writer.writeEndObject();
    EXPECT_EQ(writer.toUtf8(),
              QByteArray(R"({"username":"j\u00F6rg\u002Btest@contoso.com","authority":"login.microsoftonline.com",)"
                         R"("homeAccountId":null,"tenantId":"\u003Ct\u003E\u0026\u0027\u0022\u0060","clientId":"c",)"
                         R"("version":"1.0"})"));
}

struct EscapeCase {
    const char* name;
    // A QString and not a C string, since one case starts with U+0000.
    QString text;
    // The expected bytes in UTF-8, including the surrounding quotes that jsonQuote adds.
    const char* relaxed;
    const char* defaultEscaping;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonEscape : public testing::TestWithParam<EscapeCase> {};

// The quoted text is a whole JSON document by itself, so it can go straight back to the parser as
// a root string.
TEST_P(JsonEscape, EscapesAsTheDotNetEncoderDoes)
{
    const EscapeCase& c = GetParam();
    EXPECT_EQ(jsonQuote(c.text, JsonEscaping::Relaxed), QByteArray(c.relaxed));
    EXPECT_EQ(jsonQuote(c.text, JsonEscaping::Default), QByteArray(c.defaultEscaping));
    // Both forms read back to the same text.
    for (const QByteArray& quoted : {jsonQuote(c.text, JsonEscaping::Relaxed), jsonQuote(c.text, JsonEscaping::Default)})
        EXPECT_EQ(JsonDocument::parse(quoted).root().string(), c.text);
}

// Relaxed mode lets HTML characters, letters and the format characters U+00AD and U+200B pass, but
// still escapes controls, U+007F, the separators, U+E000, U+FEFF and characters beyond U+FFFF, the
// last as a surrogate pair. In the expected bytes the letters c and d are written as \x63 and
// \x64, because a hex escape would otherwise take them in as further digits.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonEscape,
    testing::Values(
        EscapeCase{"Plain", QStringLiteral("abc / xyz"), R"("abc / xyz")", R"("abc / xyz")"},
        EscapeCase{"QuoteAndBackslash", QStringLiteral("a\"b\\c"), R"("a\"b\\c")", R"("a\u0022b\\c")"},
        EscapeCase{"ShortControlEscapes", QStringLiteral("\b\f\n\r\t"), R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        EscapeCase{"OtherControls", QString(QChar(0)) + QChar(0x1F) + QChar(0x7F), R"("\u0000\u001F\u007F")",
                   R"("\u0000\u001F\u007F")"},
        EscapeCase{"HtmlSensitive", QStringLiteral("<a href='x'>&+`"), R"("<a href='x'>&+`")",
                   R"("\u003Ca href=\u0027x\u0027\u003E\u0026\u002B\u0060")"},
        EscapeCase{"NonAsciiLetters", QStringLiteral("Ünïcödé 日本 ☕"), "\"\xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9 "
                                                                     "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x98\x95\"",
                   R"("\u00DCn\u00EFc\u00F6d\u00E9 \u65E5\u672C \u2615")"},
        EscapeCase{"AlwaysEscapedCharacters",
                   QString(QChar(0x85)) + QChar(0xA0) + QChar(0x2028) + QChar(0x2029) + QChar(0xE000) + QChar(0xFEFF) +
                       QChar(0x3000),
                   R"("\u0085\u00A0\u2028\u2029\uE000\uFEFF\u3000")", R"("\u0085\u00A0\u2028\u2029\uE000\uFEFF\u3000")"},
        EscapeCase{"FormatCharactersPassInRelaxedMode", QString(QChar(0xAD)) + QChar(0x200B),
                   "\"\xC2\xAD\xE2\x80\x8B\"", R"("\u00AD\u200B")"},
        EscapeCase{"OutsideTheBmpAsSurrogatePair", QStringLiteral("\U0001F600"), R"("\uD83D\uDE00")",
                   R"("\uD83D\uDE00")"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Half a surrogate pair has no UTF-8 form, so it is refused instead of being replaced. Covers a
// high half followed by an ordinary character and a low half on its own.
TEST(JsonWrite, UnpairedSurrogateIsRefused)
{
    EXPECT_THROW(jsonQuote(QString(QChar(0xD800)) + QLatin1Char('x')), ArgumentError);
    JsonWriter writer;
    EXPECT_THROW(writer.writeStringValue(QString(QChar(0xDC00))), ArgumentError);
}

// Covers the integer, unsigned, double and float overloads. A whole double loses its fraction, so
// 1.0 becomes 1, and exponents are written with E, a sign and at least two digits.
TEST(JsonWrite, NumbersAsDotNetWritesThem)
{
    JsonWriter writer({.indented = false});
    writer.writeStartArray();
    writer.writeNumberValue(0);
    writer.writeNumberValue(-7);
    writer.writeNumberValue(std::numeric_limits<qint64>::min());
    // Needs the unsigned overload; as a signed 64-bit number this value would be written as -1.
    writer.writeNumberValue(std::numeric_limits<quint64>::max());
    writer.writeNumberValue(1.0);
    writer.writeNumberValue(0.1);
    writer.writeNumberValue(1e21);
    writer.writeNumberValue(1e-7);
    writer.writeNumberValue(-0.0);
    // The float has to be formatted as a float: widened to double first, it would come out as
    // 0.10000000149011612.
    writer.writeNumberValue(0.1f);
    writer.writeEndArray();
    EXPECT_EQ(writer.toUtf8(),
              QByteArray("[0,-7,-9223372036854775808,18446744073709551615,1,0.1,1E+21,1E-07,-0,0.1]"));
    // A new writer, because the first one has finished its root value and would refuse any further
    // value for that reason instead.
    JsonWriter other;
    EXPECT_THROW(other.writeNumberValue(std::numeric_limits<double>::quiet_NaN()), ArgumentError);
    EXPECT_THROW(other.writeNumberValue(std::numeric_limits<double>::infinity()), ArgumentError);
}

// The writer checks the order of calls itself. A refused call must leave its state unchanged,
// since the same writer is used again after each exception.
TEST(JsonWrite, MisuseIsRefused)
{
    {
        JsonWriter writer;
        writer.writeStartObject();
        // A value in an object needs a property name first.
        EXPECT_THROW(writer.writeStringValue(u"x"), InvalidOperationError);
        EXPECT_THROW(writer.toUtf8(), InvalidOperationError);
        EXPECT_THROW(writer.writeEndArray(), InvalidOperationError);
        // Accepted even after the three refusals above. From here a value is due, so neither a
        // second name nor the end of the object is allowed.
        writer.writePropertyName("a");
        EXPECT_THROW(writer.writePropertyName("b"), InvalidOperationError);
        EXPECT_THROW(writer.writeEndObject(), InvalidOperationError);
    }
    {
        JsonWriter writer;
        writer.writeStartArray();
        EXPECT_THROW(writer.writePropertyName("a"), InvalidOperationError);
        writer.writeEndArray();
        // The root array is closed, and a writer takes one root value. The refused call must leave
        // no trace in the text read next.
        EXPECT_THROW(writer.writeStartObject(), InvalidOperationError);
        EXPECT_EQ(writer.toUtf8(), QByteArray("[]"));
    }
    // No value has been written, and an empty text is not a JSON document.
    EXPECT_THROW(JsonWriter().toUtf8(), InvalidOperationError);
}

// Runs the same content through the four combinations of layout and escaping, which may change the
// bytes but not the values read back.
TEST(JsonWrite, WhatIsWrittenReadsBackTheSame)
{
    // The null QString is written as an empty string and still compares equal to it, as Qt treats
    // null and empty as the same in comparisons.
    const QString texts[] = {QString(), QStringLiteral("plain"), QStringLiteral("\"quoted\" \\ back"),
                             QStringLiteral("line\nbreak\ttab\r\x01"), QStringLiteral("Ünïcödé ☕ \U0001F600"),
                             QString(QChar(0x2028)) + QChar(0xFEFF) + QChar(0x85)};
    // Chosen to reveal lost digits: 1/3 needs many of them, 5e-324 is the smallest positive
    // double, and the last value is beyond 2^53. The comparison below is exact, so the written
    // form must identify the double uniquely.
    const double numbers[] = {0.0, -1.5, 0.1, 1.0 / 3.0, 1e300, 5e-324, 123456789012345678.0};
    for (JsonEscaping escaping : {JsonEscaping::Relaxed, JsonEscaping::Default}) {
        for (bool indented : {true, false}) {
            // Created anew for each combination, since a writer accepts a single root value.
            JsonWriter writer({.indented = indented, .escaping = escaping});
            writer.writeStartObject();
            writer.writeStartArray("texts");
            for (const QString& text : texts)
                writer.writeStringValue(text);
            writer.writeEndArray();
            writer.writeStartArray("numbers");
            for (double number : numbers)
                writer.writeNumberValue(number);
            writer.writeEndArray();
            // Puts quotes and non-ASCII letters into the property name, so names are shown to be
            // escaped and decoded as values are.
            writer.writeString(u"Ünï \"key\"", u"value");
            writer.writeNumber("int", std::numeric_limits<qint32>::min());
            writer.writeBoolean("flag", true);
            writer.writeNull("none");
            writer.writeEndObject();

            const JsonDocument document = JsonDocument::parse(writer.toUtf8());
            const JsonValueRef root = document.root();
            const auto readTexts = root.member("texts").items();
            // Fatal, so that a wrong count stops the test before the loop indexes past the end.
            ASSERT_EQ(readTexts.size(), std::size(texts));
            for (std::size_t i = 0; i < std::size(texts); ++i)
                EXPECT_EQ(readTexts[i].string(), texts[i]);
            const auto readNumbers = root.member("numbers").items();
            ASSERT_EQ(readNumbers.size(), std::size(numbers));
            for (std::size_t i = 0; i < std::size(numbers); ++i)
                EXPECT_EQ(readNumbers[i].number(), numbers[i]);
            EXPECT_EQ(root.member(u"Ünï \"key\"").string(), QStringLiteral("value"));
            EXPECT_EQ(root.member("int").int32(), std::numeric_limits<qint32>::min());
            EXPECT_TRUE(root.member("flag").boolean());
            EXPECT_TRUE(root.member("none").isNull());
        }
    }
}

} // namespace
