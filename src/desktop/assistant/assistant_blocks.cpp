/*
 * Cuts answer text into prose and fenced code, prose into backtick spans, and JSON call arguments
 * into lines. The splitter's append() feeds a piece line by line through add(), which extends raw_
 * and its visible positions, and endLine(), which keeps the line or moves finished text to ended_
 * and starts a new run. tail() then describes what is still open, and showOpen() compares that
 * with the previous append to tell how much is unchanged. The positions index raw_, so a new run
 * resets them together. The view model takes a block whole, or just its new end.
 */
#include "desktop/assistant/assistant_blocks.h"

#include "platform/record_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace quarlend::desktop {

namespace {

const QString fence = QStringLiteral("```");

// The content of one JSON string token, quotes included in token.
QString unquote(QStringView token)
{
    // QJsonDocument reads an object or array at the top, so the lone string is wrapped in an
    // array; the parser then resolves its escapes.
    QJsonDocument document = QJsonDocument::fromJson("[" + token.toUtf8() + "]");
    return document.array().at(0).toString();
}

// Where the value or key starting at position ends, in a text already known to be valid JSON.
qsizetype valueEnd(const QString& text, qsizetype position)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = position; i < text.size(); ++i) {
        QChar c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
            // A string outside brackets is the whole value or key; one inside brackets is just a
            // part of it.
            if (!inString && depth == 0)
                return i + 1;
            continue;
        }
        if (c == u'"')
            inString = true;
        else if (c == u'{' || c == u'[')
            ++depth;
        else if (c == u'}' || c == u']') {
            // This bracket closes the object around the value, so it is left out: in {"a": 12} the
            // search from 6 returns 8. Blanks before it are still included, which is why the
            // caller trims.
            if (depth == 0)
                return i;
            if (--depth == 0)
                return i + 1;
        } else if (c == u',' && depth == 0)
            return i;
    }
    return text.size();
}

// The first character at or after from that is not white space, or -1; one found before stays.
qsizetype firstVisibleFrom(QStringView text, qsizetype found, qsizetype from)
{
    if (found >= 0)
        return found;
    for (qsizetype i = from; i < text.size(); ++i) {
        if (!text[i].isSpace())
            return i;
    }
    return -1;
}

qsizetype skipBlanks(const QString& text, qsizetype position)
{
    while (position < text.size() && text[position].isSpace())
        ++position;
    return position;
}

} // namespace

const QString& GrowingText::text() const
{
    // Joining changes how the text is stored but not what it says, so size_ stays right and a
    // const reader may do it.
    if (!pieces_.isEmpty()) {
        text_ += pieces_.join(QString());
        pieces_.clear();
    }
    return text_;
}

void GrowingText::set(const QString& text)
{
    text_ = text;
    pieces_.clear();
    size_ = text.size();
}

void GrowingText::append(const QString& piece)
{
    if (piece.isEmpty())
        return;
    pieces_.append(piece);
    size_ += piece.size();
}

bool GrowingText::isStartOf(QStringView other) const
{
    // Once this matches, at is within other, and each matching piece keeps it there, as sliced()
    // requires.
    if (!other.startsWith(text_))
        return false;
    qsizetype at = text_.size();
    for (const QString& piece : pieces_) {
        if (!other.sliced(at).startsWith(piece))
            return false;
        at += piece.size();
    }
    return true;
}

QString AssistantBlock::toString() const
{
    return platform::RecordText("AssistantBlock").field("IsCode", isCode).field("Language", language)
        .field("Text", text).toString();
}

QString AssistantSpan::toString() const
{
    return platform::RecordText("AssistantSpan").field("IsCode", isCode).field("Text", text).toString();
}

void AssistantBlockSplitter::append(const QString& piece)
{
    pieceStart_ = raw_.size();
    qsizetype start = 0;
    for (qsizetype end = piece.indexOf(u'\n'); end >= 0; end = piece.indexOf(u'\n', start)) {
        add(QStringView(piece).mid(start, end - start));
        endLine();
        start = end + 1;
    }
    // What follows the last line feed stays an unfinished line; a later piece may still turn it
    // into a fence.
    add(QStringView(piece).mid(start));
    showOpen();
}

void AssistantBlockSplitter::add(QStringView part)
{
    const qsizetype at = raw_.size();
    raw_ += part;
    // Read backwards, so the first hit is the last visible character; a blank part leaves the
    // earlier position standing.
    for (qsizetype i = raw_.size() - 1; i >= at; --i) {
        if (!raw_[i].isSpace()) {
            lastVisible_ = i;
            break;
        }
    }
    // Only the new characters are looked at: a long run of blanks is never read again.
    firstVisible_ = firstVisibleFrom(raw_, firstVisible_, at);
    lineVisible_ = firstVisibleFrom(raw_, lineVisible_, std::max(at, lineStart_));
    // The search starts after the room for a fence even when the fence arrives split: "``" and
    // then "`cpp" gives at 2 but a start at 3, the c.
    wordVisible_ = firstVisibleFrom(raw_, wordVisible_, std::max(at, lineStart_ + fence.size()));
}

