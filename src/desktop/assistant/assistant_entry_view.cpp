#include "desktop/assistant/assistant_entry_view.h"

#include "desktop/assistant/assistant_view_model.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/binding.h"
#include "desktop/widgets/dialog_layout.h"
#include "desktop/widgets/elided_label.h"
#include "desktop/widgets/frame_updates.h"
#include "desktop/widgets/plain_text.h"
#include "desktop/widgets/wrapping_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quarlend::desktop {

namespace {

constexpr int messageMaximumWidth = 720;
constexpr int resultMaximumHeight = 140;

QFont sized(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

// One line of outside text in the column look, cut with an ellipsis rather than widening its entry.
QLabel* columnLine(const QString& name, QWidget* parent)
{
    auto* line = new ElidedLabel(parent);
    line->setObjectName(name);
    line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QuarlendStyles::setClasses(line, {QStringLiteral("column")});
    return line;
}

QToolButton* copyButton(const QString& name, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(QuarlendStyles::icon(IconKey::IconCopy));
    button->setToolTip(toolTip);
    button->setAccessibleName(QStringLiteral("Copy"));
    QuarlendStyles::setClasses(button, {QStringLiteral("icon")});
    return button;
}

WrappingText* text(const QString& name, const QFont& font, bool muted, QWidget* parent)
{
    auto* shown = new WrappingText(parent);
    shown->setObjectName(name);
    shown->setFont(font);
    shown->setMuted(muted);
    return shown;
}

// Where the shown part of the line starting at lineStart ends. A character of two code units is left out whole;
// its first unit alone means the line goes on past the cut, so the same cut holds however the line arrives.
qsizetype shownLineEnd(QStringView text, qsizetype lineStart)
{
    const qsizetype end = lineStart + shownTextLimit;
    return end <= text.size() && text[end - 1].isHighSurrogate() ? end - 1 : end;
}

// What a code box adds for text[from, to) to what it shows of the text before: each line up to its cut, and the
// mark once the line goes past it. A line is laid out whole each time it grows, and one of a megabyte takes a
// second, so a code line longer than any window shows is cut as a grid cell cuts a long value. The block's text,
// which Copy takes, stays whole.
QString shownCode(QStringView text, qsizetype from, qsizetype to)
{
    const QStringView part = text.first(to);
    QString shown;
    qsizetype lineStart = from == 0 ? 0 : part.lastIndexOf(u'\n', from - 1) + 1;
    for (qsizetype at = from; at < to; at = lineStart) {
        const qsizetype newline = part.indexOf(u'\n', at);
        const qsizetype lineEnd = newline < 0 ? to : newline;
        const qsizetype cut = shownLineEnd(text, lineStart);
        if (at < std::min(lineEnd, cut))
            shown += part.sliced(at, std::min(lineEnd, cut) - at);
        if (at <= cut && cut < lineEnd)
            shown += QChar(0x2026);
        if (newline < 0)
            break;
        shown += u'\n';
        lineStart = newline + 1;
    }
    return shown;
}

// An action's result: as tall as its text up to a limit, then scrolling.
class ResultArea : public QScrollArea {
public:
    ResultArea(WrappingText* result, QWidget* parent) : QScrollArea(parent), result_(result)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(true);
        setWidget(result);
        viewport()->setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return std::min(resultMaximumHeight, result_->heightForWidth(width));
    }
    QSize sizeHint() const override
    {
        const QSize content = result_->sizeHint();
        return {content.width() + verticalScrollBar()->sizeHint().width(),
                std::min(resultMaximumHeight, content.height())};
    }
    QSize minimumSizeHint() const override { return {result_->minimumSizeHint().width(), 0}; }

private:
    WrappingText* result_;
};

} // namespace

AssistantFrame::AssistantFrame(Look look, QWidget* parent)
    : QFrame(parent), look_(look)
{
    setFrameShape(QFrame::NoFrame);
}

