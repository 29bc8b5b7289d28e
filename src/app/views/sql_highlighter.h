#pragma once

#include "app/views/sql_tokens.h"
#include "desktop/styles/quarlend_styles.h"

#include <QColor>
#include <QSyntaxHighlighter>

class QPlainTextEdit;

namespace quarlend::app {

// T-SQL colours on the script shown in a read-only QPlainTextEdit, one document block per script line, as
// SqlTokens::lines() cuts the text. A comment, string or bracketed name left open at the end of a line goes on
// in the next one: the block state carries it. The colours are those of the theme in force, and an applied
// theme (QuarlendStyles::apply) recolours the script at once.
class SqlHighlighter : public QSyntaxHighlighter {
public:
    // Colours the editor's document; the editor owns the highlighter.
    explicit SqlHighlighter(QPlainTextEdit* editor);

    // The colour a kind is drawn in; invalid for Plain, which keeps the text colour.
    static QColor colour(SqlTokenKind kind, desktop::Theme theme);

protected:
    void highlightBlock(const QString& text) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    desktop::Theme theme_;
};

} // namespace quarlend::app
