#include "desktop/assistant/assistant_blocks.h"

#include "platform/record_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace quarlend::desktop {

namespace {

const QString fence = QStringLiteral("```");

// The closing step of a run of prose lines: a block when anything but white space was gathered.
void addProse(QList<AssistantBlock>& blocks, QStringList& prose)
{
    QString text = prose.join(u'\n').trimmed();
    if (!text.isEmpty())
        blocks.append(AssistantBlock{false, QString(), std::move(text)});
    prose.clear();
}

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

void AssistantBlockSplitter::State::take(const QString& line)
{
    if (code) {
        if (line.trimmed() == fence) {
            blocks.append(AssistantBlock{true, language, code->join(u'\n')});
            code.reset();
        } else {
            code->append(line);
        }
    } else if (line.startsWith(fence)) {
        addProse(blocks, prose);
        code.emplace();
        language = line.mid(3).trimmed();
    } else {
        prose.append(line);
    }
}

void AssistantBlockSplitter::State::finish()
{
    if (code) {
        blocks.append(AssistantBlock{true, language, code->join(u'\n')});
        code.reset();
    }
    addProse(blocks, prose);
}

void AssistantBlockSplitter::append(const QString& piece)
{
    lastLine_ += piece;
    qsizetype start = 0;
    for (qsizetype end = lastLine_.indexOf(u'\n'); end >= 0; end = lastLine_.indexOf(u'\n', start)) {
        // A carriage return ends a line only together with the line feed after it.
        qsizetype length = end - start;
        if (length > 0 && lastLine_[end - 1] == u'\r')
            --length;
        done_.take(lastLine_.mid(start, length));
        start = end + 1;
    }
    lastLine_.remove(0, start);
}

void AssistantBlockSplitter::clear()
{
    done_ = State();
    lastLine_.clear();
}

QList<AssistantBlock> AssistantBlockSplitter::blocks() const
{
    State state = done_;
    state.take(lastLine_);
    state.finish();
    return state.blocks;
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

void AssistantBlockViewModel::update(const AssistantBlock& block)
{
    isCode_ = block.isCode;
    Q_EMIT isCodeChanged();
    setLanguage(block.language);
    setText(block.text);
}

} // namespace quarlend::desktop
