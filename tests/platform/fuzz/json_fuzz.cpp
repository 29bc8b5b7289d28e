// libFuzzer target: the JSON reader over any bytes, read in place (libFuzzer's buffer has exactly the
// input's size, so a read past the text's end is caught), strictly and with comments and trailing commas.
// Every value of a document that reads is walked and read as each type; the document is then written with
// both escapings and must read back as the same values.

#include "platform/json.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using namespace quarlend::platform;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Runs a typed read that may refuse the value; a refusal is a JsonError and nothing else.
template <typename Read>
auto attempt(Read&& read) -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// Reads every part of the value; false when a number cannot be written back (beyond double's range).
bool walk(const JsonValueRef& value)
{
    (void)value.path();
    (void)value.name();
    check(value.position().line >= 1 && value.endPosition().line >= value.position().line);
    bool writable = true;
    switch (value.kind()) {
    case JsonKind::Null:
        check(!attempt([&] { return value.string(); }));
        break;
    case JsonKind::Boolean:
        (void)value.boolean();
        break;
    case JsonKind::String:
        (void)value.string();
        check(!attempt([&] { return value.int32(); }));
        break;
    case JsonKind::Number: {
        const auto int32 = attempt([&] { return value.int32(); });
        const auto int64 = attempt([&] { return value.int64(); });
        const auto number = attempt([&] { return value.number(); });
        check(!int32 || (int64 && *int64 == *int32));
        check(!number || std::isfinite(*number));
        writable = int64 || number;
        break;
    }
    case JsonKind::Object: {
        const std::vector<JsonValueRef> members = value.members();
        check(int(members.size()) == value.size());
        for (const JsonValueRef& m : members) {
            check(value.find(m.name(), Qt::CaseInsensitive).has_value());
            writable = walk(m) && writable;
        }
        break;
    }
    case JsonKind::Array: {
        const std::vector<JsonValueRef> items = value.items();
        check(int(items.size()) == value.size());
        for (int i = 0; i < value.size(); ++i) {
            check(value.at(i).index() == i);
            writable = walk(items[size_t(i)]) && writable;
        }
        break;
    }
    }
    return writable;
}

void write(JsonWriter& writer, const JsonValueRef& value)
{
    if (!value.name().isNull())
        writer.writePropertyName(value.name());
    switch (value.kind()) {
    case JsonKind::Null:
        writer.writeNullValue();
        break;
    case JsonKind::Boolean:
        writer.writeBooleanValue(value.boolean());
        break;
    case JsonKind::String:
        writer.writeStringValue(value.string());
        break;
    case JsonKind::Number:
        if (const auto int64 = attempt([&] { return value.int64(); }))
            writer.writeNumberValue(static_cast<long long>(*int64));
        else
            writer.writeNumberValue(value.number());
        break;
    case JsonKind::Object:
        writer.writeStartObject();
        for (const JsonValueRef& m : value.members())
            write(writer, m);
        writer.writeEndObject();
        break;
    case JsonKind::Array:
        writer.writeStartArray();
        for (const JsonValueRef& item : value.items())
            write(writer, item);
        writer.writeEndArray();
        break;
    }
}

// The same values: kinds, names, texts, booleans and numbers (as integers when they are, else as doubles).
bool same(const JsonValueRef& a, const JsonValueRef& b)
{
    if (a.kind() != b.kind() || a.name() != b.name() || a.size() != b.size())
        return false;
    switch (a.kind()) {
    case JsonKind::Null:
        return true;
    case JsonKind::Boolean:
        return a.boolean() == b.boolean();
    case JsonKind::String:
        return a.string() == b.string();
    case JsonKind::Number: {
        const auto int64 = attempt([&] { return a.int64(); });
        if (int64)
            return attempt([&] { return b.int64(); }) == int64;
        return a.number() == b.number();
    }
    case JsonKind::Object:
    case JsonKind::Array: {
        const bool object = a.kind() == JsonKind::Object;
        const std::vector<JsonValueRef> as = object ? a.members() : a.items();
        const std::vector<JsonValueRef> bs = object ? b.members() : b.items();
        for (size_t i = 0; i < as.size(); ++i) {
            if (!same(as[i], bs[i]))
                return false;
        }
        return true;
    }
    }
    return false;
}

void readBack(const JsonValueRef& root, JsonWriterOptions options)
{
    JsonWriter writer(options);
    write(writer, root);
    const JsonDocument again = JsonDocument::parse(writer.toUtf8());
    check(same(root, again.root()));
}

std::optional<JsonDocument> parse(const QByteArray& text, const JsonParseOptions& options)
{
    try {
        return JsonDocument::parse(text, options);
    } catch (const JsonError& e) {
        check(e.line() >= 1 && e.bytePositionInLine() >= 1);
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<JsonDocument> strict = parse(text, {});
    const std::optional<JsonDocument> lenient = parse(text, {.allowComments = true, .allowTrailingCommas = true});
    check(!strict || lenient); // comments and trailing commas only ever add to what reads
    if (lenient && walk(lenient->root())) {
        readBack(lenient->root(), {.indented = true, .escaping = JsonEscaping::Relaxed});
        readBack(lenient->root(), {.indented = false, .escaping = JsonEscaping::Default});
    }
    return 0;
}