void AssistantFrame::paintEvent(QPaintEvent* event)
{
    const Theme theme = QuarlendStyles::current();
    const bool filled = look_ != Look::Outlined;
    const bool outlined = look_ == Look::Outlined || look_ == Look::FilledOutlined;
    const qreal radius = look_ == Look::Code ? 4 : 6;
    const QColor line = QuarlendStyles::colour(ColourKey::SystemControlForegroundBaseLowBrush, theme);
    const QColor fill = QuarlendStyles::colour(ColourKey::SystemControlBackgroundChromeMediumLowBrush, theme);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(outlined ? QPen(line, 1) : QPen(Qt::NoPen));
    painter.setBrush(filled ? QBrush(fill) : QBrush(Qt::NoBrush));
    const QRectF box = outlined ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    // A long answer's frame is thousands of pixels tall. An antialiased shape costs its whole height however little
    // of it is painted, and is drawn span by span, a tall one on other threads that the painter then waits for:
    // each part is drawn as a box cut to it, its cut ends with their rounding beyond it, and the straight middle
    // of a frame as plain rectangles.
    const auto drawPart = [&](const QRect& part) {
        if (part.isEmpty())
            return;
        const qreal beyond = radius + 2;
        QRectF cut = box;
        cut.setTop(std::max(cut.top(), part.top() - beyond));
        cut.setBottom(std::min(cut.bottom(), part.bottom() + 1 + beyond));
        painter.setClipRect(part);
        painter.drawRoundedRect(cut, radius, radius);
    };
    const QRect painted = event->rect();
    const int ends = int(std::ceil(radius)) + 1;
    // An outlined fill starts half a pixel in, which no plain rectangle draws alike.
    if (look_ == Look::FilledOutlined || height() < 3 * ends) {
        drawPart(painted);
        return;
    }
    drawPart(QRect(0, 0, width(), ends).intersected(painted));
    drawPart(QRect(0, height() - ends, width(), ends).intersected(painted));
    const QRect middle = QRect(0, ends, width(), height() - 2 * ends).intersected(painted);
    if (middle.isEmpty())
        return;
    painter.setClipping(false);
    if (filled) {
        painter.fillRect(middle, fill);
        return;
    }
    // The side lines go a band of rows at a time, each fill drawn on this thread.
    constexpr int band = QuarlendStyles::rowsFilledAtOnce;
    for (int top = middle.top(); top <= middle.bottom(); top += band) {
        const int rows = std::min(band, middle.bottom() + 1 - top);
        painter.fillRect(QRect(0, top, 1, rows), line);
        painter.fillRect(QRect(width() - 1, top, 1, rows), line);
    }
}

AssistantBlockView::AssistantBlockView(AssistantBlockViewModel* block, AssistantViewModel* assistant,
                                       FrameUpdates* updates, QWidget* parent)
    : QWidget(parent), block_(block), assistant_(assistant), updates_(updates)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(0);

    // isCodeChanged comes with every piece of an answer: it costs nothing unless the kind really changed.
    connect(block, &AssistantBlockViewModel::isCodeChanged, this, &AssistantBlockView::showKind);
    connect(block, &AssistantBlockViewModel::languageChanged, this, [this] {
        if (code_)
            updates_->schedule(language_, [this] { showLanguage(); });
    });
    connect(block, &AssistantBlockViewModel::textChanged, this,
            [this] { updates_->schedule(this, [this] { showText(); }); });
    shownAsCode_ = !block->isCode();
    showKind();
    showText();
}

// A block of an answer that streams in is made while the window waits for its next frame: only the kind it shows
// is made, and the other only if the block turns into it.
void AssistantBlockView::makeProse()
{
    prose_ = text(QStringLiteral("Prose"), font(), false, this);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, prose_);
}

void AssistantBlockView::makeCode()
{
    code_ = new AssistantFrame(AssistantFrame::Look::Code, this);
    code_->setObjectName(QStringLiteral("Code"));
    auto* codeLayout = new QVBoxLayout(code_);
    codeLayout->setContentsMargins(8, 6, 8, 6);
    codeLayout->setSpacing(4);
    auto* heading = new QHBoxLayout();
    heading->setSpacing(8);
    language_ = columnLine(QStringLiteral("Language"), code_);
    auto* copy = copyButton(QStringLiteral("CopyCode"), QStringLiteral("Copy the code"), code_);
    heading->addWidget(language_, 1);
    heading->addWidget(copy);
    codeLayout->addLayout(heading);
    codeText_ = text(QStringLiteral("CodeText"), QuarlendStyles::monospaceFont(), false, code_);
    // A line of code breaks between its words; one without any, such as a long name, breaks where it must.
    codeText_->setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    codeLayout->addWidget(codeText_);
    layout()->addWidget(code_);
    connect(copy, &QToolButton::clicked, this, [this] {
        if (block_ && assistant_)
            assistant_->copyText(block_->text());
    });
    showLanguage();
}

// A language word as long as a fence line can be never fits the line: only as much of it as any width shows is
// measured.
void AssistantBlockView::showLanguage()
{
    constexpr qsizetype longestShown = 1000;
    if (block_)
        language_->setText(block_->language().left(longestShown));
}

