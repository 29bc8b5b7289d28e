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

QString shownText(QStringView text)
{
    if (text.size() <= shownTextLimit)
        return text.toString();
    qsizetype kept = shownTextLimit;
    // Half a surrogate pair would show as a broken character.
    if (text[kept - 1].isHighSurrogate())
        --kept;
    return text.first(kept).toString() + QStringLiteral("\u2026 (") + platform::cultureCount(text.size())
        + QStringLiteral(" characters)");
}

QString plainToolTip(QStringView text)
{
    const QString shown = shownText(text);
    if (text.size() <= shownTextLimit && !Qt::mightBeRichText(shown))
        return shown;
    // A cut text is a long one: escaped, as markup, it wraps however it runs, so the mark at its end shows too.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + breakable(shown).toHtmlEscaped()
        + QStringLiteral("</p>");
}

} // namespace quarlend::desktop