void AssistantBlockSplitter::endLine()
{
    // A carriage return ends a line only together with the line feed after it.
    if (raw_.size() > lineStart_ && raw_.endsWith(u'\r')) {
        // The visible positions skip white space, so none of them points at the character removed
        // here.
        raw_.chop(1);
        // Code showed the carriage return while its line feed was still to come; trimmed prose never did.
        if (code_ && raw_.size() < pieceStart_)
            ++run_;
    }
    const QStringView line = QStringView(raw_).mid(lineStart_);
    if (code_ && lineIsFence()) {
        // The line feed before the closing fence is dropped too: "a\n```" has lineStart_ 2 and
        // gives "a". A fence on the first line gives an empty text instead of a negative length.
        // The block is copied before startRun() clears raw_ and language_.
        ended_.append(AssistantBlock{true, language_, raw_.left(std::max<qsizetype>(lineStart_ - 1, 0))});
        startRun(false);
    } else if (!code_ && line.startsWith(fence)) {
        const QStringView prose = proseBeforeLine();
        if (!prose.isEmpty())
            ended_.append(AssistantBlock{false, QString(), prose.toString()});
        // line is a view into raw_, so the language is copied out before startRun() empties it.
        language_ = line.mid(fence.size()).trimmed().toString();
        startRun(true);
    } else {
        raw_ += u'\n';
        lineStart_ = raw_.size();
        startLine();
    }
}

void AssistantBlockSplitter::startRun(bool code)
{
    code_ = code;
    if (!code)
        language_.clear();
    raw_.clear();
    lineStart_ = 0;
    firstVisible_ = -1;
    lastVisible_ = -1;
    // Comes after lastVisible_ is reset, because startLine() copies it into proseEnd_.
    startLine();
    // An old size would make endLine() take a carriage return of the new run for one already
    // shown.
    pieceStart_ = 0;
    ++run_;
}

void AssistantBlockSplitter::startLine()
{
    // At this moment the last visible character still belongs to the lines before the new one.
    proseEnd_ = lastVisible_;
    lineVisible_ = -1;
    wordVisible_ = -1;
}

bool AssistantBlockSplitter::lineIsFence() const
{
    // The first and last visible characters must be exactly a fence apart: "  ```  " gives 2 and
    // 4. With a visible character in this line, lastVisible_ lies in it as well.
    return lineVisible_ >= 0 && lastVisible_ == lineVisible_ + fence.size() - 1
           && QStringView(raw_).mid(lineVisible_, fence.size()) == fence;
}

QStringView AssistantBlockSplitter::proseBeforeLine() const
{
    // With no visible character before this line, the text there is blank and gives no prose
    // block.
    if (firstVisible_ < 0 || firstVisible_ >= lineStart_)
        return {};
    return QStringView(raw_).mid(firstVisible_, proseEnd_ + 1 - firstVisible_);
}

QList<AssistantBlockSplitter::Tail> AssistantBlockSplitter::tail() const
{
    if (code_) {
        // A line that reads as a closing fence is held back along with the line feed before it. If
        // more text makes it "```x", both come back as code.
        const QStringView text = QStringView(raw_).left(lineIsFence() ? std::max<qsizetype>(lineStart_ - 1, 0)
                                                                      : raw_.size());
        return {Tail{{true, language_, text}, 0, -1}};
    }
    // An opening fence must stand at the very start of its line, while a closing one may have
    // white space before it.
    if (QStringView(raw_).mid(lineStart_).startsWith(fence)) {
        QList<Tail> blocks;
        const QStringView prose = proseBeforeLine();
        if (!prose.isEmpty())
            blocks.append(Tail{{false, QStringView(), prose}, firstVisible_, -1});
        const QStringView language = wordVisible_ < 0
                                         ? QStringView()
                                         : QStringView(raw_).mid(wordVisible_, lastVisible_ + 1 - wordVisible_);
        blocks.append(Tail{{true, language, QStringView()}, -1, wordVisible_});
        return blocks;
    }
    if (firstVisible_ < 0)
        return {};
    return {Tail{{false, QStringView(), QStringView(raw_).mid(firstVisible_, lastVisible_ + 1 - firstVisible_)},
                 firstVisible_, -1}};
}

void AssistantBlockSplitter::showOpen()
{
    const QList<Tail> blocks = tail();
    const bool sameRun = shownRun_ == run_;
    QList<Shown> shown;
    open_.clear();
    for (const Tail& block : blocks) {
        // The index counts the ended blocks too, so it is the block's position in the whole
        // answer. It is taken before the block joins open_.
        const Shown now{ended_.size() + open_.size(), block.block.isCode, block.from, block.block.text.size(),
                        block.languageFrom, block.block.language.size()};
        open_.append(block.block);
        shown.append(now);
        const auto before = std::find_if(shown_.cbegin(), shown_.cend(),
                                         [&](const Shown& last) { return last.index == now.index; });
        // A block from another run or of another kind shares no start with the earlier one, so
        // both kept counts stay -1.
        if (!sameRun || before == shown_.cend() || before->isCode != now.isCode)
            continue;
        // What was empty is the start of anything; otherwise the text must start at the same place.
        if (now.size >= before->size && (before->size == 0 || (now.from >= 0 && now.from == before->from)))
            open_.last().kept = before->size;
        // Within one run a code block's language is fixed and both positions are -1, so it counts
        // as kept in full.
        if (now.languageSize >= before->languageSize
            && (before->languageSize == 0 || now.languageFrom == before->languageFrom))
            open_.last().keptLanguage = before->languageSize;
    }
    // Positions and sizes are remembered instead of views, which would not outlast the next change
    // to raw_.
    shown_ = shown;
    shownRun_ = run_;
}