void AssistantBlockView::showKind()
{
    if (!block_ || block_->isCode() == shownAsCode_)
        return;
    shownAsCode_ = block_->isCode();
    shownSize_ = -1;
    if (shownAsCode_ && !code_)
        makeCode();
    if (!shownAsCode_ && !prose_)
        makeProse();
    if (prose_)
        prose_->setVisible(!shownAsCode_);
    if (code_)
        code_->setVisible(shownAsCode_);
    updates_->schedule(this, [this] { showText(); });
}

void AssistantBlockView::showText()
{
    if (!block_)
        return;
    // The blocks of the conversation share what a frame lays in, so that text arriving faster than it can be laid
    // out never holds the window up; the rest follows in the next frames. A line is laid out whole whenever it
    // grows, so a block adds at least as much again as the line it adds to already holds, or waits.
    constexpr qsizetype mostPerFrame = 1000;
    // A text that only grew since it was shown takes just its new end.
    const bool grown = shownSize_ >= 0 && block_->revision() == shownRevision_;
    const qsizetype shown = grown ? shownSize_ : 0;
    const QString whole = block_->text();
    const qsizetype line = shown > 0 ? shown - (whole.lastIndexOf(u'\n', shown - 1) + 1) : 0;
    const qsizetype rest = whole.size() - shown;
    const qsizetype wanted = std::min(rest, std::max(mostPerFrame, line));
    const qsizetype given = updates_->take(wanted, mostPerFrame);
    if (given < rest)
        updates_->schedule(this, [this] { showText(); });
    if (given < std::min(wanted, std::max<qsizetype>(line, 1)))
        return;
    // A view: the text so far is not copied each frame.
    const QStringView text = QStringView(whole).first(shown + given);
    shownSize_ = text.size();
    shownRevision_ = block_->revision();
    if (shownAsCode_ && grown)
        codeText_->appendPlainText(shownCode(whole, shown, text.size()));
    else if (shownAsCode_)
        codeText_->setPlainText(shownCode(whole, 0, text.size()));
    else
        showProse(text, grown ? shown : 0);
}

// Backticks pair from the left, so of the prose on show only a backtick still alone may change what follows it:
// the prose is laid in again from there when another backtick comes, and otherwise only its new end is. Inline
// code shows without its backticks, so each place is known in the text and in what shows.
void AssistantBlockView::showProse(QStringView text, qsizetype shown)
{
    const bool again = shown > 0 && text.indexOf(u'`', shown) >= 0;
    const qsizetype from = shown == 0 ? 0 : again ? unpaired_.text : shown;
    const qsizetype fromShown = shown == 0 ? 0 : again ? unpaired_.shown : proseShown_;
    const QList<AssistantSpan> spans = AssistantBlocks::spans(text.sliced(from).toString());
    QList<WrappingText::Run> runs;
    proseShown_ = fromShown;
    for (const AssistantSpan& span : spans) {
        runs.append(WrappingText::Run{span.text, span.isCode});
        proseShown_ += span.text.size();
    }
    prose_->showRuns(fromShown, runs);
    if (shown > 0 && !again && unpaired_.text < shown)
        return;
    // A plain span holds a backtick only when it is the last one and has no partner yet.
    const bool alone = !spans.isEmpty() && !spans.last().isCode && spans.last().text.count(u'`') == 1;
    const qsizetype after = alone ? spans.last().text.size() - spans.last().text.indexOf(u'`') : 0;
    unpaired_ = Place{text.size() - after, proseShown_ - after};
}

