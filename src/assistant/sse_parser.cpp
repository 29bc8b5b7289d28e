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
    if (decoder_) {
        decode(bytes);
        return;
    }
    head_.append(bytes.data(), bytes.size());
    if (head_.size() < markLength)
        return;
    decoder_.emplace(QStringConverter::encodingForData(head_).value_or(QStringConverter::Utf8));
    decode(std::exchange(head_, {}));
}

void SseParser::finish()
{
    if (!decoder_) {
        decoder_.emplace(QStringConverter::encodingForData(head_).value_or(QStringConverter::Utf8));
        decode(std::exchange(head_, {}));
    }
    if (!line_.isEmpty())
        endLine();
    endEvent();
}

std::optional<SseEvent> SseParser::take()
{
    if (ready_.empty())
        return std::nullopt;
    SseEvent event = std::move(ready_.front());
    ready_.pop_front();
    return event;
}

void SseParser::decode(QByteArrayView bytes)
{
    const QString text = decoder_->decode(bytes);
    const QStringView view(text);
    qsizetype at = 0;
    while (at < view.size()) {
        if (afterCr_) {
            afterCr_ = false;
            if (view[at] == u'\n') {
                ++at;
                continue;
            }
        }
        qsizetype end = at;
        while (end < view.size() && view[end] != u'\n' && view[end] != u'\r')
            ++end;
        append(view.mid(at, end - at));
        if (end == view.size())
            break;
        afterCr_ = view[end] == u'\r';
        endLine();
        at = end + 1;
    }
}

void SseParser::append(QStringView text)
{
    if (line_.size() + text.size() > maxLineLength)
        throw AssistantException(QStringLiteral("The answer was stopped: the provider sent a line longer than "
                                                "16 MiB, which is no answer text."));
    line_.append(text);
}

void SseParser::endLine()
{
    const QStringView line(line_);
    if (line.isEmpty())
        endEvent();
    else if (line.startsWith(u"event:"))
        name_ = line.mid(6).trimmed().toString();
    else if (line.startsWith(u"data:"))
        data_.append(afterLeadingSpace(line.mid(5)).toString());
    // Comments (":"), other fields, fields without a colon and field names in other letter cases are ignored.
    line_.clear();
}

void SseParser::endEvent()
{
    if (!data_.isEmpty())
        ready_.push_back(SseEvent{name_, data_.join(u'\n')});
    name_.reset();
    data_.clear();
}

} // namespace quarlend::assistant
