#include "platform/json.h"

#include "platform/utf8_text.h"

#include "platform/number_text.h"

#include <QChar>
#include <QUtf8StringView>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace quarlend::platform {

namespace detail {

struct JsonNode {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    qint32 parent = -1;
    qint32 indexInParent = -1;
    qint32 count = 0;      // members or items of a container
    qint32 subtreeEnd = 0; // index of the first node after this value's descendants
    std::size_t keyOffset = 0, keyLength = 0;   // member name in the arena
    std::size_t textOffset = 0, textLength = 0; // string value, or number text, in the arena
    qint64 tokenEnd = 0; // byte offset just after the first token
    qint64 end = 0;      // byte offset just after the whole value
};

struct JsonDocumentData {
    QByteArray text;    // the whole input
    qsizetype start = 0; // where the JSON starts (after a skipped byte-order mark)
    std::string arena;  // unescaped names and strings, number texts
    std::vector<JsonNode> nodes;

    const char* json() const { return text.constData() + start; }
    qint64 length() const { return text.size() - start; }

    JsonPosition positionOf(qint64 offset) const
    {
        const char* begin = json();
        offset = std::clamp<qint64>(offset, 0, length());
        qint64 line = 1;
        qint64 lineStart = 0;
        for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', begin + offset - p)));
             ++p) {
            ++line;
            lineStart = p - begin + 1;
        }
        return {line, offset - lineStart + 1};
    }

    QUtf8StringView key(const JsonNode& node) const
    {
        return QUtf8StringView(arena.data() + node.keyOffset, static_cast<qsizetype>(node.keyLength));
    }

    std::string_view textOf(const JsonNode& node) const
    {
        return std::string_view(arena.data() + node.textOffset, node.textLength);
    }
};

} // namespace detail

namespace {

using detail::JsonDocumentData;
using detail::JsonNode;

// ---------------------------------------------------------------------------------------------
// Paths in the System.Text.Json form.

bool needsBracketedName(QStringView name)
{
    for (QChar c : name) {
        switch (c.unicode()) {
        case '.': case ' ': case '\'': case '/': case '"': case '[': case ']': case '(': case ')':
        case '\t': case '\n': case '\r': case '\f': case '\b': case '\\':
        case 0x0085: case 0x2028: case 0x2029:
            return true;
        default:
            break;
        }
    }
    return false;
}

void appendName(QString& path, const QString& name)
{
    if (needsBracketedName(name)) {
        path += QLatin1String("['");
        path += name;
        path += QLatin1String("']");
    } else {
        path += QLatin1Char('.');
        path += name;
    }
}

QString pathOf(const JsonDocumentData& d, qint32 node)
{
    std::vector<qint32> chain;
    for (qint32 n = node; n >= 0 && d.nodes[n].parent >= 0; n = d.nodes[n].parent)
        chain.push_back(n);
    QString path = QStringLiteral("$");
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const JsonNode& n = d.nodes[*it];
        if (d.nodes[n.parent].kind == JsonKind::Object)
            appendName(path, textFromUtf8(d.key(n)));
        else
            path += QLatin1Char('[') + QString::number(n.indexInParent) + QLatin1Char(']');
    }
    return path;
}

// ---------------------------------------------------------------------------------------------
// Building the nodes from RapidJSON's SAX events.

// A read-only stream over the text. Unlike rapidjson::StringStream it is not copied by the reader while it
// reads a string or a number, so Tell() in a SAX handler is the offset just after the token. Past the end it
// gives NUL and stays put: RapidJSON's UTF-8 check takes a character's continuation bytes without looking
// for the end, and a text may stop right after a lead byte.
class Stream {
public:
    using Ch = char;
    Stream(const char* text, std::size_t length) : head_(text), current_(text), end_(text + length) {}
    Ch Peek() const { return current_ < end_ ? *current_ : '\0'; }
    Ch Take() { return current_ < end_ ? *current_++ : '\0'; }
    std::size_t Tell() const { return static_cast<std::size_t>(current_ - head_); }
    // Output is never used (no in-situ parsing).
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    const Ch* head_;
    const Ch* current_;
    const Ch* end_;
};

class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    Builder(JsonDocumentData& data, const Stream& stream, int maxDepth)
        : d_(data), stream_(stream), maxDepth_(maxDepth)
    {
    }

    bool Null() { return scalar(JsonKind::Null); }
    bool Bool(bool value)
    {
        scalar(JsonKind::Boolean);
        d_.nodes.back().boolean = value;
        return true;
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        scalar(JsonKind::Number);
        store(d_.nodes.back().textOffset, d_.nodes.back().textLength, text, length);
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        scalar(JsonKind::String);
        store(d_.nodes.back().textOffset, d_.nodes.back().textLength, text, length);
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        store(keyOffset_, keyLength_, text, length);
        keyPending_ = true;
        return true;
    }
    bool StartObject() { return start(JsonKind::Object); }
    bool EndObject(rapidjson::SizeType) { return finish(); }
    bool StartArray() { return start(JsonKind::Array); }
    bool EndArray(rapidjson::SizeType) { return finish(); }

    // State at a syntax problem, for its path.
    const std::vector<qint32>& open() const { return open_; }
    bool keyPending() const { return keyPending_; }
    QString pendingKey() const
    {
        return textFromUtf8(QByteArrayView(d_.arena.data() + keyOffset_, static_cast<qsizetype>(keyLength_)));
    }
    bool depthExceeded() const { return depthExceeded_; }
    qint64 depthOffset() const { return depthOffset_; }

