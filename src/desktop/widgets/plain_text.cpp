#include "desktop/widgets/plain_text.h"

#include "platform/number_text.h"

#include <QTextDocument>

namespace quarlend::desktop {

namespace {

// A tooltip wraps only where a line may break: a long run without a space (hex, base64) would make it wider than
// the screen, its end out of sight. A zero-width space lets the run break.
QString breakable(QStringView text)
{
    constexpr int longestRun = 80;
    QString out;
    out.reserve(text.size() + text.size() / longestRun);
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longestRun && !c.isLowSurrogate()) {
            out.append(QChar(0x200B));
            run = 1;
        }
        out.append(c);
    }
    return out;
}

} // namespace

QStringView textStart(QStringView text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // Half a surrogate pair would show as a broken character.
    return text.first(text[limit - 1].isHighSurrogate() ? limit - 1 : limit);
}

QString shownText(QStringView text)
{
    if (text.size() <= shownTextLimit)
        return text.toString();
    return textStart(text, shownTextLimit).toString() + QStringLiteral("\u2026 (")
        + platform::cultureCount(text.size()) + QStringLiteral(" characters)");
}

QString plainToolTip(QStringView text)
{
    const QString shown = shownText(text);
    const bool cut = text.size() > shownTextLimit;
    // A cut text is a long one: it must wrap however it runs, so that the mark at its end shows too. The tooltip
    // wraps a plain text wider than the screen itself, and lays it out a few times faster than markup.
    if (!Qt::mightBeRichText(shown))
        return cut ? breakable(shown) : shown;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + breakable(shown).toHtmlEscaped()
        + QStringLiteral("</p>");
}

} // namespace quarlend::desktop
