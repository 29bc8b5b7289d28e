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
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
            if (!inString && depth == 0)
                return i + 1;
            continue;
        }
        if (c == u'"')
            inString = true;
        else if (c == u'{' || c == u'[')
            ++depth;
        else if (c == u'}' || c == u']') {
            if (depth == 0)
                return i;
            if (--depth == 0)
                return i + 1;
        } else if (c == u',' && depth == 0)
            return i;
    }
    return text.size();
}

qsizetype skipBlanks(const QString& text, qsizetype position)
{
    while (position < text.size() && text[position].isSpace())
        ++position;
    return position;
}

} // namespace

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
    add(QStringView(piece).mid(start));
    showOpen();
}

void AssistantBlockSplitter::add(QStringView part)
{
    const qsizetype at = raw_.size();
    raw_ += part;
    for (qsizetype i = raw_.size() - 1; i >= at; --i) {
        if (!raw_[i].isSpace()) {
            lastVisible_ = i;
            break;
        }
    }
    for (qsizetype i = at; firstVisible_ < 0 && i < raw_.size(); ++i) {
        if (!raw_[i].isSpace())
            firstVisible_ = i;
    }
}

void AssistantBlockSplitter::endLine()
{
    // A carriage return ends a line only together with the line feed after it.
    if (raw_.size() > lineStart_ && raw_.endsWith(u'\r')) {
        raw_.chop(1);
        // Code showed the carriage return while its line feed was still to come; trimmed prose never did.
        if (code_ && raw_.size() < pieceStart_)
            ++run_;
    }
    const QStringView line = QStringView(raw_).mid(lineStart_);
    if (code_ && line.trimmed() == fence) {
        ended_.append(AssistantBlock{true, language_, raw_.left(std::max<qsizetype>(lineStart_ - 1, 0))});
        startRun(false);
    } else if (!code_ && line.startsWith(fence)) {
        const QStringView prose = QStringView(raw_).left(lineStart_).trimmed();
        if (!prose.isEmpty())
            ended_.append(AssistantBlock{false, QString(), prose.toString()});
        language_ = line.mid(3).trimmed().toString();
        startRun(true);
    } else {
        raw_ += u'\n';
        lineStart_ = raw_.size();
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
    pieceStart_ = 0;
    ++run_;
}

QList<AssistantBlockSplitter::Tail> AssistantBlockSplitter::tail() const
{
    const QStringView line = QStringView(raw_).mid(lineStart_);
    if (code_) {
        if (line.trimmed() == fence)
            return {Tail{{true, language_, QStringView(raw_).left(std::max<qsizetype>(lineStart_ - 1, 0))}, 0}};
        return {Tail{{true, language_, QStringView(raw_)}, 0}};
    }
    if (line.startsWith(fence)) {
        QList<Tail> blocks;
        const QStringView prose = QStringView(raw_).left(lineStart_).trimmed();
        if (!prose.isEmpty())
            blocks.append(Tail{{false, QString(), prose}, -1});
        blocks.append(Tail{{true, line.mid(3).trimmed().toString(), QStringView()}, -1});
        return blocks;
    }
    if (firstVisible_ < 0)
        return {};
    return {Tail{{false, QString(), QStringView(raw_).mid(firstVisible_, lastVisible_ + 1 - firstVisible_)},
                 firstVisible_}};
}

void AssistantBlockSplitter::showOpen()
{
    const QList<Tail> blocks = tail();
    open_.clear();
    for (const Tail& block : blocks)
        open_.append(block.block);
    if (open_.isEmpty()) {
        shown_ = Shown();
        return;
    }
    const Tail& last = blocks.last();
    const Shown now{run_, last.from, last.block.text.size(), ended_.size() + open_.size() - 1};
    if (now.from >= 0 && now.run == shown_.run && now.from == shown_.from && now.index == shown_.index
        && now.size >= shown_.size)
        open_.last().kept = shown_.size;
    shown_ = now;
}

void AssistantBlockSplitter::clear()
{
    ended_.clear();
    startRun(false);
    open_.clear();
    shown_ = Shown();
}

QList<AssistantBlock> AssistantBlockSplitter::blocks() const
{
    QList<AssistantBlock> blocks = ended_;
    for (const Tail& block : tail())
        blocks.append(AssistantBlock{block.block.isCode, block.block.language, block.block.text.toString()});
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
    QString text = arguments && !arguments->trimmed().isEmpty() ? *arguments : QStringLiteral("{}");
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return arguments.value_or(QString());
    // The values are written as they stand in the call, so the member order and every number's spelling stay.
    QStringList lines;
    qsizetype position = skipBlanks(text, text.indexOf(u'{') + 1);
    while (position < text.size() && text[position] == u'"') {
        qsizetype keyEnd = valueEnd(text, position);
        QString name = unquote(QStringView(text).mid(position, keyEnd - position));
        position = skipBlanks(text, text.indexOf(u':', keyEnd) + 1);
        qsizetype end = valueEnd(text, position);
        QString raw = text.mid(position, end - position).trimmed();
        lines.append(name + QStringLiteral(": ") + (raw.startsWith(u'"') ? unquote(raw) : raw));
        position = skipBlanks(text, end);
        if (position < text.size() && text[position] == u',')
            position = skipBlanks(text, position + 1);
    }
    return lines.join(u'\n');
}

QString AssistantBlocks::inlineCodeHtml(const QString& text)
{
    auto escaped = [](const QString& plain) {
        return plain.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;")).replace(u'\n', QStringLiteral("<br>"));
    };
    QString html;
    for (const AssistantSpan& span : spans(text))
        html += span.isCode ? QStringLiteral("<code>") + escaped(span.text) + QStringLiteral("</code>")
                            : escaped(span.text);
    return html;
}

AssistantBlockViewModel::AssistantBlockViewModel(const AssistantBlock& block, QObject* parent)
    : ViewModelBase(parent), isCode_(block.isCode), language_(block.language), text_(block.text)
{
}

AssistantBlockViewModel::~AssistantBlockViewModel() = default;

void AssistantBlockViewModel::setText(const QString& value)
{
    if (value == text_)
        return;
    text_ = value;
    ++revision_;
    Q_EMIT textChanged();
}

void AssistantBlockViewModel::appendText(const QString& piece)
{
    if (piece.isEmpty())
        return;
    text_ += piece;
    Q_EMIT textChanged();
}

void AssistantBlockViewModel::update(const AssistantBlock& block)
{
    isCode_ = block.isCode;
    Q_EMIT isCodeChanged();
    setLanguage(block.language);
    setText(block.text);
}

} // namespace quarlend::desktop