private:
    void store(std::size_t& offset, std::size_t& length, const char* text, rapidjson::SizeType size)
    {
        offset = d_.arena.size();
        length = size;
        d_.arena.append(text, size);
    }

    qint32 add(JsonKind kind)
    {
        JsonNode node;
        node.kind = kind;
        if (!open_.empty()) {
            node.parent = open_.back();
            JsonNode& parent = d_.nodes[node.parent];
            node.indexInParent = parent.count++;
            if (parent.kind == JsonKind::Object) {
                node.keyOffset = keyOffset_;
                node.keyLength = keyLength_;
                keyPending_ = false;
            }
        }
        node.tokenEnd = node.end = static_cast<qint64>(stream_.Tell());
        const auto index = static_cast<qint32>(d_.nodes.size());
        node.subtreeEnd = index + 1;
        d_.nodes.push_back(node);
        return index;
    }

    bool scalar(JsonKind kind)
    {
        add(kind);
        return true;
    }

    bool start(JsonKind kind)
    {
        if (static_cast<int>(open_.size()) >= maxDepth_) {
            depthExceeded_ = true;
            depthOffset_ = static_cast<qint64>(stream_.Tell()) - 1; // at the "{" or "["
            return false;
        }
        open_.push_back(add(kind));
        return true;
    }

    bool finish()
    {
        JsonNode& node = d_.nodes[open_.back()];
        open_.pop_back();
        node.end = static_cast<qint64>(stream_.Tell());
        node.subtreeEnd = static_cast<qint32>(d_.nodes.size());
        return true;
    }

    JsonDocumentData& d_;
    const Stream& stream_;
    int maxDepth_;
    std::vector<qint32> open_;
    bool keyPending_ = false;
    std::size_t keyOffset_ = 0, keyLength_ = 0;
    bool depthExceeded_ = false;
    qint64 depthOffset_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Syntax problems, worded as System.Text.Json's reader words them.

