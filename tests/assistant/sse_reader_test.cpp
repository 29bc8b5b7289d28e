/*
 * Feeds event-stream bodies, cut into chosen pieces, through SseReader and compares the events
 * that come out. A ScriptedBody plays the network reply: it is wrapped in an HttpResponse, handed
 * to the reader and read with nextAsync() until that gives nullopt. The table of cases covers the
 * grammar and the decoding, each body read whole, byte by byte and in random pieces. The single
 * tests cover when the body is closed, cancelling and breaking off, and the last two feed
 * SseParser directly to reach its limit on the length of a line.
 */
#include "assistant/assistant_exception.h"
#include "assistant/sse_reader.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "assistant_print.h"
#include "../common/run_task.h"
#include "scripted_body.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <random>

using namespace quarlend::assistant;
using quarlend::assistant::testing::ScriptedBody;
using quarlend::platform::CancelSource;
using quarlend::platform::OperationCancelledError;
using quarlend::testing::runTask;

namespace {

// No name at all, which compares as different from named() with an empty name.
SseEvent event(QString data)
{
    return SseEvent{std::nullopt, std::move(data)};
}

SseEvent named(QString name, QString data)
{
    return SseEvent{std::move(name), std::move(data)};
}

// The reader takes the body over, so callers pass a new one each time and never delete it.
std::vector<SseEvent> readAll(ScriptedBody* body, quarlend::platform::CancelToken cancel = {})
{
    SseReader reader(quarlend::core::HttpResponse(body), std::move(cancel));
    std::vector<SseEvent> events;
    while (std::optional<SseEvent> next = runTask(reader.nextAsync()))
        events.push_back(std::move(*next));
    return events;
}

// Splits every CR LF pair and every character of more than one byte.
QList<QByteArray> bytesOneByOne(const QByteArray& body)
{
    QList<QByteArray> pieces;
    for (const char byte : body)
        pieces.append(QByteArray(1, byte));
    return pieces;
}

// Pieces of 1 to 7 bytes. mid() stops at the end of the body: with 3 bytes left a length of 7
// gives those 3, and the loop ends. A fixed seed gives the same pieces on every run of a build, so
// a failure can be repeated.
QList<QByteArray> randomPieces(const QByteArray& body, unsigned seed)
{
    std::mt19937 random(seed);
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < body.size();) {
        const qsizetype length = std::uniform_int_distribution<qsizetype>(1, 7)(random);
        pieces.append(body.mid(at, length));
        at += length;
    }
    return pieces;
}

struct StreamCase {
    // Becomes part of the test's name, so letters, digits and underscores only.
    const char* name;
    QByteArray body;
    std::vector<SseEvent> events;
};

class SseStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SseStreamTest, GivesTheSameEventsWhateverPiecesTheBodyComesIn)
{
    const StreamCase& c = GetParam();
    // Six readings of each body in all, each with a fresh reply, because a body can be read only
    // once.
    EXPECT_EQ(readAll(new ScriptedBody({c.body})), c.events) << "whole";
    EXPECT_EQ(readAll(new ScriptedBody(bytesOneByOne(c.body))), c.events) << "one byte at a time";
    for (const unsigned seed : {1u, 2u, 3u, 4u})
        EXPECT_EQ(readAll(new ScriptedBody(randomPieces(c.body, seed))), c.events) << "random pieces, seed " << seed;
}

QByteArray utf16WithMark(const QString& text)
{
    // The mark in front is what tells the reader to decode UTF-16 instead of UTF-8.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder(text);
}

