#include "core/secret_scrubber.h"
#include "core/secret_scrubber_testing.h"

#include "platform/errors.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// PCRE2 is used directly, not through QRegularExpression: when a match fails with an error (match limit,
// depth limit, heap limit, bad UTF-16), QRegularExpression only turns the match invalid without saying why,
// and QString::replace and globalMatch stop there silently, leaving the rest of the text unscrubbed.
// Here every error code is seen, and the text is withheld.

namespace quarlend::core {

namespace {

struct PatternSpec {
    const char16_t* name;
    const char16_t* pattern;     // exactly as stored
    const char16_t* replacement; // exactly as given
    std::uint32_t options;       // PCRE2_CASELESS / PCRE2_DOTALL where the pattern needs them
};

constexpr std::size_t patternCount = 11;
constexpr std::size_t firstSqlValuePattern = 8; // patterns 9 to 11 are withoutSqlValues

// clang-format off
const std::array<PatternSpec, patternCount> patternSpecs{{
    {u"AuthorizationHeader",
     uR"re((?<name>\bAuthorization\s*[:=]\s*)(?:Bearer\s+|Basic\s+)?[^\s,;]+)re",
     u"${name}***", PCRE2_CASELESS},
    // Also as a member of JSON or of a printed dictionary ("x-api-key": "...", 'x-api-key': '...'): a quoted
    // value keeps its quotes around the mask, so the text keeps its form.
    {u"ApiKeyHeader",
     uR"re((?<name>\bx-api-key["']?\s*[:=]\s*)(?:(?<dq>")(?:[^"\\]|\\.)*"|(?<sq>')(?:[^'\\]|\\.)*'|[^\s,;]+))re",
     u"${name}${dq}${sq}***${sq}${dq}", PCRE2_CASELESS},
    {u"BearerToken",
     uR"re(\bBearer\s+[A-Za-z0-9\-._~+/]+=*)re",
     u"Bearer ***", PCRE2_CASELESS},
    {u"WebToken",
     uR"re(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re",
     u"***", 0},
    // The providers' API keys (sk-ant-..., sk-proj-..., sk-...) are secrets wherever they stand.
    {u"ProviderKey",
     uR"re(\bsk-[A-Za-z0-9_-]{20,})re",
     u"***", 0},
    {u"UrlPassword",
     uR"re((?<start>://[^/\s:@]+:)[^@\s/]+@)re",
     u"${start}***@", 0},
    {u"JsonSecret",
     uR"re("(?<key>password|pwd|secret|clientSecret|client_secret|token|accessToken|access_token|refreshToken|refresh_token|id_token|apiKey|api_key|value)"\s*:\s*"(?:[^"\\]|\\.)*")re",
     uR"re("${key}":"***")re", PCRE2_CASELESS},
    {u"KeyValueSecret",
     uR"re((?<key>\b(?:password|pwd|account\s?key|shared\s?access\s?key|shared\s?access\s?signature|client\s?secret|client_secret|access\s?token|access_token|refresh\s?token|refresh_token|id_token|api\s?key|api_key|token|secret|sig|code)\s*=\s*)(?:"[^"]*"|'[^']*'|[^;\s&"',]+))re",
     u"${key}***", PCRE2_CASELESS},
    {u"DuplicateKey",
     uR"re(The duplicate key value is \(.*\)\.)re",
     u"The duplicate key value is (...).", PCRE2_DOTALL},
    {u"TruncatedValue",
     uR"re(Truncated value: '.*'\.)re",
     u"Truncated value: '...'.", PCRE2_DOTALL},
    {u"ConvertedValue",
     uR"re(converting the (?<type>\w+) value '.*' to)re",
     u"converting the ${type} value '...' to", PCRE2_DOTALL},
}};
// clang-format on

// One piece of a replacement: literal text, or the text a group captured (group >= 0).
struct ReplacementPart {
    QString literal;
    int group = -1;
};

struct CompiledPattern {
    pcre2_code* code = nullptr; // null when the pattern could not be built; it then withholds every text
    std::vector<ReplacementPart> replacement;
};

std::atomic<int> compileCount{0};
std::atomic<std::uint32_t> matchLimitOverride{0};
std::atomic<std::uint32_t> depthLimitOverride{0};

// Splits a replacement text into literals and ${name} references. False when a name is not a group.
bool parseReplacement(pcre2_code* code, QStringView text, std::vector<ReplacementPart>& parts)
{
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'$' && i + 1 < text.size() && text[i + 1] == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 2);
            if (close > i + 2) {
                const QString name = text.mid(i + 2, close - i - 2).toString();
                const int group =
                    pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.utf16()));
                if (group < 0)
                    return false;
                if (!literal.isEmpty())
                    parts.push_back({literal, -1});
                literal.clear();
                parts.push_back({QString(), group});
                i = close + 1;
                continue;
            }
        }
        literal.append(text[i]);
        ++i;
    }
    if (!literal.isEmpty())
        parts.push_back({literal, -1});
    return true;
}