QString printable(unsigned char byte)
{
    if (byte >= 0x20 && byte < 0x7F)
        return QString(QLatin1Char(static_cast<char>(byte)));
    return QLatin1String("0x") + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const QString kZeroDepthAtEnd = QStringLiteral(
    "Expected depth to be zero at the end of the JSON payload. There is an open JSON object or array that "
    "should be closed.");

struct SyntaxProblem {
    QString message;
    qint64 offset;
    bool inLastValue = false; // the problem belongs to the value read last (a number with a bad end)
};

SyntaxProblem describe(const JsonDocumentData& d, const Builder& builder, rapidjson::ParseErrorCode code,
                       qint64 offset)
{
    const char* json = d.json();
    const qint64 length = d.length();
    const bool atEnd = offset >= length;
    const auto byteAt = [&](qint64 at) { return static_cast<unsigned char>(at < length ? json[at] : 0); };
    const QString c = atEnd ? QString() : printable(byteAt(offset));
    const bool inArray = !builder.open().empty() && d.nodes[builder.open().back()].kind == JsonKind::Array;
    const auto invalidAfterValue = [&]() -> SyntaxProblem {
        // System.Text.Json reads a number up to its delimiter, so "01" or "1x" is a broken number.
        if (offset > 0 && json[offset - 1] >= '0' && json[offset - 1] <= '9')
            return {QStringLiteral("'%1' is an invalid end of a number. Expected a delimiter.").arg(c), offset, true};
        return {QStringLiteral("'%1' is invalid after a value. Expected either ',', '}', or ']'.").arg(c), offset};
    };

    switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
        if (atEnd)
            return {QStringLiteral("The input does not contain any JSON tokens. Expected the input to start with a "
                                   "valid JSON token, when isFinalBlock is true."),
                    offset};
        return {QStringLiteral("'%1' is an invalid start of a value.").arg(c), offset};
    case rapidjson::kParseErrorDocumentRootNotSingular:
        if (offset > 0 && json[offset - 1] >= '0' && json[offset - 1] <= '9')
            return invalidAfterValue();
        return {QStringLiteral("'%1' is invalid after a single JSON value. Expected end of data.").arg(c), offset};
    case rapidjson::kParseErrorValueInvalid: {
        if (atEnd) {
            if (builder.keyPending())
                return {QStringLiteral("Expected a value, but instead reached end of data."), offset};
            return {kZeroDepthAtEnd, offset};
        }
        // Inside a literal such as "trux": RapidJSON stops at the first byte that does not fit.
        qint64 begin = offset;
        while (begin > 0 && json[begin - 1] >= 'a' && json[begin - 1] <= 'z')
            --begin;
        if (begin < offset) {
            const std::string_view read(json + begin, static_cast<std::size_t>(offset - begin));
            for (const char* literal : {"true", "false", "null"}) {
                if (std::string_view(literal).starts_with(read)) {
                    const unsigned char next = byteAt(offset);
                    return {QStringLiteral("'%1' is an invalid JSON literal. Expected the literal '%2'.")
                                .arg(QString::fromLatin1(read.data(), static_cast<qsizetype>(read.size())) +
                                         (next >= 0x20 && next < 0x7F ? c : QString()),
                                     QLatin1String(literal)),
                            offset};
                }
            }
        }
        // "]" where a value must follow: after a "," ("[]" never gets here).
        if (byteAt(offset) == ']' && inArray)
            return {QStringLiteral("The JSON array contains a trailing comma at the end which is not supported in "
                                   "this mode. Change the reader options."),
                    offset};
        return {QStringLiteral("'%1' is an invalid start of a value.").arg(c), offset};
    }
    case rapidjson::kParseErrorObjectMissName:
        if (atEnd)
            return {QStringLiteral("Expected start of a property name or value, but instead reached end of data."),
                    offset};
        if (byteAt(offset) == '}')
            return {QStringLiteral("The JSON object contains a trailing comma at the end which is not supported in "
                                   "this mode. Change the reader options."),
                    offset};
        return {QStringLiteral("'%1' is an invalid start of a property name. Expected a '\"'.").arg(c), offset};
    case rapidjson::kParseErrorObjectMissColon:
        if (atEnd)
            return {kZeroDepthAtEnd, offset};
        return {QStringLiteral("'%1' is invalid after a property name. Expected a ':'.").arg(c), offset};
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        if (atEnd)
            return {kZeroDepthAtEnd, offset};
        return invalidAfterValue();
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: {
        // RapidJSON points at the backslash (of the first escape of a pair); .NET at the bad digit.
        qint64 at = offset + 2;
        int digits = 0;
        while (digits < 4 && isHex(static_cast<char>(byteAt(at)))) {
            ++at;
            ++digits;
        }
        if (digits == 4 && byteAt(at) == '\\' && byteAt(at + 1) == 'u') {
            at += 2;
            for (digits = 0; digits < 4 && isHex(static_cast<char>(byteAt(at))); ++digits)
                ++at;
        }
        if (at >= length)
            return {QStringLiteral("Expected end of string, but instead reached end of data."), at};
        return {QStringLiteral("'%1' is not a hex digit following '\\u' within a JSON string. The string should be "
                               "correctly escaped.")
                    .arg(printable(byteAt(at))),
                at};
    }
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid: {
        const QString hex = QString::fromLatin1(json + offset + 2, 4).toUpper();
        return {QStringLiteral("Cannot read invalid UTF-16 JSON text as string. Invalid surrogate value: '0x%1'.")
                    .arg(hex),
                offset};
    }
    case rapidjson::kParseErrorStringEscapeInvalid:
        if (byteAt(offset) == '\\') {
            if (offset + 1 >= length)
                return {QStringLiteral("Expected end of string, but instead reached end of data."), offset + 1};
            return {QStringLiteral("'%1' is an invalid escapable character within a JSON string. The string should be "
                                   "correctly escaped.")
                        .arg(printable(byteAt(offset + 1))),
                    offset + 1};
        }
        return {QStringLiteral("'%1' is invalid within a JSON string. The string should be correctly escaped.").arg(c),
                offset};
    case rapidjson::kParseErrorStringMissQuotationMark:
        if (atEnd)
            return {QStringLiteral("Expected end of string, but instead reached end of data."), offset};
        return {QStringLiteral("'%1' is invalid within a JSON string. The string should be correctly escaped.").arg(c),
                offset};
    case rapidjson::kParseErrorStringInvalidEncoding:
        return {QStringLiteral("Cannot transcode invalid UTF-8 JSON text to UTF-16 string."), offset};
    case rapidjson::kParseErrorNumberTooBig: {
        // RapidJSON refuses a number beyond double's range while reading it (even as text); System.Text.Json
        // reads the token and fails when it is converted. Report it there: just after the number.
        qint64 end = offset;
        while (end < length && std::strchr("0123456789+-.eE", json[end]))
            ++end;
        return {QStringLiteral("The JSON value is either too large or too small for a Double."), end};
    }
    case rapidjson::kParseErrorNumberMissFraction:
        if (atEnd)
            return {QStringLiteral("Expected a digit ('0'-'9'), but instead reached end of data."), offset};
        return {QStringLiteral("'%1' is invalid within a number, immediately after a decimal point ('.'). Expected a "
                               "digit ('0'-'9').")
                    .arg(c),
                offset};
    case rapidjson::kParseErrorNumberMissExponent:
        if (atEnd)
            return {QStringLiteral("Expected a digit ('0'-'9'), but instead reached end of data."), offset};
        return {QStringLiteral("'%1' is invalid within a number, immediately after a sign character ('+' or '-'). "
                               "Expected a digit ('0'-'9').")
                    .arg(c),
                offset};
    case rapidjson::kParseErrorUnspecificSyntaxError: // only from comments
        if (atEnd)
            return {QStringLiteral("Expected end of comment, but instead reached end of data."), offset};
        return {QStringLiteral("'%1' is invalid after '/' at the beginning of the comment. Expected either '/' or "
                               "'*'.")
                    .arg(c),
                offset};
    case rapidjson::kParseErrorTermination:
        if (builder.depthExceeded())
            return {QStringLiteral("The maximum configured depth of %1 has been exceeded. Cannot read next JSON "
                                   "object.")
                        .arg(builder.open().size()),
                    builder.depthOffset()};
        break;
    default:
        break;
    }
    return {QString::fromUtf8(rapidjson::GetParseError_En(code)), offset};
}

