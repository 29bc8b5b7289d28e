/*
 * Turns body bytes into server-sent events in three stages: the first bytes settle the encoding,
 * split cuts the buffer into lines, and endLine sorts each line into the event being built. An
 * empty line closes that event and queues it if it has data. Callers feed bytes and take events in
 * turn, and call finish once at the end of the body to get what is still open.
 */
#include "assistant/sse_parser.h"

#include "assistant/assistant_exception.h"
#include "platform/record_text.h"

namespace quarlend::assistant {

namespace {

// A byte-order mark is at most four bytes long.
constexpr qsizetype markLength = 4;

QStringView afterLeadingSpace(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    return text.mid(start);
}

} // namespace

QString SseEvent::toString() const
{
    return platform::RecordText("SseEvent").field("Name", name).field("Data", data).toString();
}

void SseParser::feed(QByteArrayView bytes)
{
    if (!encoding_) {
        head_.append(bytes.data(), bytes.size());
        // Nothing is split until four bytes are there, since a byte-order mark may itself be cut
        // between two pieces.
        if (head_.size() < markLength)
            return;
        chooseEncoding();
    } else {
        line_.append(bytes.data(), bytes.size());
    }
    split();
}

void SseParser::finish()
{
    // A body shorter than four bytes never got its encoding in feed, so it is chosen and split
    // here.
    if (!encoding_) {
        chooseEncoding();
        split();
    }
    // A last line without a line end still counts: a body ending in "data: a" gives an event with
    // "a".
    if (!line_.isEmpty())
        endLine(line_);
    line_.clear();
    endEvent();
}

// GCC 12 at -O3 takes the event's optional name, moved out of the queue, as maybe read uninitialized (GCC bug
// 80635): an optional's move reads its payload only when it is engaged.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<SseEvent> SseParser::take()
{
    if (ready_.empty())
        return std::nullopt;
    SseEvent event = std::move(ready_.front());
    ready_.pop_front();
    return event;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Runs once for a body. It sets the encoding and the line-end bytes, then hands the held bytes to
// line_, where split expects them.
void SseParser::chooseEncoding()
{
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(head_);
    encoding_ = marked.value_or(QStringConverter::Utf8);
    QStringEncoder encoder(*encoding_);
    cr_ = encoder(u"\r");
    lf_ = encoder(u"\n");
    line_ = std::exchange(head_, {});
    // The mark is taken off here; one later in the body is a character like any other.
    if (marked)
        line_.remove(0, *encoding_ == QStringConverter::Utf8 ? 3 : cr_.size());
}

// Steps by whole code units, so a byte that merely looks like LF inside a wider character ends no
// line: in little-endian UTF-16, U+010A is 0A 01 while LF is 0A 00.
void SseParser::split()
{
    const qsizetype unit = cr_.size();
    qsizetype at = scanned_;
    while (at + unit <= line_.size()) {
        const QByteArrayView code(line_.constData() + at, unit);
        // The line before the CR has been removed, so its LF can only be at the very start. It is
        // dropped here, even when it came in a later piece; otherwise CR LF would add an empty
        // line and close the event early.
        if (afterCr_ && at == 0) {
            afterCr_ = false;
            if (code == lf_) {
                line_.remove(0, unit);
                continue;
            }
        }
        if (code == cr_ || code == lf_) {
            checkLength(at);
            afterCr_ = code == cr_;
            // The view points into line_, so the line has to be handled before its bytes are
            // removed.
            endLine(QByteArrayView(line_).first(at));
            line_.remove(0, at + unit);
            at = 0;
            continue;
        }
        at += unit;
    }
    // The next piece resumes here and does not search the same bytes again. The check below
    // catches a line that has not ended yet.
    scanned_ = at;
    checkLength(line_.size());
}

void SseParser::checkLength(qsizetype lineLength)
{
    if (lineLength > maxLineLength)
        throw AssistantException(QStringLiteral("The answer was stopped: the provider sent a line longer than "
                                                "16 MiB, which is no answer text."));
}

void SseParser::endLine(QByteArrayView bytes)
{
    // Each line is decoded afresh, so broken bytes in one cannot affect the next.
    // ConvertInitialBom keeps a mark at the start of a line as a character, which the decoder
    // would otherwise swallow.
    QStringDecoder decoder(*encoding_, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder(bytes);
    const QStringView line(text);
    if (line.isEmpty())
        endEvent();
    else if (line.startsWith(u"event:"))
        name_ = line.mid(6).trimmed().toString();
    else if (line.startsWith(u"data:"))
        addData(afterLeadingSpace(line.mid(5)), bytes.size());
    // Comments (":"), other fields, fields without a colon and field names in other letter cases are ignored.
}

// The length is that of the whole line in bytes, field name included, so many empty "data:" lines
// also count towards the limit.
void SseParser::addData(QStringView value, qsizetype lineLength)
{
    eventLength_ += lineLength;
    if (eventLength_ > maxEventLength)
        throw AssistantException(QStringLiteral("The answer was stopped: the provider sent an event longer than "
                                                "16 MiB, which is no answer text."));
    // The first value gets no separator, so "data: a" and "data: b" give "a\nb", and a lone
    // "data:" gives an event with empty data.
    if (data_)
        data_->append(u'\n');
    else
        data_.emplace();
    data_->append(value);
}

// An event without a data line is dropped, even if it has a name. Everything is reset either way,
// so a name cannot carry over to the next event.
void SseParser::endEvent()
{
    if (data_)
        ready_.push_back(SseEvent{name_, std::move(*data_)});
    name_.reset();
    data_.reset();
    eventLength_ = 0;
}

} // namespace quarlend::assistant
