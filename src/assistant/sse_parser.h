#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <deque>
#include <optional>

namespace quarlend::assistant {

// One server-sent event.
struct SseEvent {
    std::optional<QString> name; // the last "event:" line's value, trimmed; none without such a line
    QString data;                // the "data:" values in order, joined with "\n"

    bool operator==(const SseEvent&) const = default;
    QString toString() const;
};

// Frames a server-sent-event body into events as its bytes come in, in pieces of any size. The body is UTF-8
// unless it starts with a byte-order mark that names another encoding. A line ends at LF, CR or CR LF, also when
// a piece ends between the CR and the LF. "data:" values lose all their leading white space (not just one
// blank), "event:" values are trimmed; comments and other fields are ignored.
class SseParser {
public:
    // Longer lines fail the body: a server that never ends a line would otherwise fill the memory.
    static constexpr qsizetype maxLineLength = 16 * 1024 * 1024;

    // Takes the next bytes. Throws AssistantException for a line longer than maxLineLength characters.
    void feed(QByteArrayView bytes);
    // The body has ended: the last line, and an event left without its closing empty line, complete.
    void finish();
    // The next complete event, in order; none while there is none.
    std::optional<SseEvent> take();

private:
    void decode(QByteArrayView bytes);
    void append(QStringView text);
    void endLine();
    void endEvent();

    QByteArray head_; // the first bytes, until they tell the encoding
    std::optional<QStringDecoder> decoder_;
    QString line_;
    bool afterCr_ = false; // an LF right after a CR ends no further line
    std::optional<QString> name_;
    QStringList data_;
    std::deque<SseEvent> ready_;
};

} // namespace quarlend::assistant