QString syntaxPath(const JsonDocumentData& d, const Builder& builder, rapidjson::ParseErrorCode code,
                   bool inLastValue)
{
    if (builder.open().empty())
        return QStringLiteral("$");
    const qint32 top = builder.open().back();
    const JsonNode& node = d.nodes[top];
    if (inLastValue && node.count > 0) // the last node is the broken value, a scalar of this container
        return pathOf(d, static_cast<qint32>(d.nodes.size()) - 1);
    QString path = pathOf(d, top);
    if (node.kind == JsonKind::Array) {
        path += QLatin1Char('[') + QString::number(node.count) + QLatin1Char(']');
    } else if (builder.keyPending() && code != rapidjson::kParseErrorObjectMissColon) {
        // The member's name counts once it is read with its ":"; its value is being read.
        appendName(path, builder.pendingKey());
    }
    return path;
}

template <unsigned Flags>
rapidjson::ParseResult run(Stream& stream, Builder& builder)
{
    rapidjson::Reader reader;
    return reader.Parse<Flags | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag>(
        stream, builder);
}

[[noreturn]] void throwAt(const JsonDocumentData& d, const QString& problem, const QString& path, qint64 offset)
{
    const JsonPosition position = d.positionOf(offset);
    throw JsonError(jsonErrorMessage(problem, path, position), path, position.line, position.column);
}

std::shared_ptr<JsonDocumentData> parseData(QByteArray text, const JsonParseOptions& options)
{
    auto data = std::make_shared<JsonDocumentData>();
    data->text = std::move(text);
    if (options.skipByteOrderMark && data->text.startsWith("\xEF\xBB\xBF"))
        data->start = 3;
    // Room for what the text most likely holds, made once: growing step by step copies the nodes over and
    // over, and each copy lands on fresh pages. Pages of the room that stay unused are never touched.
    data->nodes.reserve(static_cast<std::size_t>(std::max<qint64>(16, data->length() / 16)));
    data->arena.reserve(static_cast<std::size_t>(data->length()));

    Stream stream(data->json(), static_cast<std::size_t>(data->length()));
    Builder builder(*data, stream, options.maxDepth);
    rapidjson::ParseResult result;
    if (options.allowComments && options.allowTrailingCommas)
        result = run<rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag>(stream, builder);
    else if (options.allowComments)
        result = run<rapidjson::kParseCommentsFlag>(stream, builder);
    else if (options.allowTrailingCommas)
        result = run<rapidjson::kParseTrailingCommasFlag>(stream, builder);
    else
        result = run<rapidjson::kParseNoFlags>(stream, builder);

    if (result.IsError()) {
        const SyntaxProblem problem =
            describe(*data, builder, result.Code(), static_cast<qint64>(result.Offset()));
        throwAt(*data, problem.message, syntaxPath(*data, builder, result.Code(), problem.inLastValue),
                problem.offset);
    }
    // RapidJSON stops at a NUL byte; anything from there on is not JSON.
    const auto consumed = static_cast<qint64>(stream.Tell());
    if (consumed < data->length())
        throwAt(*data,
                QStringLiteral("'%1' is invalid after a single JSON value. Expected end of data.")
                    .arg(printable(static_cast<unsigned char>(data->json()[consumed]))),
                QStringLiteral("$"), consumed);
    return data;
}

// ---------------------------------------------------------------------------------------------
// Numbers from their JSON text.