CompiledPattern build(const PatternSpec& entry)
{
    CompiledPattern result;
    const QString pattern = detail::toPcre2Dialect(QStringView(entry.pattern));

    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context)
        return result;
    // Only a line feed ends a line, so that a dot without PCRE2_DOTALL stops at a line feed alone.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()),
                                     static_cast<PCRE2_SIZE>(pattern.size()),
                                     PCRE2_UTF | PCRE2_UCP | entry.options, &errorCode, &errorOffset,
                                     context.get());
    if (!code)
        return result;

    // No pattern may match an empty stretch; one that could is not used.
    std::uint32_t minLength = 0;
    std::vector<ReplacementPart> parts;
    if (pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &minLength) != 0 || minLength == 0
        || !parseReplacement(code, QStringView(entry.replacement), parts)) {
        pcre2_code_free(code);
        return result;
    }
    result.code = code;
    result.replacement = std::move(parts);
    return result;
}

// The eleven compiled patterns, each built at its first use. Never destroyed, so that a text logged while
// the process is ending can still be scrubbed.
struct PatternTable {
    std::array<std::once_flag, patternCount> built;
    std::array<CompiledPattern, patternCount> patterns;
};

const CompiledPattern& compiled(std::size_t index)
{
    static PatternTable* const table = new PatternTable();
    std::call_once(table->built[index], [index] {
        table->patterns[index] = build(patternSpecs[index]);
        compileCount.fetch_add(1, std::memory_order_relaxed);
    });
    return table->patterns[index];
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A copy of the text with every lone surrogate as U+FFFD, or a null text when it has none. The copy has the
// same length, so its match offsets are offsets into the original text as well.
QString withoutLoneSurrogates(const QString& text)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    QString copy;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        if (isHighSurrogate(c) && i + 1 < size && isLowSurrogate(data[i + 1])) {
            ++i;
            continue;
        }
        if (isHighSurrogate(c) || isLowSurrogate(c)) {
            if (copy.isNull())
                copy = text;
            copy[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return copy;
}

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// Applies one pattern to the whole text: every match, left to right, without overlap, replaced by the
// replacement with its groups filled from the input. False when the pattern could not be applied.
bool apply(const CompiledPattern& pattern, const QString& input, QString& output)
{
    if (!pattern.code)
        return false;

    // PCRE2 in UTF mode refuses invalid UTF-16; matching runs on a copy without lone surrogates, while
    // the result is built from the original, so the text keeps them.
    const QString sanitized = withoutLoneSurrogates(input);
    const QString& subject = sanitized.isNull() ? input : sanitized;
    const auto* subjectData = reinterpret_cast<PCRE2_SPTR>(subject.utf16());
    const auto subjectLength = static_cast<PCRE2_SIZE>(subject.size());

    std::unique_ptr<pcre2_match_data, MatchDataFree> matchData(
        pcre2_match_data_create_from_pattern(pattern.code, nullptr));
    if (!matchData)
        return false;
    std::unique_ptr<pcre2_match_context, MatchContextFree> matchContext;
    const std::uint32_t matchLimit = matchLimitOverride.load(std::memory_order_relaxed);
    const std::uint32_t depthLimit = depthLimitOverride.load(std::memory_order_relaxed);
    if (matchLimit != 0 || depthLimit != 0) {
        matchContext.reset(pcre2_match_context_create(nullptr));
        if (!matchContext)
            return false;
        if (matchLimit != 0)
            pcre2_set_match_limit(matchContext.get(), matchLimit);
        if (depthLimit != 0)
            pcre2_set_depth_limit(matchContext.get(), depthLimit);
    }

    const QChar* original = input.constData();
    QString result;
    bool matched = false;
    PCRE2_SIZE copied = 0;
    std::uint32_t matchOptions = 0; // the first call checks the whole subject's UTF-16; later ones need not
    for (;;) {
        const int rc = pcre2_match(pattern.code, subjectData, subjectLength, copied, matchOptions,
                                   matchData.get(), matchContext.get());
        matchOptions = PCRE2_NO_UTF_CHECK;
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc <= 0)
            return false; // an error (limits, UTF, memory) or an ovector too small: never half-scrubbed
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
        const PCRE2_SIZE start = ovector[0];
        const PCRE2_SIZE end = ovector[1];
        if (start < copied || end <= start || end > subjectLength)
            return false; // an empty or backward match cannot happen with these patterns

        if (!matched) {
            result.reserve(input.size() + 16);
            matched = true;
        }
        result.append(original + copied, static_cast<qsizetype>(start - copied));
        for (const ReplacementPart& part : pattern.replacement) {
            if (part.group < 0) {
                result.append(part.literal);
            } else if (part.group < rc && ovector[2 * part.group] != PCRE2_UNSET) {
                const PCRE2_SIZE groupStart = ovector[2 * part.group];
                const PCRE2_SIZE groupEnd = ovector[2 * part.group + 1];
                if (groupEnd > groupStart)
                    result.append(original + groupStart, static_cast<qsizetype>(groupEnd - groupStart));
            }
        }
        copied = end;
        if (copied >= subjectLength)
            break;
    }
    if (!matched) {
        output = input;
        return true;
    }
    result.append(original + copied, static_cast<qsizetype>(subjectLength - copied));
    output = std::move(result);
    return true;
}

// Applies patterns [first, last) in order; the withheld text when one of them cannot be applied.
QString applyRange(QString text, std::size_t first, std::size_t last)
{
    for (std::size_t i = first; i < last; ++i) {
        QString next;
        if (!apply(compiled(i), text, next))
            return SecretScrubber::withheldText.toString();
        text = std::move(next);
    }
    return text;
}

} // namespace