AssistantEntryView::AssistantEntryView(AssistantMessageViewModel* entry, AssistantViewModel* assistant,
                                       FrameUpdates* updates, QWidget* parent)
    : QWidget(parent), entry_(entry), assistant_(assistant), updates_(updates)
{
    const bool isUser = entry->isUser();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(isUser ? 40 : 0, 0, isUser ? 0 : 40, 8);
    auto* frame = new AssistantFrame(isUser              ? AssistantFrame::Look::Filled
                                     : entry->isAction() ? AssistantFrame::Look::FilledOutlined
                                                         : AssistantFrame::Look::Outlined,
                                     this);
    frame->setObjectName(QStringLiteral("Message"));
    frame->setMaximumWidth(messageMaximumWidth);
    row->addWidget(frame, 0, isUser ? Qt::AlignRight : Qt::AlignLeft);

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    QLabel* who = columnLine(QStringLiteral("Who"), frame);
    who->setText(entry->who());
    auto* copy = copyButton(QStringLiteral("Copy"), QStringLiteral("Copy"), frame);
    header->addWidget(who, 1);
    header->addWidget(copy);
    layout->addLayout(header);

    QLabel* thinking =
        namedLabel(QStringLiteral("Thinking"), QStringLiteral("Thinking..."), {QStringLiteral("muted")}, frame);
    layout->addWidget(thinking);

    WrappingText* arguments = text(QStringLiteral("Arguments"), QuarlendStyles::monospaceFont(), true, frame);
    arguments->setPlainText(entry->arguments());
    arguments->setVisible(entry->isAction());
    layout->addWidget(arguments);

    WrappingText* described = text(QStringLiteral("Detail"), font(), false, frame);
    layout->addWidget(described);

    auto* decision = new QWidget(frame);
    decision->setObjectName(QStringLiteral("Decision"));
    auto* decisionLayout = new QVBoxLayout(decision);
    decisionLayout->setContentsMargins(0, 0, 0, 0);
    decisionLayout->setSpacing(6);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* run = new QPushButton(QStringLiteral("Run"), decision);
    run->setObjectName(QStringLiteral("Run"));
    QuarlendStyles::setClasses(run, {QStringLiteral("accent")});
    auto* skip = new QPushButton(QStringLiteral("Skip"), decision);
    skip->setObjectName(QStringLiteral("Skip"));
    buttons->addWidget(run);
    buttons->addWidget(skip);
    buttons->addStretch(1);
    decisionLayout->addLayout(buttons);
    decisionLayout->addWidget(
        wrappedLabel(QStringLiteral("Explanation"),
                     QStringLiteral("This changes something. Run it, skip it, or type what to do instead."),
                     {QStringLiteral("muted")}, decision, 12));
    layout->addWidget(decision);
    bindCommand(run, entry->runCommand());
    bindCommand(skip, entry->skipCommand());

    WrappingText* result = text(QStringLiteral("Result"), sized(font(), 12), false, frame);
    auto* resultArea = new ResultArea(result, frame);
    resultArea->setObjectName(QStringLiteral("ResultArea"));
    resultArea->setVisible(entry->isAction());
    layout->addWidget(resultArea);

    blocks_ = new QVBoxLayout();
    blocks_->setSpacing(0);
    layout->addLayout(blocks_);

    WrappingText* note = text(QStringLiteral("Note"), sized(font(), 12), true, frame);
    layout->addWidget(note);

    bindVisible(copy, entry, &AssistantMessageViewModel::canCopy, &AssistantMessageViewModel::canCopyChanged);
    bindVisible(decision, entry, &AssistantMessageViewModel::isPending, &AssistantMessageViewModel::isPendingChanged);
    detail::follow(thinking, entry, &AssistantMessageViewModel::hasText, &AssistantMessageViewModel::textChanged,
                   [thinking, entry](bool hasText) { thinking->setVisible(entry->isAnswer() && !hasText); });
    detail::follow(result, entry, &AssistantMessageViewModel::result, &AssistantMessageViewModel::resultChanged,
                   [result, resultArea](const std::optional<QString>& text) {
                       result->setPlainText(text.value_or(QString()));
                       // The text sits in the area's viewport, which has no layout to pass its new size on.
                       resultArea->updateGeometry();
                   });
    detail::follow(described, entry, &AssistantMessageViewModel::detail, &AssistantMessageViewModel::detailChanged,
                   [described](const QString& text) {
                       described->setPlainText(text);
                       described->setVisible(!text.isEmpty());
                   });
    detail::follow(note, entry, &AssistantMessageViewModel::note, &AssistantMessageViewModel::noteChanged,
                   [note](const std::optional<QString>& text) {
                       note->setPlainText(text.value_or(QString()));
                       note->setVisible(text.has_value());
                   });
    connect(copy, &QToolButton::clicked, this, [this] {
        if (entry_ && assistant_)
            assistant_->copy(entry_);
    });
    connect(entry, &AssistantMessageViewModel::blockInserted, this, &AssistantEntryView::insertBlock);
    connect(entry, &AssistantMessageViewModel::blockRemoved, this, &AssistantEntryView::removeBlock);
    for (int i = 0; i < entry->blocks().size(); ++i)
        insertBlock(i);
}

void AssistantEntryView::insertBlock(int index)
{
    auto* view = new AssistantBlockView(entry_->blocks().at(index), assistant_, updates_, this);
    blockViews_.insert(index, view);
    blocks_->insertWidget(index, view);
}

void AssistantEntryView::removeBlock(int index)
{
    delete blockViews_.takeAt(index);
}

} // namespace quarlend::desktop
