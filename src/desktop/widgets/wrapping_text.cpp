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

// The widest line of a block, unwrapped, in the fonts the text is drawn in.
qreal widestLine(const QTextDocument& document, const QTextBlock& block)
{
    qreal widest = 0;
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
    return widest;
}

// More characters than can be laid out again at the few widths a layout asks about in one frame, beside the
// text that came in it: about what the narrowest panel shows at once.
constexpr int longText = 2000;

// Marks inline code, so that a new theme can shade it again.
constexpr int codeProperty = QTextFormat::UserProperty;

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
    // Read from the document only here: a copy kept beside it would grow, and be copied whole, as a text streams in.
    const QString shown = document_->toRawText().replace(QChar::ParagraphSeparator, u'\n');
    if (text == shown)
        return;
    if (!shown.isEmpty() && text.startsWith(shown)) {
        appendPlainText(text.mid(shown.size()));
        return;
    }
    document_->setPlainText(text);
    widest_.clear();
    changed();
}

void WrappingText::appendPlainText(const QString& piece)
{
    if (document_->isEmpty()) {
        setPlainText(piece);
        return;
    }
    showRuns(shownSize(), {Run{piece}});
}

void WrappingText::showRuns(qsizetype keep, const QList<Run>& runs)
{
    keep = std::min(keep, shownSize());
    if (keep == shownSize() && std::all_of(runs.cbegin(), runs.cend(), [](const Run& run) { return run.text.isEmpty(); }))
        return;
    // A streamed text changes at its end: only its last kept line and the new ones are laid out and measured again.
    QTextCursor end(document_);
    end.movePosition(QTextCursor::End);
    end.setPosition(int(keep), QTextCursor::KeepAnchor);
    widest_.resize(std::min<qsizetype>(widest_.size(), end.block().blockNumber()));
    end.removeSelectedText();
    for (const Run& run : runs)
        end.insertText(run.text, run.code ? codeFormat() : QTextCharFormat());
    changed();
}

qsizetype WrappingText::shownSize() const
{
    // The document counts the paragraph separator it always ends with.
    return document_->characterCount() - 1;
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
    // A long text is laid out only at the width it shows at: laying it all out again at each width a layout
    // wonders about takes longer than a frame. Elsewhere it answers the height it has now, and once given
    // another width, asks again if that height was not its own.
    if (document_->characterCount() > longText && document_->textWidth() > 0 && width != int(document_->textWidth()))
        return int(std::ceil(document_->size().height()));
    layOut(width);
    const int height = int(std::ceil(document_->size().height()));
    heights_.insert(width, height);
    // Looking for a wrapped line reads every line of a text that has none: a long text answers the other widths
    // from its height already.
    if (document_->characterCount() <= longText && (!unwrapped_ || width < unwrapped_->width) && !wraps())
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
    // Only the lines changed since the last question are measured.
    for (QTextBlock block = document_->findBlockByNumber(int(widest_.size())); block.isValid(); block = block.next())
        widest_.append(std::max(widest_.value(widest_.size() - 1), int(std::ceil(widestLine(*document_, block)))));
    // The height at the width laid out last: asking for another width here would lay the whole text out twice.
    return QSize(widest_.value(widest_.size() - 1) + 1, document_->isEmpty() ? 0 : int(std::ceil(document_->size().height())));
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
    if (heightForWidth(width()) != height())
        updateGeometry();
}

void WrappingText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        document_->setDefaultFont(font());
        widest_.clear();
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

void WrappingText::changed()
{
    heights_.clear();
    unwrapped_.reset();
    updateGeometry();
    update();
}

QTextCharFormat WrappingText::codeFormat() const
{
    QTextCharFormat format;
    format.setFont(QuarlendStyles::monospaceFont(), QTextCharFormat::FontPropertiesSpecifiedOnly);
    format.setBackground(
        QuarlendStyles::colour(ColourKey::SystemControlBackgroundChromeMediumLowBrush, QuarlendStyles::current()));
    format.setProperty(codeProperty, true);
    return format;
}

// Inline code is shaded in the theme in force.
void WrappingText::restyle()
{
    QList<std::pair<int, int>> codes;
    for (QTextBlock block = document_->firstBlock(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().hasProperty(codeProperty))
                codes.append({fragment.fragment().position(), fragment.fragment().length()});
        }
    }
    const QTextCharFormat code = codeFormat();
    for (const auto& [position, length] : codes) {
        QTextCursor shade(document_);
        shade.setPosition(position);
        shade.setPosition(position + length, QTextCursor::KeepAnchor);
        shade.mergeCharFormat(code);
    }
}

} // namespace quarlend::desktop
