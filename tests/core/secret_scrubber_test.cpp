#include "core/secret_scrubber.h"
#include "core/secret_scrubber_testing.h"
#include "../common/qt_print.h"

#include "platform/errors.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

using quarlend::core::SecretScrubber;
namespace detail = quarlend::core::detail;

namespace {

QString t(const char16_t* text)
{
    return QString::fromUtf16(text);
}

const QString withheld = SecretScrubber::withheldText.toString();

struct ScrubCase {
    const char* name;
    QString input;
    QString expected;
    bool idempotent = true; // see SecretScrubber.SpecsPatternsAreNotIdempotentForATruncatedThenAConvertedValue
};

void PrintTo(const ScrubCase& c, std::ostream* os)
{
    *os << c.name;
}

// clang-format off
const std::vector<ScrubCase> scrubCases{
    // Nothing to mask.
    {"PlainTextUnchanged", t(u"Connected to server01, database Sales, in 12 ms."), t(u"Connected to server01, database Sales, in 12 ms.")},
    {"NonAsciiUnchanged", t(u"Grüße aus Köln – 日本語 😀"), t(u"Grüße aus Köln – 日本語 😀")},

    // 1 AuthorizationHeader: the scheme word goes with the credential.
    {"HeaderWithBearer", t(u"Authorization: Bearer abc.def-123"), t(u"Authorization: ***")},
    {"HeaderWithBasicAndComma", t(u"authorization=Basic dXNlcjpwYXNz, next"), t(u"authorization=***, next")},
    {"HeaderSpacingKept", t(u"AUTHORIZATION :\t token123;x"), t(u"AUTHORIZATION :\t ***;x")},
    {"HeaderWithoutScheme", t(u"Authorization:abc"), t(u"Authorization:***")},
    {"HeaderAfterHyphen", t(u"Proxy-Authorization: Basic abc"), t(u"Proxy-Authorization: ***")},
    {"HeaderGluedToWordUnchanged", t(u"XAuthorization: abc"), t(u"XAuthorization: abc")},
    {"HeaderAcrossLineEnd", t(u"Authorization:\r\nBearer xyz\r\nHost: h"), t(u"Authorization:\r\n***\r\nHost: h")},
    {"HeaderWithOnlyTheSchemeWord", t(u"Authorization: Bearer"), t(u"Authorization: ***")},
    {"TwoHeaders", t(u"Authorization: a1\nauthorization: Bearer b2"), t(u"Authorization: ***\nauthorization: ***")},

    // 3 BearerToken: the word stays, always as "Bearer ***".
    {"LoneBearer", t(u"sent Bearer abc+/~-._== to the API"), t(u"sent Bearer *** to the API")},
    {"LoneBearerLowerCase", t(u"use bearer abc now"), t(u"use Bearer *** now")},
    {"LoneBearerUpperCaseWithTab", t(u"BEARER\tXYZ=="), t(u"Bearer ***")},
    {"BearerGluedToWordUnchanged", t(u"NoBearer abc"), t(u"NoBearer abc")},
    {"BearerWithoutTokenUnchanged", t(u"Bearer ***"), t(u"Bearer ***")},

    // 4 WebToken: case-sensitive "eyJ" at a word start.
    {"WebToken", t(u"jwt eyJhbGciOi.eyJzdWIiOi.SflKxw rest"), t(u"jwt *** rest")},
    {"WebTokenEmptyThirdPart", t(u"eyJabcde.fghij."), t(u"***")},
    {"WebTokenUpperCaseUnchanged", t(u"EYJabcde.fghij.klm"), t(u"EYJabcde.fghij.klm")},
    {"WebTokenGluedUnchanged", t(u"xeyJabcde.fghij.k"), t(u"xeyJabcde.fghij.k")},
    {"WebTokenTooShortUnchanged", t(u"eyJabcd.fghij.k"), t(u"eyJabcd.fghij.k")},

    // 2 ApiKeyHeader and 5 ProviderKey: a provider's key in its header, and bare wherever it stands.
    {"ApiKeyHeader", t(u"x-api-key: sk-ant-api03-AbCd0123456789efGh-_ij"), t(u"x-api-key: ***")},
    {"ApiKeyHeaderAnyCaseAnyValue", t(u"X-Api-Key:abc123;next"), t(u"X-Api-Key:***;next")},
    {"ApiKeyHeaderGluedToWordUnchanged", t(u"xx-api-key: abc"), t(u"xx-api-key: abc")},
    {"ApiKeyJsonMember", t(uR"({"x-api-key":"abc123","anthropic-version":"2026-10-21"})"),
                         t(uR"({"x-api-key":"***","anthropic-version":"2026-10-21"})")},
    {"ApiKeyJsonMemberWithEscapedQuote", t(uR"({"X-API-KEY" : "a\"b, c"})"), t(uR"({"X-API-KEY" : "***"})")},
    {"ApiKeyDictMember", t(u"{'x-api-key': 'abc 123', 'accept': 'text/event-stream'}"),
                         t(u"{'x-api-key': '***', 'accept': 'text/event-stream'}")},
    {"ApiKeyHeaderQuotedValue", t(u"x-api-key: \"abc 123\"\nnext"), t(u"x-api-key: \"***\"\nnext")},
    {"AnthropicKey", t(u"key sk-ant-api03-AbCd0123456789efGh-_ijKLmn rest"), t(u"key *** rest")},
    {"OpenAIProjectKey", t(u"Incorrect key sk-proj-AbCd0123456789efGhIJkl0123."), t(u"Incorrect key ***.")},
    {"BareKeyInJson", t(uR"({"key":"sk-AbCd0123456789efGhIJkl"})"), t(uR"({"key":"***"})")},
    {"ShortSkWordsUnchanged", t(u"use sk-learn, sk-1 and task-AbCd0123456789efGhIJkl"),
                              t(u"use sk-learn, sk-1 and task-AbCd0123456789efGhIJkl")},

    // 6 UrlPassword: only the password goes.
    {"UrlPassword", t(u"https://user:p%40ss@host/db"), t(u"https://user:***@host/db")},
    {"UrlPasswordWithPort", t(u"sqlserver://sa:s3cr3t@10.0.0.1:1433"), t(u"sqlserver://sa:***@10.0.0.1:1433")},
    {"UrlWithoutPasswordUnchanged", t(u"https://user@host/path"), t(u"https://user@host/path")},

    // 7 JsonSecret: rewritten without spaces around the colon; other names and non-strings stay.
    {"JsonPassword", t(uR"({"password": "hunter2", "user": "bob"})"), t(uR"({"password":"***", "user": "bob"})")},
    {"JsonCapitalPasswordKeepsItsCase", t(uR"({"Password":"x"})"), t(uR"({"Password":"***"})")},
    {"JsonValueWithEscapedQuote", t(uR"({"value" : "a\"b\\"})"), t(uR"({"value":"***"})")},
    {"JsonNumberUnchanged", t(uR"({"password": 123})"), t(uR"({"password": 123})")},
    {"JsonNullUnchanged", t(uR"({"secret": null})"), t(uR"({"secret": null})")},
    {"JsonOtherNameUnchanged", t(uR"({"passwordHint":"x","user":"y"})"), t(uR"({"passwordHint":"x","user":"y"})")},
    {"JsonSeveralMembers", t(uR"({"client_secret":"abc","ACCESS_TOKEN":"x.y.z","id_token":""})"),
                           t(uR"({"client_secret":"***","ACCESS_TOKEN":"***","id_token":"***"})")},
    {"JsonLineFeedInsideValue", t(u"{\"apiKey\":\"a\nb\"}"), t(u"{\"apiKey\":\"***\"}")},
    // In pattern 5 the dot does not match a line feed, but it does match a carriage return.
    {"JsonBackslashBeforeLineFeedUnchanged", t(u"{\"token\":\"a\\\nb\"}"), t(u"{\"token\":\"a\\\nb\"}")},
    {"JsonBackslashBeforeCarriageReturn", t(u"{\"token\":\"a\\\rb\"}"), t(u"{\"token\":\"***\"}")},

    // 8 KeyValueSecret.
    {"ConnectionString",
     t(u"Server=tcp:srv.database.windows.net,1433;Database=db1;User ID=admin;Password=S3cr3t!;Encrypt=True"),
     t(u"Server=tcp:srv.database.windows.net,1433;Database=db1;User ID=admin;Password=***;Encrypt=True")},
    {"StorageConnectionString",
     t(u"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey = abc+/def==;EndpointSuffix=core.windows.net"),
     t(u"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey = ***;EndpointSuffix=core.windows.net")},
    {"TwoWordKey", t(u"Account Key=xyz; shared access key=q"), t(u"Account Key=***; shared access key=***")},
    {"SignatureAndSig", t(u"SharedAccessSignature=sv=2020&sig=abc"), t(u"SharedAccessSignature=***&sig=***")},
    {"SingleQuotedWithSemicolon", t(u"pwd='a;b'; next=1"), t(u"pwd=***; next=1")},
    {"DoubleQuotedWithSemicolon", t(uR"(password="x;y z";Database=d)"), t(uR"(password=***;Database=d)")},
    {"UpperCaseKeyAndSpacing", t(u"PASSWORD = 'x'"), t(u"PASSWORD = ***")},
    {"QueryString", t(u"/callback?code=abc123&state=xyz"), t(u"/callback?code=***&state=xyz")},
    {"KeyGluedToUnderscoreUnchanged", t(u"error_code=42"), t(u"error_code=42")},
    {"KeyGluedToLetterUnchanged", t(u"mytoken=abc"), t(u"mytoken=abc")},
    {"LongerWordUnchanged", t(u"codex=1"), t(u"codex=1")},
    {"EmptyValueUnchanged", t(u"password=;x"), t(u"password=;x")},
    {"ClientSecretWithSpace", t(u"client secret=abc"), t(u"client secret=***")},

    // Unicode-aware \s, \w and \b as the scrubber defines them.
    {"NoBreakSpaceAfterBearer", t(u"Bearer\u00A0abc"), t(u"Bearer ***")},
    {"IdeographicSpaceAroundEquals", t(u"password\u3000=\u3000x"), t(u"password\u3000=\u3000***")},
    {"LineSeparatorInHeader", t(u"Authorization:\u2028abc"), t(u"Authorization:\u2028***")},
    {"CyrillicLetterGluedToKeyUnchanged", t(u"жpassword=1"), t(u"жpassword=1")},
    {"CombiningMarkGluedToKeyUnchanged", t(u"e\u0301password=1"), t(u"e\u0301password=1")},
    // U+00B2 SUPERSCRIPT TWO is a number but not a decimal digit: not \w, so the key starts a word.
    {"SuperscriptTwoBeforeKey", t(u"\u00B2token=abc"), t(u"\u00B2token=***")},
    // U+180E MONGOLIAN VOWEL SEPARATOR is not white space: it is part of the credential.
    {"MongolianVowelSeparatorIsNotSpace", t(u"Authorization:\u180Eabc"), t(u"Authorization:***")},
    {"NonAsciiValue", t(u"Password=\u212A\u00E9"), t(u"Password=***")},

    // Interplay of the patterns.
    {"HeaderThenLoneBearer", t(u"Authorization: Bearer abc\nretry with Bearer abc"),
                             t(u"Authorization: ***\nretry with Bearer ***")},
    {"UrlInConnectionString", t(u"Data Source=https://u:pw@h;Password=a@b"), t(u"Data Source=https://u:***@h;Password=***")},
    {"WebTokenAsKeyValue", t(u"access_token=eyJabcde.fghij.klmno&x=1"), t(u"access_token=***&x=1")},

    // 9-11: SQL Server's quoted values.
    {"DuplicateKey",
     t(u"Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in object 'dbo.T'. The duplicate key value is (42, Bob)."),
     t(u"Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in object 'dbo.T'. The duplicate key value is (...).")},
    {"DuplicateKeyRunsToTheLastClosingParenthesis", t(u"The duplicate key value is (1). More (x). end"),
                                                    t(u"The duplicate key value is (...). end")},
    {"DuplicateKeyAcrossLineEnds", t(u"The duplicate key value is (a\r\nb\nc).\nnext"),
                                   t(u"The duplicate key value is (...).\nnext")},
    {"DuplicateKeyCaseSensitive", t(u"THE DUPLICATE KEY VALUE IS (1)."), t(u"THE DUPLICATE KEY VALUE IS (1).")},
    {"Truncated", t(u"String or binary data would be truncated in table 'dbo.T', column 'Name'. Truncated value: 'Bob Smith'."),
                  t(u"String or binary data would be truncated in table 'dbo.T', column 'Name'. Truncated value: '...'.")},
    {"TruncatedAcrossLineEnds", t(u"Truncated value: 'a\nb'. and 'c'. tail"), t(u"Truncated value: '...'. tail")},
    {"Converted", t(u"Conversion failed when converting the varchar value 'abc' to data type int."),
                  t(u"Conversion failed when converting the varchar value '...' to data type int.")},
    {"ConvertedAcrossLineEnds", t(u"converting the nvarchar value 'a\r\nb' to int"),
                                t(u"converting the nvarchar value '...' to int")},
    {"ConvertedTypeWithCombiningMark", t(u"converting the tipe\u0301 value 'x' to y"),
                                       t(u"converting the tipe\u0301 value '...' to y")},
    {"AllThreeSqlValues",
     t(u"The duplicate key value is (1). Truncated value: 'x'. converting the int value 'y' to z"),
     t(u"The duplicate key value is (...). Truncated value: '...'. converting the int value '...' to z"), false},

    // Lone surrogates neither stop the scrubber nor get lost.
    {"LoneSurrogateInsideASecret", t(u"password=ab") + QChar(0xD800) + t(u"cd;x"), t(u"password=***;x")},
    {"LoneSurrogateOutsideAMatchKept", QChar(0xDC00) + t(u" password=x ") + QChar(0xD800),
                                       QChar(0xDC00) + t(u" password=*** ") + QChar(0xD800)},
    {"SurrogatePairInsideASecret", t(u"pwd=😀😀 tail"), t(u"pwd=*** tail")},
};
// clang-format on

class Scrub : public ::testing::TestWithParam<ScrubCase> {};

} // namespace