QString SecretScrubber::scrub(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("");
    return applyRange(applyRange(text, 0, firstSqlValuePattern), firstSqlValuePattern, patternCount);
}

QString SecretScrubber::withoutSqlValues(const QString& text)
{
    if (text.isNull())
        throw platform::ArgumentError(QStringLiteral("Value cannot be null. (Parameter 'text')"),
                                      QStringLiteral("text"));
    return applyRange(text, firstSqlValuePattern, patternCount);
}

namespace detail {

ScrubberLimitsForTesting::ScrubberLimitsForTesting(std::uint32_t matchLimit, std::uint32_t depthLimit)
    : previousMatchLimit_(matchLimitOverride.exchange(matchLimit)),
      previousDepthLimit_(depthLimitOverride.exchange(depthLimit))
{
}

ScrubberLimitsForTesting::~ScrubberLimitsForTesting()
{
    matchLimitOverride.store(previousMatchLimit_);
    depthLimitOverride.store(previousDepthLimit_);
}

int scrubberCompileCount()
{
    return compileCount.load();
}

namespace {

bool isAsciiWordChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool isQuantifier(QChar c)
{
    return c == u'?' || c == u'*' || c == u'{';
}

// True when what follows position `at` of the pattern must begin with an ASCII word character: a plain
// ASCII letter, digit or underscore that is not made optional, or a (?: group whose every alternative
// begins so. (Under case-insensitive matching such a letter also matches only letters, such as the
// Kelvin sign for k.)
bool startsWithWordChar(QStringView pattern, qsizetype at)
{
    auto plainWordChar = [&](qsizetype i) {
        return i < pattern.size() && isAsciiWordChar(pattern[i])
            && !(i + 1 < pattern.size() && isQuantifier(pattern[i + 1]));
    };
    if (plainWordChar(at))
        return true;
    if (!pattern.mid(at).startsWith(u"(?:"))
        return false;
    qsizetype depth = 0;
    bool alternativeStart = true;
    for (qsizetype i = at + 3; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (alternativeStart && depth == 0 && !plainWordChar(i))
            return false;
        alternativeStart = false;
        if (c == u'\\') {
            ++i;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            if (depth == 0)
                return !(i + 1 < pattern.size() && isQuantifier(pattern[i + 1]));
            --depth;
        } else if (c == u'|' && depth == 0) {
            alternativeStart = true;
        } else if (c == u'[') {
            return false; // keep it simple: classes inside the group are not looked into
        }
    }
    return false;
}

} // namespace

QString toPcre2Dialect(QStringView pattern)
{
    // Our \w: letters, combining marks, decimal digits, connector punctuation.
    static const QString word = QStringLiteral(R"(\p{L}\p{Mn}\p{Nd}\p{Pc})");
    // Our \s: white-space controls, next line and every Unicode separator (Zs, Zl, Zp).
    static const QString space = QStringLiteral(R"(\t\n\x{0B}\f\r\x{85}\p{Z})");
    static const QString wordClass = u'[' + word + u']';
    static const QString boundary =
        QStringLiteral("(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))").arg(wordClass);
    // \b before something that must begin with a word character: only "no word character before".
    static const QString wordStart = QStringLiteral("(?<!%1)").arg(wordClass);
    static const QString notBoundary =
        QStringLiteral("(?:(?<=%1)(?=%1)|(?<!%1)(?!%1))").arg(wordClass);

    QString out;
    out.reserve(pattern.size() * 2);
    bool inClass = false;
    qsizetype classStart = -1; // index in pattern of the first member of the open class
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar e = pattern[++i];
            if (inClass && e == u'w')
                out += word;
            else if (inClass && e == u's')
                out += space;
            else if (!inClass && e == u'w')
                out += wordClass;
            else if (!inClass && e == u'W')
                out += QStringLiteral("[^") + word + u']';
            else if (!inClass && e == u's')
                out += u'[' + space + u']';
            else if (!inClass && e == u'S')
                out += QStringLiteral("[^") + space + u']';
            else if (!inClass && e == u'b')
                out += startsWithWordChar(pattern, i + 1) ? wordStart : boundary;
            else if (!inClass && e == u'B')
                out += notBoundary;
            else {
                out += c;
                out += e;
            }
            continue;
        }
        if (!inClass && c == u'[') {
            inClass = true;
            out += c;
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^')
                out += pattern[++i];
            classStart = i + 1;
            continue;
        }
        if (inClass && c == u']' && i != classStart) // a ']' first in a class is a member
            inClass = false;
        out += c;
    }
    return out;
}

} // namespace detail

} // namespace quarlend::core