template <typename Int>
std::optional<Int> parseInteger(std::string_view text)
{
    if (text.find_first_of(".eE") != std::string_view::npos)
        return std::nullopt;
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseDouble(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size())
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    if (error != std::errc::result_out_of_range)
        return std::nullopt;
    // Out of range: an overflow is refused (.NET gives infinity, which it refuses); an underflow reads as 0.
    const bool negative = text.starts_with('-');
    qint64 magnitude = 0; // decimal exponent of the first significant digit
    bool seen = false;
    qint64 integerDigits = 0;
    qint64 position = 0;
    std::size_t i = negative ? 1 : 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++integerDigits) {
        if (!seen && text[i] != '0') {
            seen = true;
            position = integerDigits;
        }
    }
    if (seen)
        magnitude = integerDigits - position - 1;
    if (i < text.size() && text[i] == '.') {
        qint64 fraction = 0;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fraction) {
            if (!seen && text[i] != '0') {
                seen = true;
                magnitude = -(fraction + 1);
            }
        }
    }
    if (!seen)
        return negative ? -0.0 : 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool exponentNegative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        qint64 exponent = 0;
        for (; i < text.size(); ++i)
            exponent = std::min<qint64>(exponent * 10 + (text[i] - '0'), qint64(1) << 40);
        magnitude += exponentNegative ? -exponent : exponent;
    }
    if (magnitude < 0)
        return negative ? -0.0 : 0.0;
    return std::nullopt;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// JsonValueRef

QString jsonErrorMessage(const QString& problem, const QString& path, JsonPosition position)
{
    return problem + QStringLiteral(" Path: ") + path + QStringLiteral(" | LineNumber: ") +
           QString::number(position.line - 1) + QStringLiteral(" | BytePositionInLine: ") +
           QString::number(position.column - 1) + QLatin1Char('.');
}

JsonKind JsonValueRef::kind() const
{
    return data_->nodes[node_].kind;
}

QString JsonValueRef::path() const
{
    return pathOf(*data_, node_);
}

QString JsonValueRef::name() const
{
    const JsonNode& node = data_->nodes[node_];
    if (node.parent < 0 || data_->nodes[node.parent].kind != JsonKind::Object)
        return {};
    return textFromUtf8(data_->key(node));
}

bool JsonValueRef::hasName(QAnyStringView name, Qt::CaseSensitivity cs) const
{
    const JsonNode& node = data_->nodes[node_];
    if (node.parent < 0 || data_->nodes[node.parent].kind != JsonKind::Object)
        return false;
    return QAnyStringView::compare(data_->key(node), name, cs) == 0;
}

int JsonValueRef::index() const
{
    return data_->nodes[node_].indexInParent;
}

JsonPosition JsonValueRef::position() const
{
    return data_->positionOf(data_->nodes[node_].tokenEnd);
}

JsonPosition JsonValueRef::endPosition() const
{
    return data_->positionOf(data_->nodes[node_].end);
}

void JsonValueRef::fail(const QString& problem) const
{
    throwAt(*data_, problem, path(), data_->nodes[node_].tokenEnd);
}

void JsonValueRef::failAtEnd(const QString& problem) const
{
    throwAt(*data_, problem, path(), data_->nodes[node_].end);
}

void JsonValueRef::failConversion(QAnyStringView typeName) const
{
    fail(QStringLiteral("The JSON value could not be converted to %1.").arg(typeName.toString()));
}

QString JsonValueRef::string() const
{
    if (!isString())
        failConversion(u"System.String");
    return textFromUtf8(data_->textOf(data_->nodes[node_]));
}

bool JsonValueRef::boolean() const
{
    if (!isBoolean())
        failConversion(u"System.Boolean");
    return data_->nodes[node_].boolean;
}

qint32 JsonValueRef::int32() const
{
    if (isNumber()) {
        if (auto value = parseInteger<qint32>(data_->textOf(data_->nodes[node_])))
            return *value;
    }
    failConversion(u"System.Int32");
}

qint64 JsonValueRef::int64() const
{
    if (isNumber()) {
        if (auto value = parseInteger<qint64>(data_->textOf(data_->nodes[node_])))
            return *value;
    }
    failConversion(u"System.Int64");
}

double JsonValueRef::number() const
{
    if (isNumber()) {
        if (auto value = parseDouble(data_->textOf(data_->nodes[node_])))
            return *value;
    }
    failConversion(u"System.Double");
}

std::optional<QString> JsonValueRef::nullableString() const
{
    if (isNull())
        return std::nullopt;
    return string();
}

std::optional<bool> JsonValueRef::nullableBoolean() const
{
    if (isNull())
        return std::nullopt;
    if (!isBoolean())
        failConversion(u"System.Nullable`1[System.Boolean]");
    return boolean();
}

std::optional<qint32> JsonValueRef::nullableInt32() const
{
    if (isNull())
        return std::nullopt;
    if (isNumber()) {
        if (auto value = parseInteger<qint32>(data_->textOf(data_->nodes[node_])))
            return value;
    }
    failConversion(u"System.Nullable`1[System.Int32]");
}

