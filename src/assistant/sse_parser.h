#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringConverter>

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
//
// Lines are found in the bytes and each is decoded whole, so where the pieces are cut never changes the text,
// not even around bytes that are no valid UTF-8.
class SseParser {
public:
    // Longer lines, counted in bytes, fail the body: a server that never ends a line would otherwise fill the
    // memory.
    static constexpr qsizetype maxLineLength = 16 * 1024 * 1024;
    // Events whose data lines hold more bytes fail the body too: data lines that never meet an empty line would
    // otherwise pile up without end.
    static constexpr qsizetype maxEventLength = 16 * 1024 * 1024;

    // Takes the next bytes. Throws AssistantException for a line longer than maxLineLength bytes or an event
    // longer than maxEventLength.
    void feed(QByteArrayView bytes);
    // The body has ended: the last line, and an event left without its closing empty line, complete.
    void finish();
    // The next complete event, in order; none while there is none.
    std::optional<SseEvent> take();

private:
    void chooseEncoding();
    void split();
    static void checkLength(qsizetype lineLength);
    void endLine(QByteArrayView bytes);
    void addData(QStringView value, qsizetype lineLength);
    void endEvent();

    QByteArray head_; // the first bytes, until they tell the encoding
    std::optional<QStringConverter::Encoding> encoding_;
    QByteArray cr_; // CR and LF in the body's encoding; their length is its code unit's
    QByteArray lf_;
    QByteArray line_;      // the bytes of the line being read
    qsizetype scanned_ = 0; // bytes of line_ known to hold no line end
    bool afterCr_ = false;  // an LF right after a CR ends no further line
    std::optional<QString> name_;
    std::optional<QString> data_; // the values so far, joined; none before the event's first data line
    qsizetype eventLength_ = 0;   // bytes of the event's data lines
    std::deque<SseEvent> ready_;
};

} // namespace quarlend::assistant
