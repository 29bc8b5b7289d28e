#include "vellamont/script_splitter.h"

#include "vellamont/sql_code.h"

#include <QChar>

#include <limits>

namespace quarlend::vellamont {

namespace {

bool isDecimalDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return true;
    return c > 0x7f && QChar::category(char32_t(c)) == QChar::Number_DecimalDigit;
}

qsizetype skipWhiteSpace(QStringView text, qsizetype pos)
{
    while (pos < text.size() && isSqlWhiteSpace(text[pos].unicode()))
        ++pos;
    return pos;
}

// The count of a separator line: only plain ASCII digits that fit a 32-bit signed integer count.
int repeatCount(QStringView digits)
{
    qint64 value = 0;
    for (QChar c : digits) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return 1;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<qint32>::max())
            return 1;
    }
    return int(value);
}

bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (!isSqlWhiteSpace(c.unicode()))
            return false;
    }
    return true;
}

} // namespace

std::vector<LineSpan> ScriptSplitter::lines(QStringView text)
{
    std::vector<LineSpan> spans;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0)
            break;
        qsizetype end = lf;
        if (end > start && text[end - 1] == u'\r')
            --end;
        spans.push_back({start, end - start});
        start = lf + 1;
    }
    spans.push_back({start, text.size() - start});
    return spans;
}

// Matches ^\s*GO(?:\s+(?<count>\d+))?\s*$ ignoring case, by hand: one line per call over a whole script.
std::optional<int> ScriptSplitter::goLine(QStringView line)
{
    qsizetype p = skipWhiteSpace(line, 0);
    if (p + 2 > line.size())
        return std::nullopt;
    const char16_t g = line[p].unicode();
    const char16_t o = line[p + 1].unicode();
    if ((g != u'G' && g != u'g') || (o != u'O' && o != u'o'))
        return std::nullopt;
    p += 2;
    const qsizetype afterGo = p;
    p = skipWhiteSpace(line, p);
    if (p == line.size())
        return 1;
    if (p == afterGo)
        return std::nullopt;
    const qsizetype digitsStart = p;
    while (p < line.size() && isDecimalDigit(line[p].unicode()))
        ++p;
    if (p == digitsStart)
        return std::nullopt;
    const QStringView digits = line.sliced(digitsStart, p - digitsStart);
    if (skipWhiteSpace(line, p) != line.size())
        return std::nullopt;
    return repeatCount(digits);
}

void ScriptSplitter::add(QList<ScriptBatch>& batches, QStringView script, QStringView masked,
                         const std::vector<LineSpan>& lines, qsizetype first, qsizetype last, int repeat)
{
    if (last < first)
        return;
    const qsizetype start = lines[size_t(first)].start;
    const qsizetype end = lines[size_t(last)].end();
    if (isBlank(masked.sliced(start, end - start)))
        return;
    const qsizetype lineNumber = first + 1;
    batches.append(ScriptBatch{script.sliced(start, end - start).toString(),
                               lineNumber > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                            : int(lineNumber),
                               repeat < 1 ? 1 : repeat});
}

QList<ScriptBatch> ScriptSplitter::split(QStringView script)
{
    const QString masked = SqlCode::mask(script);
    const std::vector<LineSpan> spans = lines(script);
    QList<ScriptBatch> batches;
    qsizetype first = 0;
    for (qsizetype i = 0; i < qsizetype(spans.size()); ++i) {
        const LineSpan& span = spans[size_t(i)];
        const std::optional<int> repeat = goLine(QStringView(masked).sliced(span.start, span.length));
        if (!repeat)
            continue;
        add(batches, script, masked, spans, first, i - 1, *repeat);
        first = i + 1;
    }
    add(batches, script, masked, spans, first, qsizetype(spans.size()) - 1, 1);
    return batches;
}

} // namespace quarlend::vellamont