std::optional<qint64> JsonValueRef::nullableInt64() const
{
    if (isNull())
        return std::nullopt;
    if (isNumber()) {
        if (auto value = parseInteger<qint64>(data_->textOf(data_->nodes[node_])))
            return value;
    }
    failConversion(u"System.Nullable`1[System.Int64]");
}

std::optional<double> JsonValueRef::nullableNumber() const
{
    if (isNull())
        return std::nullopt;
    if (isNumber()) {
        if (auto value = parseDouble(data_->textOf(data_->nodes[node_])))
            return value;
    }
    failConversion(u"System.Nullable`1[System.Double]");
}

const JsonValueRef& JsonValueRef::requireObject(QAnyStringView typeName) const
{
    if (!isObject())
        failConversion(typeName.isEmpty() ? QAnyStringView(u"an object") : typeName);
    return *this;
}

const JsonValueRef& JsonValueRef::requireArray(QAnyStringView typeName) const
{
    if (!isArray())
        failConversion(typeName.isEmpty() ? QAnyStringView(u"an array") : typeName);
    return *this;
}

std::vector<JsonValueRef> JsonValueRef::members() const
{
    requireObject();
    std::vector<JsonValueRef> result;
    const JsonNode& node = data_->nodes[node_];
    result.reserve(static_cast<std::size_t>(node.count));
    for (qint32 child = node_ + 1; child < node.subtreeEnd; child = data_->nodes[child].subtreeEnd)
        result.push_back(JsonValueRef(data_, child));
    return result;
}

std::vector<JsonValueRef> JsonValueRef::items() const
{
    requireArray();
    std::vector<JsonValueRef> result;
    const JsonNode& node = data_->nodes[node_];
    result.reserve(static_cast<std::size_t>(node.count));
    for (qint32 child = node_ + 1; child < node.subtreeEnd; child = data_->nodes[child].subtreeEnd)
        result.push_back(JsonValueRef(data_, child));
    return result;
}

JsonValueRef JsonValueRef::at(int index) const
{
    requireArray();
    const JsonNode& node = data_->nodes[node_];
    if (index < 0 || index >= node.count)
        throw ArgumentError(QStringLiteral("Index was out of range. Must be non-negative and less than the size of "
                                           "the collection. (Parameter 'index')"),
                            QStringLiteral("index"));
    qint32 child = node_ + 1;
    for (int i = 0; i < index; ++i)
        child = data_->nodes[child].subtreeEnd;
    return JsonValueRef(data_, child);
}

int JsonValueRef::size() const
{
    const JsonNode& node = data_->nodes[node_];
    return node.kind == JsonKind::Object || node.kind == JsonKind::Array ? node.count : 0;
}

std::optional<JsonValueRef> JsonValueRef::find(QAnyStringView name, Qt::CaseSensitivity cs) const
{
    requireObject();
    std::optional<JsonValueRef> found;
    const JsonNode& node = data_->nodes[node_];
    for (qint32 child = node_ + 1; child < node.subtreeEnd; child = data_->nodes[child].subtreeEnd) {
        if (QAnyStringView::compare(data_->key(data_->nodes[child]), name, cs) == 0)
            found = JsonValueRef(data_, child); // the last one counts
    }
    return found;
}

JsonValueRef JsonValueRef::member(QAnyStringView name, Qt::CaseSensitivity cs) const
{
    if (auto found = find(name, cs))
        return *found;
    failAtEnd(QStringLiteral("The JSON object is missing the required property '%1'.").arg(name.toString()));
}

std::optional<QString> JsonValueRef::optionalString(QAnyStringView name, Qt::CaseSensitivity cs) const
{
    const auto found = find(name, cs);
    return found ? found->nullableString() : std::nullopt;
}

std::optional<bool> JsonValueRef::optionalBoolean(QAnyStringView name, Qt::CaseSensitivity cs) const
{
    const auto found = find(name, cs);
    return found ? found->nullableBoolean() : std::nullopt;
}

std::optional<qint32> JsonValueRef::optionalInt32(QAnyStringView name, Qt::CaseSensitivity cs) const
{
    const auto found = find(name, cs);
    return found ? found->nullableInt32() : std::nullopt;
}

std::optional<qint64> JsonValueRef::optionalInt64(QAnyStringView name, Qt::CaseSensitivity cs) const
{
    const auto found = find(name, cs);
    return found ? found->nullableInt64() : std::nullopt;
}

std::optional<double> JsonValueRef::optionalNumber(QAnyStringView name, Qt::CaseSensitivity cs) const
{
    const auto found = find(name, cs);
    return found ? found->nullableNumber() : std::nullopt;
}

// -------------------------------------------------------------------------------------------------
// JsonDocument

JsonDocument JsonDocument::parse(const QByteArray& utf8, const JsonParseOptions& options)
{
    return JsonDocument(parseData(utf8, options));
}

JsonDocument JsonDocument::parse(const QString& text, const JsonParseOptions& options)
{
    return JsonDocument(parseData(text.toUtf8(), options));
}