// Some rules to keep: field names are case-sensitive, a data line without a colon is ignored, and
// an event that is still open when the body ends is handed out if it has data. A literal is split
// after \xBF where data follows, because the letters d and a would otherwise be read as part of
// the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SseStreamTest,
    ::testing::Values(
        StreamCase{"all_leading_space_goes_trailing_stays", "data:  two \t\n\ndata:\t x\n\n", {event(u"two \t"_qs), event(u"x"_qs)}},
        StreamCase{"name_trimmed_and_data_joined", "event:  delta \ndata: a\ndata: b\n\n", {named(u"delta"_qs, u"a\nb"_qs)}},
        StreamCase{"last_name_wins", "event: a\nevent: b\ndata: x\n\n", {named(u"b"_qs, u"x"_qs)}},
        StreamCase{"empty_name_is_a_name", "event:\ndata: x\n\n", {named(u""_qs, u"x"_qs)}},
        StreamCase{"name_alone_is_dropped_and_not_carried", "event: lonely\n\ndata: x\n\n", {event(u"x"_qs)}},
        StreamCase{"name_ends_with_its_event", "event: a\ndata: 1\n\ndata: 2\n\n", {named(u"a"_qs, u"1"_qs), event(u"2"_qs)}},
        StreamCase{"flushed_at_the_end_after_a_line_end", "data: a\n\ndata: end\n", {event(u"a"_qs), event(u"end"_qs)}},
        StreamCase{"flushed_at_the_end_without_a_line_end", "event: e\ndata: end", {named(u"e"_qs, u"end"_qs)}},
        StreamCase{"bare_data_colon_is_an_empty_value", "data:\n\ndata:\ndata:\n\n", {event(u""_qs), event(u"\n"_qs)}},
        StreamCase{"ignored_lines", ": comment\nid: 7\nretry: 10\nData: no\nDATA: no\ndata\n data: no\nevent\n\ndata: yes\n\n",
                   {event(u"yes"_qs)}},
        StreamCase{"cr_lf_and_crlf_alike", "data: a\rdata: b\r\n\r\ndata: c\n\ndata: d\r\rdata: e\r\n\n",
                   {event(u"a\nb"_qs), event(u"c"_qs), event(u"d"_qs), event(u"e"_qs)}},
        StreamCase{"many_empty_lines", "\n\r\n\rdata: x\n\n\n\r\n", {event(u"x"_qs)}},
        StreamCase{"no_event_stream", "<html><body>Bad gateway</body></html>\n", {}},
        StreamCase{"empty_body", "", {}},
        StreamCase{"utf8_mark_and_characters_split", "\xEF\xBB\xBF" "data: \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\n",
                   {event(u"\u00E9\u20AC\U0001F600"_qs)}},
        StreamCase{"bytes_that_are_no_utf8", "data: \xC3\xA9\xE2 end\xF0\n\ndata: \xFF\n\n",
                   {event(u"\u00E9\uFFFD end\uFFFD"_qs), event(u"\uFFFD"_qs)}},
        StreamCase{"later_mark_is_a_character", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\ndata: \xEF\xBB\xBFy\n\n",
                   {event(u"\uFEFFy"_qs)}},
        StreamCase{"utf16_mark_selects_utf16", utf16WithMark(u"event: e\r\ndata: \u00E9\r\n\r\n"_qs), {named(u"e"_qs, u"\u00E9"_qs)}},
        StreamCase{"short_body", "data", {}},
        StreamCase{"short_data", "da", {}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(SseReaderTest, ACarriageReturnEndingOnePieceAndTheLineFeedStartingTheNextEndOneLine)
{
    // Were the LF taken as a line of its own, it would end the event after "a".
    const std::vector<SseEvent> events = readAll(new ScriptedBody({"data: a\r", "\ndata: b\r", "\n", "\r", "\n"}));
    EXPECT_EQ(events, std::vector<SseEvent>{event(u"a\nb"_qs)});
}

TEST(SseReaderTest, HandsOutEachEventBeforeTheBodyEnds)
{
    // The body stays open after its pieces, so a reader that waited for the end would never return
    // the first event.
    auto* body = new ScriptedBody({"data: first\n\n", "data: sec"}, false);
    SseReader reader{quarlend::core::HttpResponse(body)};
    EXPECT_EQ(runTask(reader.nextAsync()), event(u"first"_qs));
}

TEST(SseReaderTest, ClosesTheBodyAtItsEnd)
{
    // A QPointer becomes null when its object is destroyed, which is how the closing is seen from
    // outside.
    QPointer<ScriptedBody> body = new ScriptedBody({"data: x\n\n"});
    SseReader reader(quarlend::core::HttpResponse(body.data()));
    EXPECT_EQ(runTask(reader.nextAsync()), event(u"x"_qs));
    EXPECT_EQ(runTask(reader.nextAsync()), std::nullopt);
    // deleteLater() takes effect only when its event is delivered; no event loop runs here, so it
    // is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(body.isNull());
    // Asking again after the end is allowed and gives nullopt once more, though the body is gone.
    EXPECT_EQ(runTask(reader.nextAsync()), std::nullopt);
}

TEST(SseReaderTest, ClosesTheBodyWhenTheConsumerStopsEarly)
{
    // This body never ends by itself, so only the reader's destructor, at the end of the inner
    // block, can have closed it.
    QPointer<ScriptedBody> body = new ScriptedBody({"data: x\n\n", "data: y\n\n"}, false);
    {
        SseReader reader(quarlend::core::HttpResponse(body.data()));
        EXPECT_EQ(runTask(reader.nextAsync()), event(u"x"_qs));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(body.isNull());
}

TEST(SseReaderTest, ACancelledReaderReadsNoFurtherEvent)
{
    CancelSource cancel;
    // Both events come in one piece, so the second has already arrived when the cancel comes, and
    // still it must not be handed out.
    QPointer<ScriptedBody> body = new ScriptedBody({"data: x\n\ndata: y\n\n"});
    SseReader reader(quarlend::core::HttpResponse(body.data()), cancel.token());
    EXPECT_EQ(runTask(reader.nextAsync()), event(u"x"_qs));
    cancel.cancel();
    EXPECT_THROW(runTask(reader.nextAsync()), OperationCancelledError);
}

TEST(SseReaderTest, ABodyThatBreaksOffFailsTheReadingAndClosesIt)
{
    QPointer<ScriptedBody> body = new ScriptedBody({"data: x\n\ndata: y"}, false);
    SseReader reader(quarlend::core::HttpResponse(body.data()));
    EXPECT_EQ(runTask(reader.nextAsync()), event(u"x"_qs));
    // Runs while the second nextAsync() waits for more. The half-received y is not handed out as a
    // last event: that happens only when a body ends in good order.
    QTimer::singleShot(0, body.data(), [body] { body->abort(); });
    // Without the caller's cancel an aborted transfer is the deadline's doing.
    EXPECT_THROW(runTask(reader.nextAsync()), quarlend::platform::TimeoutError);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(body.isNull());
}

// --- the parser's line cap ---

TEST(SseParserTest, ALineOfTheLongestLengthIsRead)
{
    SseParser parser;
    // The 5 is the length of data:, so the whole line has exactly the greatest length allowed.
    const QByteArray value(SseParser::maxLineLength - 5, 'a');
    parser.feed("data:" + value);
    parser.feed("\n\n");
    const std::optional<SseEvent> read = parser.take();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data.size(), value.size());
}

TEST(SseParserTest, ALongerLineFailsTheAnswerWithAClearText)
{
    // Small pieces make the line grow over many feeds; the other size gives it in a single one.
    // The limit must hold both ways.
    for (const qsizetype piece : {qsizetype(1024), SseParser::maxLineLength + 1}) {
        SseParser parser;
        // One character less is taken off than in the test above, which makes the line one longer
        // than allowed.
        const QByteArray line = "data:" + QByteArray(SseParser::maxLineLength - 4, 'a');
        try {
            for (qsizetype at = 0; at < line.size(); at += piece)
                parser.feed(QByteArrayView(line).sliced(at, std::min(piece, line.size() - at)));
            // Inside the try as well, so the error may come while the line grows or when it ends.
            parser.feed("\n\n");
            FAIL() << "a line of " << line.size() << " characters was read, in pieces of " << piece;
        } catch (const AssistantException& e) {
            EXPECT_EQ(e.message(), u"The answer was stopped: the provider sent a line longer than 16 MiB, which is "
                                   u"no answer text."_qs);
        }
    }
}

} // namespace