void AssistantBlockSplitter::clear()
{
    ended_.clear();
    // Also moves run_ on, so nothing appended later is matched with what was shown before.
    startRun(false);
    open_.clear();
    shown_.clear();
}

QList<AssistantBlock> AssistantBlockSplitter::blocks() const
{
    QList<AssistantBlock> blocks = ended_;
    for (const Tail& block : tail())
        blocks.append(AssistantBlock{block.block.isCode, block.block.language.toString(), block.block.text.toString()});
    return blocks;
}

QList<AssistantBlock> AssistantBlocks::split(const QString& text)
{
    AssistantBlockSplitter splitter;
    splitter.append(text);
    return splitter.blocks();
}

QList<AssistantSpan> AssistantBlocks::spans(const QString& text)
{
    QList<AssistantSpan> result;
    qsizetype position = 0;
    while (position < text.size()) {
        qsizetype first = text.indexOf(u'`', position);
        qsizetype second = first < 0 ? -1 : text.indexOf(u'`', first + 1);
        // Without a closing backtick the rest is plain, the lone backtick included. "a `b` c"
        // finds 2 and 4, gives "a " and code "b", and goes on from 5 with " c".
        if (second < 0) {
            result.append(AssistantSpan{false, text.mid(position)});
            break;
        }
        if (first > position)
            result.append(AssistantSpan{false, text.mid(position, first - position)});
        if (second == first + 1)
            result.append(AssistantSpan{false, QStringLiteral("``")});
        else
            result.append(AssistantSpan{true, text.mid(first + 1, second - first - 1)});
        position = second + 1;
    }
    return result;
}

QString AssistantBlocks::argumentLines(const std::optional<QString>& arguments)
{
    // Missing or blank arguments count as an empty object and so give an empty text.
    QString text = arguments && !arguments->trimmed().isEmpty() ? *arguments : QStringLiteral("{}");
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return arguments.value_or(QString());
    // The values are written as they stand in the call, so the member order and every number's spelling stay.
    QStringList lines;
    // The parse above proved the text a valid object, so the scan below can rely on its brackets,
    // quotes and colons.
    qsizetype position = skipBlanks(text, text.indexOf(u'{') + 1);
    while (position < text.size() && text[position] == u'"') {
        qsizetype keyEnd = valueEnd(text, position);
        QString name = unquote(QStringView(text).mid(position, keyEnd - position));
        // The colon is looked for after the key's closing quote, so one inside the key is not
        // taken for it.
        position = skipBlanks(text, text.indexOf(u':', keyEnd) + 1);
        qsizetype end = valueEnd(text, position);
        QString raw = text.mid(position, end - position).trimmed();
        // Strings lose their quotes and escapes, other values stay raw: {"n": 1.50, "s": "a"}
        // gives "n: 1.50" and "s: a".
        lines.append(name + QStringLiteral(": ") + (raw.startsWith(u'"') ? unquote(raw) : raw));
        position = skipBlanks(text, end);
        if (position < text.size() && text[position] == u',')
            position = skipBlanks(text, position + 1);
    }
    return lines.join(u'\n');
}

AssistantBlockViewModel::AssistantBlockViewModel(const AssistantBlock& block, QObject* parent)
    : ViewModelBase(parent), isCode_(block.isCode), language_(block.language), text_(block.text)
{
}

AssistantBlockViewModel::~AssistantBlockViewModel() = default;

void AssistantBlockViewModel::setLanguage(const QString& value)
{
    if (value == language_.text())
        return;
    language_.set(value);
    Q_EMIT languageChanged();
}

void AssistantBlockViewModel::setText(const QString& value)
{
    // An equal text leaves revision_ alone and sends no signal.
    if (value == text_.text())
        return;
    text_.set(value);
    ++revision_;
    Q_EMIT textChanged();
}

void AssistantBlockViewModel::appendText(const QString& piece)
{
    if (piece.isEmpty())
        return;
    // revision_ stays as it is, which tells a view that what it already shows is still the start
    // of the text.
    text_.append(piece);
    Q_EMIT textChanged();
}

void AssistantBlockViewModel::appendLanguage(const QString& piece)
{
    if (piece.isEmpty())
        return;
    language_.append(piece);
    Q_EMIT languageChanged();
}

void AssistantBlockViewModel::update(const AssistantBlock& block)
{
    // Set before the language and text, so whoever handles their signals already reads the new
    // kind.
    isCode_ = block.isCode;
    Q_EMIT isCodeChanged();
    setLanguage(block.language);
    setText(block.text);
}

} // namespace quarlend::desktop
