#include "app/views/script_view.h"

#include "app/views/run_view_look.h"
#include "app/views/sql_highlighter.h"
#include "desktop/styles/quarlend_styles.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextEdit>

namespace quarlend::app {

using desktop::QuarlendStyles;

// The editor's firstVisibleBlock() and block geometry are protected, so the column hands its
// painting back to the view.
class ScriptView::NumberColumn : public QWidget {
public:
    explicit NumberColumn(ScriptView* view) : QWidget(view), view_(view) {}

protected:
    void paintEvent(QPaintEvent* event) override { view_->paintNumbers(event); }

private:
    ScriptView* view_;
};

ScriptView::ScriptView(QWidget* parent)
    : QPlainTextEdit(parent), numbers_(new NumberColumn(this))
{
    setReadOnly(true);
    setLineWrapMode(NoWrap);
    setFont(RunViewLook::monospaceFont());
    // Keeps a strip left of the viewport free for the column, which is a child of the view and not
    // of the viewport.
    setViewportMargins(numberWidth + numberGap, 0, 0, 0);
    new SqlHighlighter(this);
    // Scrolling by dy moves the pixels already drawn; otherwise the strip level with the changed
    // text is repainted.
    connect(this, &QPlainTextEdit::updateRequest, numbers_, [this](const QRect& rect, int dy) {
        if (dy != 0)
            numbers_->scroll(0, dy);
        else
            numbers_->update(0, rect.y(), numbers_->width(), rect.height());
    });
}

void ScriptView::setLines(const QList<ScriptLineViewModel>& lines)
{
    QStringList texts;
    errorLines_.clear();
    for (const ScriptLineViewModel& line : lines) {
        QString text;
        for (const auto& piece : line.line.pieces)
            text += piece.text;
        texts.append(text);
        // The number must be the line's place in the list, counted from 1, since the marks find
        // their block by it.
        if (line.isError)
            errorLines_.append(line.number);
    }
    // The highlighter scans the text again as one script, carrying open comments and strings over lines.
    setPlainText(texts.join(u'\n'));
    // Has to follow setPlainText(), as the marks hold cursors into the new text's blocks.
    markErrors();
}

// Zero, negative numbers and lines past the end leave the cursor and the scroll position alone.
void ScriptView::showLine(int number)
{
    const QTextBlock block = document()->findBlockByNumber(number - 1);
    if (number < 1 || !block.isValid())
        return;
    setTextCursor(QTextCursor(block));
    ensureCursorVisible();
}

void ScriptView::markErrors()
{
    const QColor colour = RunViewLook::colour(RunViewColour::LineError, QuarlendStyles::current());
    QList<QTextEdit::ExtraSelection> marks;
    for (int number : errorLines_) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(document()->findBlockByNumber(number - 1));
        mark.format.setBackground(colour);
        // Carries the mark to the viewport's edge, past the end of the text; this needs a cursor
        // without a selection.
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks.append(mark);
    }
    // Replaces the whole list, so a script without errors clears the earlier marks.
    setExtraSelections(marks);
}

void ScriptView::paintNumbers(QPaintEvent* event)
{
    QPainter painter(numbers_);
    // The column is part of the script: its background, and an error line's mark across it.
    painter.fillRect(event->rect(), viewport()->palette().color(QPalette::Base));
    const QColor mark = RunViewLook::colour(RunViewColour::LineError, QuarlendStyles::current());
    painter.setFont(font());
    const QColor muted =
        QuarlendStyles::colour(desktop::ColourKey::SystemControlForegroundBaseMediumBrush, QuarlendStyles::current());
    painter.setPen(muted);
    QTextBlock block = firstVisibleBlock();
    // contentOffset() turns document coordinates into the viewport's, whose heights match the
    // column's because both start at the same top.
    double top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= event->rect().bottom()) {
        const double height = blockBoundingRect(block).height();
        if (block.isVisible() && top + height >= event->rect().top()) {
            if (errorLines_.contains(block.blockNumber() + 1))
                painter.fillRect(QRectF(0, top, numbers_->width(), height), mark);
            painter.drawText(QRectF(0, top, numberWidth, height), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(block.blockNumber() + 1));
        }
        top += height;
        block = block.next();
    }
}

void ScriptView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect inside = contentsRect();
    // No layout places the column, so it is fitted into the left margin by hand at each resize.
    numbers_->setGeometry(inside.left(), inside.top(), numberWidth + numberGap, inside.height());
}

void ScriptView::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // QuarlendStyles::apply sets the application's palette: the marks take the new theme's red.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        markErrors();
}

} // namespace quarlend::app
