#include "app/views/sql_highlighter.h"

#include "app/views/run_view_look.h"

#include <QEvent>
#include <QPlainTextEdit>

namespace quarlend::app {

namespace {

// The text that opens a run of the kind: what the block of a run left open starts with.
QString opening(SqlTokenKind kind)
{
    switch (kind) {
    case SqlTokenKind::String:
        return QStringLiteral("'");
    case SqlTokenKind::Comment:
        return QStringLiteral("/*");
    case SqlTokenKind::Name:
        return QStringLiteral("[");
    default:
        return {};
    }
}

} // namespace

SqlHighlighter::SqlHighlighter(QPlainTextEdit* editor)
    : QSyntaxHighlighter(editor->document()), theme_(desktop::QuarlendStyles::current())
{
    setParent(editor);
    editor->installEventFilter(this);
}

QColor SqlHighlighter::colour(SqlTokenKind kind, desktop::Theme theme)
{
    switch (kind) {
    case SqlTokenKind::Keyword:
        return RunViewLook::colour(RunViewColour::SqlKeyword, theme);
    case SqlTokenKind::String:
        return RunViewLook::colour(RunViewColour::SqlString, theme);
    case SqlTokenKind::Comment:
        return RunViewLook::colour(RunViewColour::SqlComment, theme);
    case SqlTokenKind::Name:
        return RunViewLook::colour(RunViewColour::SqlName, theme);
    case SqlTokenKind::Number:
        return RunViewLook::colour(RunViewColour::SqlNumber, theme);
    case SqlTokenKind::Plain:
        break;
    }
    return {};
}

void SqlHighlighter::highlightBlock(const QString& text)
{
    // The line is scanned as the whole text would scan it: behind the opener of a run left open above, and
    // followed by the line feed, which a run still open at the end swallows.
    const int state = previousBlockState();
    const QString prefix = state > 0 ? opening(SqlTokenKind(state)) : QString();
    const int offset = int(prefix.size());
    const QString scanned = prefix + text + u'\n';
    const QList<SqlToken> tokens = SqlTokens::split(scanned);
    for (const SqlToken& token : tokens) {
        const int start = std::max(token.start, offset);
        const int end = std::min(token.start + token.length, offset + int(text.size()));
        if (token.kind != SqlTokenKind::Plain && end > start)
            setFormat(start - offset, end - start, colour(token.kind, theme_));
    }
    const SqlTokenKind last = tokens.last().kind;
    setCurrentBlockState(opening(last).isEmpty() ? 0 : int(last));
}

bool SqlHighlighter::eventFilter(QObject* watched, QEvent* event)
{
    // QuarlendStyles::apply sets the application's palette, which every widget hears of.
    const bool paletteChanged =
        event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
    if (paletteChanged && desktop::QuarlendStyles::current() != theme_) {
        theme_ = desktop::QuarlendStyles::current();
        rehighlight();
    }
    return QSyntaxHighlighter::eventFilter(watched, event);
}

} // namespace quarlend::app