JsonValueRef JsonDocument::root() const
{
    return JsonValueRef(data_.get(), 0);
}

// -------------------------------------------------------------------------------------------------
// Writing

namespace {

// Whether .NET's encoders (all of them) refuse to pass a BMP character through unescaped: its
// "undefined characters" list (categories Cc, Cs, Co, Cn, Zl, Zp, Zs except U+0020, and U+FEFF).
bool alwaysEscaped(char32_t c)
{
    if (c == 0xFEFF)
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        return c != 0x20;
    default:
        return false;
    }
}

void appendHexEscape(QByteArray& out, char32_t unit)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append("\\u");
    out.append(digits[(unit >> 12) & 0xF]);
    out.append(digits[(unit >> 8) & 0xF]);
    out.append(digits[(unit >> 4) & 0xF]);
    out.append(digits[unit & 0xF]);
}

void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out.append(static_cast<char>(c));
    } else if (c < 0x800) {
        out.append(static_cast<char>(0xC0 | (c >> 6)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(static_cast<char>(0xE0 | (c >> 12)));
        out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.append(static_cast<char>(0xF0 | (c >> 18)));
        out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendEscaped(QByteArray& out, QStringView text, JsonEscaping escaping)
{
    const bool relaxed = escaping == JsonEscaping::Relaxed;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        char32_t c = unit;
        if (QChar::isSurrogate(unit)) {
            if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                c = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
                ++i;
            } else {
                throw ArgumentError(QStringLiteral("Cannot write invalid UTF-16 text as JSON. Invalid surrogate "
                                                   "value: '0x%1'.")
                                        .arg(QString::number(unit, 16).toUpper()),
                                    QStringLiteral("value"));
            }
        }
        switch (c) {
        case '"':
            out.append(relaxed ? "\\\"" : "\\u0022");
            continue;
        case '\\':
            out.append("\\\\");
            continue;
        case '\b':
            out.append("\\b");
            continue;
        case '\f':
            out.append("\\f");
            continue;
        case '\n':
            out.append("\\n");
            continue;
        case '\r':
            out.append("\\r");
            continue;
        case '\t':
            out.append("\\t");
            continue;
        default:
            break;
        }
        bool escape;
        if (c < 0x20 || c == 0x7F)
            escape = true;
        else if (c < 0x7F)
            escape = !relaxed && (c == '&' || c == '\'' || c == '+' || c == '<' || c == '>' || c == '`');
        else
            escape = !relaxed || c > 0xFFFF || alwaysEscaped(c);
        if (!escape) {
            appendUtf8(out, c);
        } else if (c > 0xFFFF) {
            appendHexEscape(out, QChar::highSurrogate(c));
            appendHexEscape(out, QChar::lowSurrogate(c));
        } else {
            appendHexEscape(out, c);
        }
    }
}

} // namespace

QByteArray jsonQuote(QAnyStringView text, JsonEscaping escaping)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    appendEscaped(out, text.toString(), escaping);
    out.append('"');
    return out;
}

JsonWriter::JsonWriter(JsonWriterOptions options)
    : options_(options)
{
}

void JsonWriter::appendNewLineAndIndent(int depth)
{
    if (!options_.indented)
        return;
    out_.append('\n');
    out_.append(QByteArray(depth * 2, ' '));
}

// Separator and indentation before a value or a property name.
void JsonWriter::beforeValue()
{
    if (frames_.empty()) {
        if (rootWritten_)
            throw InvalidOperationError(
                QStringLiteral("Cannot write a JSON value after a single JSON value."));
        rootWritten_ = true;
        return;
    }
    Frame& frame = frames_.back();
    if (frame.object) {
        if (!nameWritten_)
            throw InvalidOperationError(
                QStringLiteral("Cannot write a JSON value within an object without a property name."));
        nameWritten_ = false;
        return; // the name wrote the separator
    }
    if (frame.count > 0)
        out_.append(',');
    appendNewLineAndIndent(static_cast<int>(frames_.size()));
    ++frame.count;
}

void JsonWriter::writePropertyName(QAnyStringView name)
{
    if (frames_.empty() || !frames_.back().object || nameWritten_)
        throw InvalidOperationError(
            QStringLiteral("Cannot write a JSON property within an array or as the first JSON token."));
    Frame& frame = frames_.back();
    if (frame.count > 0)
        out_.append(',');
    appendNewLineAndIndent(static_cast<int>(frames_.size()));
    ++frame.count;
    out_.append(jsonQuote(name, options_.escaping));
    out_.append(options_.indented ? ": " : ":");
    nameWritten_ = true;
}

void JsonWriter::writeRawValue(const QByteArray& text)
{
    beforeValue();
    out_.append(text);
}

void JsonWriter::writeStartObject()
{
    beforeValue();
    out_.append('{');
    frames_.push_back({true, 0});
}

