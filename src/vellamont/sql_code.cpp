#include "vellamont/sql_code.h"

#include <QChar>

namespace quarlend::vellamont {

bool isSqlWhiteSpace(char16_t c)
{
    if (c == u' ' || (c >= u'\t' && c <= u'\r'))
        return true;
    if (c < 0x85)
        return false;
    if (c == 0x85)
        return true;
    switch (QChar::category(char32_t(c))) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

qsizetype SqlCode::commentEnd(QStringView text, qsizetype pos)
{
    const qsizetype length = text.size();
    int depth = 0;
    qsizetype p = pos;
    while (p + 1 < length) {
        const char16_t a = text[p].unicode();
        const char16_t b = text[p + 1].unicode();
        if (a == u'/' && b == u'*') {
            ++depth;
            p += 2;
        } else if (a == u'*' && b == u'/') {
            if (depth == 1)
                return p + 2;
            --depth;
            p += 2;
        } else {
            ++p;
        }
    }
    return length;
}

qsizetype SqlCode::closed(QStringView text, qsizetype pos, QChar closer)
{
    const qsizetype length = text.size();
    qsizetype p = pos + 1;
    while (p < length) {
        const qsizetype at = text.indexOf(closer, p);
        if (at < 0 || at + 1 >= length)
            return length;
        if (text[at + 1] != closer)
            return at + 1;
        p = at + 2;
    }
    return length;
}

qsizetype SqlCode::quotedEnd(QStringView text, qsizetype pos)
{
    if (pos < 0 || pos >= text.size())
        return pos;
    const char16_t c = text[pos].unicode();
    const char16_t next = pos + 1 < text.size() ? text[pos + 1].unicode() : u'\0';
    switch (c) {
    case u'-':
        if (next != u'-')
            return pos;
        if (const qsizetype lf = text.indexOf(u'\n', pos); lf >= 0)
            return lf;
        return text.size();
    case u'/':
        return next == u'*' ? commentEnd(text, pos) : pos;
    case u'"':
        return closed(text, pos, u'"');
    case u'\'':
        return closed(text, pos, u'\'');
    case u'[':
        return closed(text, pos, u']');
    default:
        return pos;
    }
}

QString SqlCode::mask(QStringView text)
{
    QString masked = text.toString();
    char16_t* out = reinterpret_cast<char16_t*>(masked.data());
    const char16_t* in = text.utf16();
    const qsizetype length = text.size();
    qsizetype pos = 0;
    while (pos < length) {
        const char16_t c = in[pos];
        // Only these characters can open a run; everything else is passed over without a call.
        if (c != u'-' && c != u'/' && c != u'"' && c != u'\'' && c != u'[') {
            ++pos;
            continue;
        }
        const qsizetype end = quotedEnd(text, pos);
        if (end == pos) {
            ++pos;
            continue;
        }
        for (qsizetype i = pos; i < end; ++i) {
            if (in[i] != u'\r' && in[i] != u'\n')
                out[i] = u' ';
        }
        pos = end;
    }
    return masked;
}

} // namespace quarlend::vellamont