TEST_P(Scrub, MasksCredentialsAndSqlValues)
{
    EXPECT_EQ(SecretScrubber::scrub(GetParam().input), GetParam().expected);
}

TEST_P(Scrub, IsIdempotent)
{
    const QString once = SecretScrubber::scrub(GetParam().input);
    const QString twice = SecretScrubber::scrub(once);
    if (GetParam().idempotent) {
        EXPECT_EQ(twice, once);
        EXPECT_EQ(SecretScrubber::withoutSqlValues(once), once);
    } else {
        EXPECT_NE(twice, once);
        EXPECT_EQ(SecretScrubber::scrub(twice), twice) << "a second pass reaches a fixed point";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Scrub, ::testing::ValuesIn(scrubCases),
                         [](const ::testing::TestParamInfo<ScrubCase>& info) { return std::string(info.param.name); });

TEST(SecretScrubber, MissingAndEmptyTextGiveTheEmptyText)
{
    const QString fromNull = SecretScrubber::scrub(QString());
    EXPECT_TRUE(fromNull.isEmpty());
    EXPECT_FALSE(fromNull.isNull()) << "the result can go on to withoutSqlValues";
    EXPECT_TRUE(SecretScrubber::scrub(QStringLiteral("")).isEmpty());
    EXPECT_EQ(SecretScrubber::withoutSqlValues(QStringLiteral("")), QString());
}

TEST(SecretScrubber, WithoutSqlValuesRefusesAMissingText)
{
    try {
        SecretScrubber::withoutSqlValues(QString());
        FAIL() << "no failure";
    } catch (const quarlend::platform::ArgumentError& failure) {
        EXPECT_EQ(failure.paramName(), QStringLiteral("text"));
    }
}

TEST(SecretScrubber, WithoutSqlValuesLeavesCredentialsAlone)
{
    EXPECT_EQ(SecretScrubber::withoutSqlValues(t(u"Password=x; Authorization: Bearer y. The duplicate key value is (1).")),
              t(u"Password=x; Authorization: Bearer y. The duplicate key value is (...)."));
}

// A limit of the exact patterns, kept as they are: pattern 11's replacement "value '...' to" holds
// "'." (a quote before the first dot), which pattern 10 takes as the end of a truncated value on the next
// pass. Scrubbing again then masks more, never less; the masked value does not come back.
TEST(SecretScrubber, SpecsPatternsAreNotIdempotentForATruncatedThenAConvertedValue)
{
    const QString once = SecretScrubber::scrub(t(u"Truncated value: 'x'. converting the int value 'y' to z"));
    ASSERT_EQ(once, t(u"Truncated value: '...'. converting the int value '...' to z"));
    EXPECT_EQ(SecretScrubber::scrub(once), t(u"Truncated value: '...'...' to z"));
    EXPECT_EQ(SecretScrubber::scrub(SecretScrubber::scrub(once)), SecretScrubber::scrub(once));
    // In the other order, or alone, each is idempotent.
    const QString otherOrder = SecretScrubber::scrub(t(u"converting the int value 'y' to z. Truncated value: 'x'."));
    EXPECT_EQ(otherOrder, t(u"converting the int value '...' to z. Truncated value: '...'."));
    EXPECT_EQ(SecretScrubber::scrub(otherOrder), otherOrder);
}

TEST(SecretScrubber, WithheldTextIsLeftAsItIs)
{
    EXPECT_EQ(SecretScrubber::scrub(withheld), withheld);
    EXPECT_EQ(SecretScrubber::withoutSqlValues(withheld), withheld);
}

TEST(SecretScrubber, ScrubsALongTextWithManySecrets)
{
    QString text;
    QString expected;
    for (int i = 0; i < 20000; ++i) {
        text += QStringLiteral("line %1 Password=p%1; Bearer tok%1 {\"token\": \"v%1\"}\n").arg(i);
        expected += QStringLiteral("line %1 Password=***; Bearer *** {\"token\":\"***\"}\n").arg(i);
    }
    EXPECT_EQ(SecretScrubber::scrub(text), expected);
}

// Fail closed: when PCRE2 reports an error for a pattern, the text is withheld, never returned unscrubbed
// or half scrubbed. The seam lowers PCRE2's match and depth limits; the errors themselves are PCRE2's.
TEST(SecretScrubber, MatchLimitErrorWithholdsTheText)
{
    // Pattern 7 finds no ")." after the opening parenthesis; its ".*" gives back one character at a time.
    const QString text = QStringLiteral("Password=hunter2; The duplicate key value is (") + QString(5000, u'x')
                         + QStringLiteral(".");
    const QString scrubbed = SecretScrubber::scrub(text);
    ASSERT_EQ(scrubbed, QStringLiteral("Password=***; The duplicate key value is (") + QString(5000, u'x')
                            + QStringLiteral("."))
        << "with PCRE2's default limits the text is scrubbed";

    detail::ScrubberLimitsForTesting limits(1000, 0);
    EXPECT_EQ(SecretScrubber::scrub(text), withheld);
    EXPECT_EQ(SecretScrubber::withoutSqlValues(text), withheld);
    // Short texts still get through under the same limit: the limit, not the seam, withholds the text.
    EXPECT_EQ(SecretScrubber::scrub(QStringLiteral("Password=hunter2; The duplicate key value is (1).")),
              QStringLiteral("Password=***; The duplicate key value is (...)."));
}

TEST(SecretScrubber, ErrorAfterEarlierMatchesOfTheSamePatternWithholdsTheWholeText)
{
    // Pattern 5: the first member is masked cheaply, the second has an unclosed value.
    const QString text = QStringLiteral(R"({"password":"hunter2", "token":")") + QString(5000, u'x');
    ASSERT_EQ(SecretScrubber::scrub(text), QStringLiteral(R"({"password":"***", "token":")") + QString(5000, u'x'));

    detail::ScrubberLimitsForTesting limits(1000, 0);
    const QString scrubbed = SecretScrubber::scrub(text);
    EXPECT_EQ(scrubbed, withheld);
    EXPECT_FALSE(scrubbed.contains(QStringLiteral("***"))) << "no half-scrubbed text";
    EXPECT_EQ(SecretScrubber::scrub(QStringLiteral(R"({"password":"hunter2"})")), QStringLiteral(R"({"password":"***"})"));
}

TEST(SecretScrubber, DepthLimitErrorWithholdsTheText)
{
    const QString text = QStringLiteral(R"(log {"secret": ")") + QString(3000, u'y') + QStringLiteral(" client_secret=abc");
    ASSERT_EQ(SecretScrubber::scrub(text),
              QStringLiteral(R"(log {"secret": ")") + QString(3000, u'y') + QStringLiteral(" client_secret=***"));

    detail::ScrubberLimitsForTesting limits(0, 200);
    EXPECT_EQ(SecretScrubber::scrub(text), withheld);
    EXPECT_EQ(SecretScrubber::scrub(QStringLiteral(R"({"secret": "abc"})")), QStringLiteral(R"({"secret":"***"})"));
}

TEST(SecretScrubber, LimitsAreRestoredWhenTheSeamEnds)
{
    const QString text = QStringLiteral("The duplicate key value is (") + QString(5000, u'x') + QStringLiteral(".");
    {
        detail::ScrubberLimitsForTesting limits(1000, 0);
        ASSERT_EQ(SecretScrubber::scrub(text), withheld);
    }
    EXPECT_EQ(SecretScrubber::scrub(text), text);
}

TEST(SecretScrubber, DialectTranslationLeavesOtherEscapesAlone)
{
    EXPECT_EQ(detail::toPcre2Dialect(uR"re("(?:[^"\\]|\\.)*"\(\)\.\-)re"), QStringLiteral(R"re("(?:[^"\\]|\\.)*"\(\)\.\-)re"));
    EXPECT_EQ(detail::toPcre2Dialect(uR"re([^\s,;])re"), QStringLiteral(R"re([^\t\n\x{0B}\f\r\x{85}\p{Z},;])re"));
    EXPECT_EQ(detail::toPcre2Dialect(uR"re((?<type>\w+))re"), QStringLiteral(R"re((?<type>[\p{L}\p{Mn}\p{Nd}\p{Pc}]+))re"));
    EXPECT_EQ(detail::toPcre2Dialect(uR"re([]\w])re"), QStringLiteral(R"re([]\p{L}\p{Mn}\p{Nd}\p{Pc}])re"));
}

TEST(SecretScrubber, DialectTranslationOfWordBoundaries)
{
    const QString wordStart = QStringLiteral(R"re((?<![\p{L}\p{Mn}\p{Nd}\p{Pc}]))re");
    // Before something that must begin with a word character, \b needs only "no word character before".
    EXPECT_EQ(detail::toPcre2Dialect(uR"re(\bBearer)re"), wordStart + QStringLiteral("Bearer"));
    EXPECT_EQ(detail::toPcre2Dialect(uR"re(\b(?:ab|c\s?d)=)re"), wordStart + QStringLiteral(R"re((?:ab|c[\t\n\x{0B}\f\r\x{85}\p{Z}]?d)=)re"));
    // Otherwise the full boundary, checked here by behaviour.
    for (const char16_t* pattern : {u"x\\b", u"\\b(?:a|)x", u"\\ba?x", u"\\b(?:ab)?x"}) {
        const QString translated = detail::toPcre2Dialect(pattern);
        EXPECT_FALSE(translated.startsWith(wordStart)) << translated.toStdString();
    }
    const QRegularExpression endOfWord(detail::toPcre2Dialect(u"x\\b"), QRegularExpression::UseUnicodePropertiesOption);
    ASSERT_TRUE(endOfWord.isValid());
    EXPECT_TRUE(endOfWord.match(QStringLiteral("x ")).hasMatch());
    EXPECT_TRUE(endOfWord.match(QStringLiteral("x\u00B2")).hasMatch()) << "a superscript digit is not \\w";
    EXPECT_FALSE(endOfWord.match(QStringLiteral("x\u0301")).hasMatch()) << "a combining mark is \\w";
    EXPECT_FALSE(endOfWord.match(QStringLiteral("x\u203F")).hasMatch()) << "connector punctuation is \\w";
    const QRegularExpression optionalStart(detail::toPcre2Dialect(u"\\ba?x"), QRegularExpression::UseUnicodePropertiesOption);
    EXPECT_TRUE(optionalStart.match(QStringLiteral("-x")).hasMatch());
    EXPECT_FALSE(optionalStart.match(QStringLiteral("\u00E9x")).hasMatch());
}

// Many threads at once, starting together so that the first use of every pattern races: each pattern is
// built once and every thread gets the same results as one thread.
TEST(SecretScrubber, IsSafeOnManyThreadsAndCompilesEachPatternOnce)
{
    constexpr int threadCount = 8;
    std::barrier start(threadCount);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < threadCount; ++n) {
        threads.emplace_back([&, n] {
            start.arrive_and_wait();
            for (int round = 0; round < 30; ++round) {
                for (std::size_t i = 0; i < scrubCases.size(); ++i) {
                    const ScrubCase& c = scrubCases[(i + n) % scrubCases.size()];
                    if (SecretScrubber::scrub(c.input) != c.expected)
                        ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(detail::scrubberCompileCount(), 11);
    SecretScrubber::scrub(QStringLiteral("Password=x"));
    EXPECT_EQ(detail::scrubberCompileCount(), 11);
}