void JsonWriter::writeStartArray()
{
    beforeValue();
    out_.append('[');
    frames_.push_back({false, 0});
}

void JsonWriter::writeStartObject(QAnyStringView name)
{
    writePropertyName(name);
    writeStartObject();
}

void JsonWriter::writeStartArray(QAnyStringView name)
{
    writePropertyName(name);
    writeStartArray();
}

void JsonWriter::writeEndObject()
{
    if (frames_.empty() || !frames_.back().object || nameWritten_)
        throw InvalidOperationError(QStringLiteral("Cannot write the end of an object here."));
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.count > 0)
        appendNewLineAndIndent(static_cast<int>(frames_.size()));
    out_.append('}');
}

void JsonWriter::writeEndArray()
{
    if (frames_.empty() || frames_.back().object)
        throw InvalidOperationError(QStringLiteral("Cannot write the end of an array here."));
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.count > 0)
        appendNewLineAndIndent(static_cast<int>(frames_.size()));
    out_.append(']');
}

void JsonWriter::writeStringValue(QAnyStringView value)
{
    writeRawValue(jsonQuote(value, options_.escaping));
}

void JsonWriter::writeNullableStringValue(const std::optional<QString>& value)
{
    if (value)
        writeStringValue(*value);
    else
        writeNullValue();
}

void JsonWriter::writeBooleanValue(bool value)
{
    writeRawValue(value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
}

void JsonWriter::writeNullValue()
{
    writeRawValue(QByteArrayLiteral("null"));
}

void JsonWriter::writeNumberValue(int value)
{
    writeRawValue(QByteArray::number(value));
}

void JsonWriter::writeNumberValue(unsigned value)
{
    writeRawValue(QByteArray::number(value));
}

void JsonWriter::writeNumberValue(long value)
{
    writeRawValue(QByteArray::number(static_cast<qlonglong>(value)));
}

void JsonWriter::writeNumberValue(unsigned long value)
{
    writeRawValue(QByteArray::number(static_cast<qulonglong>(value)));
}

void JsonWriter::writeNumberValue(long long value)
{
    writeRawValue(QByteArray::number(value));
}

void JsonWriter::writeNumberValue(unsigned long long value)
{
    writeRawValue(QByteArray::number(value));
}

void JsonWriter::writeNumberValue(double value)
{
    if (!std::isfinite(value))
        throw ArgumentError(QStringLiteral(".NET number values such as positive and negative infinity cannot be "
                                           "written as valid JSON."),
                            QStringLiteral("value"));
    writeRawValue(doubleUtf8(value));
}

void JsonWriter::writeNumberValue(float value)
{
    if (!std::isfinite(value))
        throw ArgumentError(QStringLiteral(".NET number values such as positive and negative infinity cannot be "
                                           "written as valid JSON."),
                            QStringLiteral("value"));
    writeRawValue(singleUtf8(value));
}

void JsonWriter::writeString(QAnyStringView name, QAnyStringView value)
{
    writePropertyName(name);
    writeStringValue(value);
}

void JsonWriter::writeNullableString(QAnyStringView name, const std::optional<QString>& value)
{
    writePropertyName(name);
    writeNullableStringValue(value);
}

void JsonWriter::writeBoolean(QAnyStringView name, bool value)
{
    writePropertyName(name);
    writeBooleanValue(value);
}

void JsonWriter::writeNull(QAnyStringView name)
{
    writePropertyName(name);
    writeNullValue();
}

void JsonWriter::writeNumber(QAnyStringView name, int value)
{
    writePropertyName(name);
    writeNumberValue(value);
}

void JsonWriter::writeNumber(QAnyStringView name, unsigned value)
{
    writePropertyName(name);
    writeNumberValue(value);
}

void JsonWriter::writeNumber(QAnyStringView name, long value)
{
    writePropertyName(name);
    writeNumberValue(value);
}

void JsonWriter::writeNumber(QAnyStringView name, unsigned long value)
{
    writePropertyName(name);
    writeNumberValue(value);
}

void JsonWriter::writeNumber(QAnyStringView name, long long value)
{
    writePropertyName(name);
    writeNumberValue(value);
}

void JsonWriter::writeNumber(QAnyStringView name, unsigned long long value)
{
    writePropertyName(name);
    writeNumberValue(value);
}

void JsonWriter::writeNumber(QAnyStringView name, double value)
{
    writePropertyName(name);
    writeNumberValue(value);
}

void JsonWriter::writeNumber(QAnyStringView name, float value)
{
    writePropertyName(name);
    writeNumberValue(value);
}

QByteArray JsonWriter::toUtf8() const
{
    if (!rootWritten_)
        throw InvalidOperationError(QStringLiteral("Nothing has been written."));
    if (!frames_.empty())
        throw InvalidOperationError(QStringLiteral("The JSON text is not complete: an object or array is still open."));
    return out_;
}

} // namespace quarlend::platform
