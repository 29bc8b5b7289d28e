#include "desktop/widgets/wrapping_text.h"

#include "desktop/styles/quarlend_styles.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPaintEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quarlend::desktop {

namespace {

// The widest line of the blocks from first on, unwrapped, in the fonts the text is drawn in.
qreal widestLine(const QTextDocument& document, QTextBlock first)
{
    qreal widest = 0;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        qreal line = 0;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment part = fragment.fragment();
            const QFontMetricsF metrics(part.charFormat().font().resolve(document.defaultFont()));
            const QStringList pieces = part.text().split(QChar::LineSeparator);
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                if (i > 0)
                    line = 0;
                line += metrics.horizontalAdvance(pieces[i]);
                widest = std::max(widest, line);
            }
        }
    }
    return widest;
}

} // namespace

WrappingText::WrappingText(QWidget* parent)
    : QWidget(parent), document_(new QTextDocument(this))
{
    document_->setUndoRedoEnabled(false);
    document_->setDocumentMargin(0);
    document_->setDefaultFont(font());
    setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    restyle();
}

WrappingText::~WrappingText() = default;

void WrappingText::setWrapMode(QTextOption::WrapMode mode)
{
    QTextOption option = document_->defaultTextOption();
    option.setWrapMode(mode);
    document_->setDefaultTextOption(option);
    changed();
}

void WrappingText::setMuted(bool muted)
{
    muted_ = muted;
    update();
}

void WrappingText::setPlainText(const QString& text)
{
    if (!isHtml_ && text == plain_)
        return;
    if (!isHtml_ && !plain_.isEmpty() && text.startsWith(plain_)) {
        appendPlainText(text.mid(plain_.size()));
        return;
    }
    document_->setPlainText(text);
    plain_ = text;
    html_.clear();
    isHtml_ = false;
    changed();
}

void WrappingText::appendPlainText(const QString& piece)
{
    if (isHtml_ || plain_.isEmpty()) {
        setPlainText(plain_ + piece);
        return;
    }
    if (piece.isEmpty())
        return;
    // A streamed text grows at its end: only its last line and the new ones are laid out and measured again.
    const int lastNumber = document_->lastBlock().blockNumber();
    QTextCursor end(document_);
    end.movePosition(QTextCursor::End);
    end.insertText(piece);
    int naturalWidth = -1;
    if (naturalWidth_ >= 0) {
        const qreal grown = widestLine(*document_, document_->findBlockByNumber(lastNumber));
        naturalWidth = std::max(naturalWidth_, int(std::ceil(grown)));
    }
    plain_ += piece;
    changed(naturalWidth);
}

void WrappingText::setEscapedHtml(const QString& html)
{
    if (isHtml_ && html == html_)
        return;
    html_ = html;
    showHtml();
    plain_.clear();
    isHtml_ = true;
    changed();
}

QString WrappingText::plainText() const
{
    return document_->toPlainText();
}

int WrappingText::heightForWidth(int width) const
{
    // Nothing to show takes no room, not the height of an empty line.
    if (document_->isEmpty())
        return 0;
    // Layouts ask at more than one width (the width they would like and the one they give): each is laid out once
    // per change of the text, not at every question.
    if (const auto known = heights_.constFind(width); known != heights_.cend())
        return *known;
    // A layout's own preferred width is the widest of its texts': as one of them grows, the others are asked at a
    // width a pixel wider each time, which would lay out the whole conversation again for the same lines.
    if (unwrapped_ && width >= unwrapped_->width)
        return unwrapped_->height;
    layOut(width);
    const int height = int(std::ceil(document_->size().height()));
    heights_.insert(width, height);
    if ((!unwrapped_ || width < unwrapped_->width) && !wraps())
        unwrapped_ = Unwrapped{width, height};
    return height;
}

bool WrappingText::wraps() const
{
    for (QTextBlock block = document_->firstBlock(); block.isValid(); block = block.next()) {
        const QTextLayout* lines = block.layout();
        if (lines && lines->lineCount() > block.text().count(QChar::LineSeparator) + 1)
            return true;
    }
    return false;
}

QSize WrappingText::sizeHint() const
{
    if (naturalWidth_ < 0)
        naturalWidth_ = int(std::ceil(widestLine(*document_, document_->firstBlock())));
    // The height at the width laid out last: asking for another width here would lay the whole text out twice.
    return QSize(naturalWidth_ + 1, document_->isEmpty() ? 0 : int(std::ceil(document_->size().height())));
}

QSize WrappingText::minimumSizeHint() const
{
    const QFontMetrics metrics(document_->defaultFont());
    return QSize(metrics.averageCharWidth(), 0);
}

void WrappingText::paintEvent(QPaintEvent* event)
{
    layOut(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text,
                             muted_ ? QuarlendStyles::colour(ColourKey::SystemControlForegroundBaseMediumBrush,
                                                             QuarlendStyles::current())
                                    : palette().color(QPalette::WindowText));
    context.clip = event->rect();
    document_->documentLayout()->draw(&painter, context);
}

void WrappingText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut(width());
}

void WrappingText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        document_->setDefaultFont(font());
        changed();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        restyle();
    }
}

void WrappingText::layOut(int width) const
{
    if (document_->textWidth() != width)
        document_->setTextWidth(width);
}

void WrappingText::changed(int naturalWidth)
{
    naturalWidth_ = naturalWidth;
    heights_.clear();
    unwrapped_.reset();
    updateGeometry();
    update();
}

// Inline code is shaded in the theme in force; the HTML is set again so that its spans take the new shade.
void WrappingText::restyle()
{
    const QColor shade =
        QuarlendStyles::colour(ColourKey::SystemControlBackgroundChromeMediumLowBrush, QuarlendStyles::current());
    document_->setDefaultStyleSheet(
        QStringLiteral("code { font-family: %1; font-size: %2px; background-color: %3; }")
            .arg(QuarlendStyles::monospaceFamilies())
            .arg(QuarlendStyles::monospaceFont().pixelSize())
            .arg(shade.name()));
    if (isHtml_) {
        showHtml();
        changed();
    }
}

// Runs of spaces and indents stay as written, as in plain text; HTML would fold them into one space.
void WrappingText::showHtml()
{
    document_->setHtml(QStringLiteral("<div style=\"white-space: pre-wrap\">") + html_ + QStringLiteral("</div>"));
}

} // namespace quarlend::desktop
