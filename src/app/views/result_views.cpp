/*
 * Shows what a run did: a list of its databases, and for the one picked its name, state, messages
 * and result sets. DatabaseList reports a row the user makes current through picked, while select
 * changes the row silently; DatabaseDetailHolder builds a new widget tree whenever it is given
 * another database. Rows, messages and cells are painted by delegates that read the view models by
 * row number, so the view models must stay alive while shown. MessageList and its delegate share
 * one layout function, which keeps the painted link and the clickable one in the same place.
 * Result grids never scroll themselves: the area around them does, and moves their headers along.
 */
#include "app/views/result_views.h"

#include "app/viewmodels/result_database_view_model.h"
#include "app/viewmodels/result_table_models.h"
#include "app/views/run_view_look.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/binding.h"
#include "desktop/widgets/dialog_layout.h"
#include "desktop/widgets/elided_label.h"
#include "desktop/widgets/plain_text.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quarlend::app {

using desktop::ColourKey;
using desktop::QuarlendStyles;

namespace {

constexpr int smallPixelSize = 12;
constexpr int tagPixelSize = 11;
constexpr int linkGap = 8;

// The colour is looked up at the moment of painting, so a row painted after a change of theme
// takes the new colours without anything here being reset.
QColor colour(ColourKey key)
{
    return QuarlendStyles::colour(key, QuarlendStyles::current());
}

// A size of 0 keeps the font's own.
QFont sized(QFont font, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The state tag as the shared "tag" classes draw it, for rows that are painted rather than made of widgets.
struct TagLook {
    QColor background;
    QColor text;
};

// Takes the class names that tagClass gives. An empty name, as for a database that was not run,
// falls through to the neutral colours at the end.
TagLook tagLook(const QString& styleClass)
{
    if (styleClass == u"source")
        return {colour(ColourKey::BadgeGreen), colour(ColourKey::BadgeWhite)};
    if (styleClass == u"failed")
        return {colour(ColourKey::BadgeRed), colour(ColourKey::BadgeWhite)};
    if (styleClass == u"differs")
        return {colour(ColourKey::BadgeAmber), colour(ColourKey::BadgeBlack)};
    return {colour(ColourKey::SystemControlForegroundBaseLowBrush), colour(ColourKey::SystemBaseHighColor)};
}

// The text gets 6 pixels on either side and 1 above and below: a text 40 wide and 14 high makes a
// tag of 52 x 16. The height depends on the font alone.
QSize tagSize(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(sized(font, tagPixelSize));
    return {metrics.horizontalAdvance(text) + 12, metrics.height() + 2};
}

// The rectangle must come from tagSize for the same stateText, since the text is centred in it and
// not cut.
void paintTag(QPainter* painter, const QRect& rect, const QFont& font, const ResultDatabaseViewModel& database)
{
    const TagLook look = tagLook(tagClass(database));
    // Without the save and restore, the smoothing, font and pen set here would carry over to
    // whatever is painted next with this painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect), 8, 8);
    painter->fillPath(shape, look.background);
    painter->setFont(sized(font, tagPixelSize));
    painter->setPen(look.text);
    painter->drawText(rect, Qt::AlignCenter, database.stateText());
    painter->restore();
}

// A row drawn by hand over the item background (selection, hover) that the style paints.
class PanelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Paints the background and returns the option as initStyleOption filled it in, so that the
    // subclasses draw with the font, palette and selection state that belong to this index.
    QStyleOptionViewItem drawPanel(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const
    {
        QStyleOptionViewItem option = given;
        initStyleOption(&option, index);
        // The subclasses draw the words themselves from the view model, so the style is handed an
        // option without text.
        option.text.clear();
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);
        return option;
    }
};

// A database row: the name in semibold and the server, muted and small, both cut to fit, and the state tag on
// the right.
class DatabaseRowDelegate : public PanelDelegate {
public:
    // The list is also the delegate's Qt parent, so the delegate goes when the list goes and list_
    // needs no check.
    explicit DatabaseRowDelegate(DatabaseList* list) : PanelDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Height is the taller of name and tag, plus 3 pixels of padding and 1 of margin above and
        // below: a name of 17 and a tag of 16 give 25. Any text would do for the tag, as its
        // height does not depend on the letters. The width of 0 asks for nothing: the texts are
        // cut to the row's width when painted.
        const int name = QFontMetrics(sized(option.font, 0, QFont::DemiBold)).height();
        return {0, std::max(name, tagSize(option.font, QStringLiteral("x")).height()) + 2 * 3 + 2};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override
    {
        // value() gives null for a row past the end of the list, and such a row paints nothing at
        // all.
        const ResultDatabaseViewModel* database = list_->databases().value(index.row());
        if (!database)
            return;
        const QStyleOptionViewItem option = drawPanel(painter, given, index);

        // Takes off the same 4 pixels above and below that sizeHint added, and 8 at each side.
        const QRect inside = option.rect.adjusted(8, 1 + 3, -8, -1 - 3);
        const QSize tag = tagSize(option.font, database->stateText());
        // QRect::right() is the last pixel inside, hence the + 1: with inside ending at 291 and a
        // tag 52 wide, the tag starts at 240 and covers 240 to 291.
        const QRect tagRect(inside.right() - tag.width() + 1, inside.center().y() - tag.height() / 2, tag.width(),
                            tag.height());
        paintTag(painter, tagRect, option.font, *database);

        const bool selected = option.state & QStyle::State_Selected;
        // The muted colour borrows only the opacity of the medium brush and keeps the row's own
        // text colour, so it also suits a selected row, whose text colour is another.
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor muted = text;
        muted.setAlphaF(colour(ColourKey::SystemControlForegroundBaseMediumBrush).alphaF());
        const QFont nameFont = sized(option.font, 0, QFont::DemiBold);
        const QFont serverFont = sized(option.font, smallPixelSize);
        int left = inside.left();
        // The tag is placed first and never gives way. The name may use everything up to 6 pixels
        // before it, and the server gets what the name leaves.
        const int right = tagRect.left() - 6;
        painter->save();
        painter->setFont(nameFont);
        painter->setPen(text);
        const QString name = QFontMetrics(nameFont).elidedText(database->name(), Qt::ElideRight, right - left);
        painter->drawText(QRect(left, inside.top(), right - left, inside.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          name);
        // Advances by the name as cut, not by its full width. With left at 8, right at 234 and a
        // drawn name of 180, the server starts at 196 and has 38 pixels; when nothing is left, it
        // is not drawn.
        left += QFontMetrics(nameFont).horizontalAdvance(name) + 8;
        if (left < right) {
            painter->setFont(serverFont);
            painter->setPen(muted);
            painter->drawText(QRect(left, inside.top(), right - left, inside.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(serverFont).elidedText(database->server(), Qt::ElideRight, right - left));
        }
        painter->restore();
    }

private:
    DatabaseList* list_;
};

// Where a message's link and text go in its row.
struct MessageLayout {
    QRect link; // empty without a link
    QRect text;
};

// Used for measuring, painting and finding the link under the mouse, so a change here moves all
// three together. In a row 300 wide from 0 with a link of 50, the link covers 0 to 49 and the text
// starts at 58 with a width of 242.
MessageLayout layOutMessage(const QRect& row, const QFont& font, const MessageViewModel& message)
{
    const QFontMetrics metrics(font);
    // The 2 pixels above and below are the 4 that MessageDelegate::sizeHint adds to the height.
    const QRect inside = row.adjusted(0, 2, 0, -2);
    MessageLayout out;
    int left = inside.left();
    if (message.hasLine()) {
        out.link = QRect(left, inside.top(), metrics.horizontalAdvance(message.lineText()), metrics.height());
        left = out.link.right() + 1 + linkGap;
    }
    // At least 1 pixel wide, even where the link alone is wider than the row, so that the text is
    // never measured or drawn in a rectangle of negative width.
    out.text = QRect(left, inside.top(), std::max(1, inside.right() - left + 1), inside.height());
    return out;
}

// A message: its line link, then its text, wrapped, in the error colour for an error.
class MessageDelegate : public PanelDelegate {
public:
    MessageDelegate(const ResultDatabaseViewModel& database, QListView* list)
        : PanelDelegate(list), database_(database), list_(list)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const MessageViewModel* message = database_.messages().value(index.row());
        if (!message)
            return {};
        // The height is what is being worked out, so the row starts with none: only the widths and
        // the link's height, one line of the font, are taken from the layout.
        const QRect row(0, 0, list_->viewport()->width(), 0);
        const MessageLayout layout = layOutMessage(row, list_->font(), *message);
        // Wraps at the width that paint will have; the 100000 merely leaves the height open. A
        // text of three lines of 15 beside a link of 15 makes a row of 49.
        const QRect text = QFontMetrics(list_->font())
                               .boundingRect(QRect(0, 0, layout.text.width(), 100000), Qt::TextWordWrap,
                                             message->text());
        return {row.width(), std::max(text.height(), layout.link.height()) + 4};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override
    {
        const MessageViewModel* message = database_.messages().value(index.row());
        if (!message)
            return;
        const QStyleOptionViewItem option = drawPanel(painter, given, index);
        const MessageLayout layout = layOutMessage(option.rect, option.font, *message);
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(option.font);
        if (message->hasLine()) {
            // On a selected row the link and the text both take the highlighted text colour; the
            // accent and error colours are for the plain background.
            painter->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                                     : colour(ColourKey::SystemControlHighlightAccentBrush));
            painter->drawText(layout.link, Qt::AlignLeft | Qt::AlignTop, message->lineText());
        }
        QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        if (message->isError() && !selected)
            text = colour(ColourKey::SystemControlErrorTextForegroundBrush);
        painter->setPen(text);
        painter->drawText(layout.text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, message->text());
        painter->restore();
    }

private:
    const ResultDatabaseViewModel& database_;
    QListView* list_;
};

// A grid cell in the small size; a NULL in italics at 60 % opacity.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

private:
    // Both are mutable because initStyleOption is const. baseFont_ is the font the view last
    // handed in and cellFont_ the one made from it, so a change of the grid's font is noticed by
    // comparison.
    mutable std::optional<QFont> baseFont_;
    mutable QFont cellFont_;

protected:
    // QStyledItemDelegate calls this for painting as well as for size hints. The base goes first,
    // since it fills in the text, font and palette that are then changed.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // A cell shows one line no wider than the widest column, yet the style lays out all the text it is given,
        // several times a paint: a value of thousands of characters would take the grid tens of milliseconds.
        constexpr qsizetype paintedLimit = 400;
        // A text of exactly 400 stays whole; a longer one becomes its start and an ellipsis. Only
        // the painted option is changed: copying reads the whole value from the model by another
        // role.
        if (option->text.size() > paintedLimit)
            option->text = desktop::textStart(option->text, paintedLimit).toString() + QChar(0x2026);
        // Made once for the grid's font, not for every cell painted.
        if (!baseFont_ || option->font != *baseFont_) {
            baseFont_ = option->font;
            cellFont_ = RunViewLook::asWritten(sized(option->font, smallPixelSize));
        }
        option->font = cellFont_;
        if (!index.data(IsNullRole).toBool())
            return;
        // The option holds its own copy of the font, so cellFont_ stays upright for the next cell.
        option->font.setItalic(true);
        // Both roles are faded, so that a NULL still looks like one in a selected cell. The factor
        // multiplies the opacity the colour has already: 0.8 becomes 0.48.
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::HighlightedText}) {
            QColor faded = option->palette.color(role);
            faded.setAlphaF(0.6f * faded.alphaF());
            option->palette.setColor(role, faded);
        }
    }
};

// What a tab shows when it has nothing to list.
QLabel* emptyNote(const QString& name, const QString& text, QWidget* parent)
{
    QLabel* note = desktop::namedLabel(name, text, {QStringLiteral("muted")}, parent);
    note->setContentsMargins(4, 8, 4, 8);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return note;
}

// A tab's list scrolls: in a short window it takes no more height than two lines of messages, so the rest of the
// run view keeps its room.
void scrollsWhenShort(QAbstractScrollArea* area)
{
    // The 4 is the padding of a message row in MessageDelegate: a font 15 pixels high gives 2 * 19
    // = 38.
    area->setMinimumHeight(2 * (QFontMetrics(RunViewLook::monospaceFont()).height() + 4));
}

// Whether the tab holds a list or the note is decided here once, when the detail is built.
QWidget* messagesTab(const ResultDatabaseViewModel& database, QWidget* parent)
{
    if (!database.hasMessages())
        return emptyNote(QStringLiteral("NoMessages"), QStringLiteral("No messages."), parent);
    auto* list = new MessageList(database, parent);
    list->setObjectName(QStringLiteral("Messages"));
    scrollsWhenShort(list);
    return list;
}

// Stacks the grids under their titles in one scroll area. Every grid has its full size, so one
// vertical bar runs through all the sets, and pin below keeps the header in sight of whichever
// grid is being scrolled through.
QWidget* resultsTab(const ResultDatabaseViewModel& database, QWidget* parent)
{
    if (!database.hasResultSets())
        return emptyNote(QStringLiteral("NoResultSets"), QStringLiteral("The script returned no rows here."), parent);
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("ResultSets"));
    scroll->setFrameShape(QFrame::NoFrame);
    scrollsWhenShort(scroll);
    scroll->setWidgetResizable(true);
    auto* sets = new QWidget(scroll);
    auto* layout = new QVBoxLayout(sets);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    QList<ResultGrid*> grids;
    for (const ResultSetViewModel* set : database.resultSets()) {
        layout->addWidget(desktop::namedLabel(QStringLiteral("ResultTitle"), set->title(), {QStringLiteral("muted")},
                                              sets, smallPixelSize));
        grids.append(new ResultGrid(*set, sets));
        // Aligned left, a grid keeps the width of its columns and does not stand in the middle of
        // a wider area.
        layout->addWidget(grids.last(), 0, Qt::AlignLeft);
        // Adds to the layout's own spacing of 4, which makes 14 pixels between a grid and the next
        // title.
        layout->addSpacing(14 - 4);
    }
    layout->addStretch();
    scroll->setWidget(sets);
    // A grid's header row stays at the top of the area while its rows scroll under it.
    QScrollBar* bar = scroll->verticalScrollBar();
    // The bar's value is the content's position at the top of the area, so the difference is how
    // far the grid's top has gone out of sight. At a value of 300, a grid at 250 gets 50, and one
    // at 500 gets -200, which setHeaderOffset turns into 0.
    const auto pin = [bar, grids] {
        for (ResultGrid* grid : grids)
            grid->setHeaderOffset(bar->value() - grid->y());
    };
    QObject::connect(bar, &QScrollBar::valueChanged, scroll, pin);
    // A new layout can move the grids without the bar's value changing, so the range is followed
    // too.
    QObject::connect(bar, &QScrollBar::rangeChanged, scroll, pin);
    return scroll;
}

} // namespace

// These names serve twice: tagLook turns them into colours for painted rows, and build hands them
// to the style sheets for the tag made of widgets. A new name has to be known in both places.
QString tagClass(const ResultDatabaseViewModel& database)
{
    if (database.isSucceeded())
        return QStringLiteral("source");
    if (database.isFailed())
        return QStringLiteral("failed");
    if (database.isStopped())
        return QStringLiteral("differs");
    return {};
}

DatabaseList::DatabaseList(QWidget* parent)
    : QListView(parent)
{
    setItemDelegate(new DatabaseRowDelegate(this));
    // Holds because a row's height comes from the font alone. rowsHeight relies on it as well, by
    // multiplying the height of the first row.
    setUniformItemSizes(true);
}

// With no rows there is no first row to measure, so only the frame counts. Five rows of 25 in a
// frame of 1 make 127; ten make 252, which sizeHint limits to 220.
int DatabaseList::rowsHeight(int rows) const
{
    return (rows > 0 ? rows * sizeHintForRow(0) : 0) + 2 * frameWidth();
}

QSize DatabaseList::sizeHint() const
{
    return {QListView::sizeHint().width(), std::min(rowsHeight(model_ ? model_->rowCount() : 0), maximumRowsHeight)};
}

QSize DatabaseList::minimumSizeHint() const
{
    // The hint is the upper bound, so an empty list does not ask for the height of a row it does
    // not have.
    return {QListView::minimumSizeHint().width(), std::min(rowsHeight(1), sizeHint().height())};
}

// Replaces the model and everything hanging on it. databases_ changes before setModel, because the
// delegate looks its rows up there, and the old model is deleted only after the view has let go of
// it.
void DatabaseList::setDatabases(const QList<ResultDatabaseViewModel*>& databases)
{
    ResultDatabasesModel* old = model_;
    databases_ = databases;
    // setModel makes a new selection model but leaves the old one to the caller, so it is
    // remembered here and deleted below. On the first call both old pointers are null.
    QItemSelectionModel* oldSelection = selectionModel();
    model_ = new ResultDatabasesModel(databases, this);
    setModel(model_);
    delete oldSelection;
    delete old;
    // Stops a splitter from giving the list more height than its rows fill, without letting the
    // limit fall below the least height.
    setMaximumHeight(std::max(rowsHeight(int(databases.size())), minimumSizeHint().height()));
    updateGeometry();
    // Connected anew on every call, since the selection model is a new one each time; the earlier
    // connection ended with the earlier selection model.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (!selecting_)
            Q_EMIT picked(databases_.value(current.row()));
    });
}

void DatabaseList::select(ResultDatabaseViewModel* database)
{
    // Before the first setDatabases there is neither a model nor a selection model to work on.
    if (!model_)
        return;
    const qsizetype row = databases_.indexOf(database);
    // currentChanged is emitted during the calls below, and the flag keeps it from going out as
    // picked. Otherwise a selection made by the program would come back as if the user had made
    // it.
    selecting_ = true;
    if (row < 0)
        selectionModel()->clear();
    else
        selectionModel()->setCurrentIndex(model_->index(int(row), 0), QItemSelectionModel::ClearAndSelect);
    selecting_ = false;
    if (row >= 0)
        scrollTo(model_->index(int(row), 0));
}

// A list made short still shows which database the detail is of.
void DatabaseList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

MessageList::MessageList(const ResultDatabaseViewModel& database, QWidget* parent)
    : QListView(parent), database_(database)
{
    // The delegate measures and paints with the list's font, so the font decides the height of the
    // rows.
    setFont(RunViewLook::monospaceFont());
    setModel(new MessagesModel(database, this));
    setItemDelegate(new MessageDelegate(database, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(Adjust); // a narrower list wraps the texts again
    setSelectionMode(ExtendedSelection);
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // over a link.
    setMouseTracking(true);
    setFrameShape(NoFrame);
}

// visualRect already accounts for scrolling, so the result is in the viewport's coordinates, as
// mouse positions are.
QRect MessageList::linkRect(int row) const
{
    const MessageViewModel* message = database_.messages().value(row);
    if (!message)
        return {};
    return layOutMessage(visualRect(model()->index(row, 0)), font(), *message).link;
}

// Gives the row, or -1 when the position is not on a link. A message without a line has an empty
// rectangle, which contains no point.
int MessageList::linkAt(const QPoint& position) const
{
    const QModelIndex index = indexAt(position);
    return index.isValid() && linkRect(index.row()).contains(position) ? index.row() : -1;
}

void MessageList::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    viewport()->setCursor(linkAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MessageList::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class settles the selection first; the command runs after it, for the link under
    // the point where the left button is released.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const int row = linkAt(event->position().toPoint());
    if (row >= 0)
        database_.messages()[row]->goToLineCommand()->execute();
}

void MessageList::keyPressEvent(QKeyEvent* event)
{
    if (!event->matches(QKeySequence::Copy)) {
        QListView::keyPressEvent(event);
        return;
    }
    QStringList lines;
    // Goes through the rows in order, so the copied lines stand as in the list, whatever order
    // they were selected in.
    for (int row = 0; row < database_.messages().size(); ++row) {
        if (!selectionModel()->isRowSelected(row, {}))
            continue;
        const MessageViewModel* message = database_.messages()[row];
        // With a link, the copy reads as the row does: the line text, a space, then the message.
        lines.append(message->hasLine() ? message->lineText() + u' ' + message->text() : message->text());
    }
    // With nothing selected, the clipboard keeps what it had.
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(u'\n'));
}

bool MessageList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (linkAt(help->pos()) >= 0)
            QToolTip::showText(help->globalPos(), QStringLiteral("Show this line in the script"), viewport());
        else
            QToolTip::hideText();
        // Every tooltip event ends here, on a link or not, so the view never shows a tip of its
        // own from the model.
        return true;
    }
    return QListView::viewportEvent(event);
}

ResultGrid::ResultGrid(const ResultSetViewModel& set, QWidget* parent)
    : QTableView(parent)
{
    setObjectName(QStringLiteral("ResultGrid"));
    setModel(new ResultGridModel(set, this));
    setItemDelegate(new CellDelegate(this));
    verticalHeader()->hide();
    QHeaderView* header = horizontalHeader();
    // Set before the height is fixed below, which is measured with this font.
    header->setFont(RunViewLook::asWritten(sized(header->font(), smallPixelSize, QFont::DemiBold)));
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The model's size hints give widths only: the header's height is that of its text and padding.
    header->setFixedHeight(QFontMetrics(header->font()).height() + 2 * 3 + 1);
    // Rounded up, so a column is never narrower than the width worked out for it: 80.2 becomes 81.
    for (int column = 0; column < set.columns().size(); ++column)
        setColumnWidth(column, int(std::ceil(set.columns()[column].width)));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The same sum as for the header: 3 pixels above and below the small text and 1 for the grid
    // line, so a text of 14 makes rows of 21.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(sized(font(), smallPixelSize)).height() + 2 * 3 + 1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);
    setSelectionBehavior(SelectItems);
    // The arrows walk the cells; Tab goes on to the next part of the window, as it does from the other lists.
    setTabKeyNavigation(false);
    // The layout can neither stretch nor squeeze the grid: it is exactly as large as sizeHint
    // says, which is why it needs no scroll bars.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ResultGrid::keyPressEvent(QKeyEvent* event)
{
    if (!event->matches(QKeySequence::Copy)) {
        QTableView::keyPressEvent(event);
        return;
    }
    // A long value shows cut short; the copy is the whole value.
    if (currentIndex().isValid())
        QApplication::clipboard()->setText(currentIndex().data(WholeTextRole).toString());
    // Taken as handled even when no cell is current, so the copy shortcut goes no further.
    event->accept();
}

// The limit leaves the last row visible under the header. Ten rows of 21 are 210 long, so the
// offset ends at 189: 50 stays 50, -200 becomes 0 and 400 becomes 189. A grid without rows gets 0.
void ResultGrid::setHeaderOffset(int offset)
{
    const int lastRow = verticalHeader()->count() > 0 ? rowHeight(verticalHeader()->count() - 1) : 0;
    offset = std::clamp(offset, 0, std::max(0, verticalHeader()->length() - lastRow));
    // Scrolling calls this for every grid in the tab; those whose header stays put are spared the
    // new layout.
    if (offset == headerOffset_)
        return;
    headerOffset_ = offset;
    updateGeometries();
}

// The base class puts the header back above the rows each time, so the shift has to be applied
// after it. With the viewport at 22 and a header of 21, the header lies at 1, and at 51 for an
// offset of 50.
void ResultGrid::updateGeometries()
{
    QTableView::updateGeometries();
    QHeaderView* header = horizontalHeader();
    header->move(header->x(), viewport()->y() - header->height() + headerOffset_);
}

// The full width of the columns and height of the rows, with header and frame. A result without
// rows still shows its header.
QSize ResultGrid::sizeHint() const
{
    const int frame = 2 * frameWidth();
    return {horizontalHeader()->length() + frame,
            horizontalHeader()->height() + verticalHeader()->length() + frame};
}

DatabaseDetailHolder::DatabaseDetailHolder(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void DatabaseDetailHolder::showDatabase(ResultDatabaseViewModel* database)
{
    // Nothing is built again while the same database stays shown, so its scroll positions and
    // selections survive. None after none has nothing to do either.
    if (database == database_ && (detail_ || !database))
        return;
    // The old detail goes first, and with its widgets their connections to the database shown
    // before.
    delete detail_;
    detail_ = nullptr;
    database_ = database;
    if (!database)
        return;
    detail_ = build(*database);
    layout()->addWidget(detail_);
}

QWidget* DatabaseDetailHolder::build(ResultDatabaseViewModel& database)
{
    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("Detail"));
    auto* layout = new QVBoxLayout(detail);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* top = new QVBoxLayout;
    top->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    auto* name = new desktop::ElidedLabel(detail);
    name->setObjectName(QStringLiteral("DetailName"));
    name->setText(database.name());
    name->setToolTip(desktop::plainToolTip(database.name()));
    QuarlendStyles::setClasses(name, {QStringLiteral("heading")});
    nameRow->addWidget(name, 1);
    auto* tag = new QFrame(detail);
    tag->setObjectName(QStringLiteral("DetailTag"));
    tag->setToolTip(desktop::plainToolTip(database.tip()));
    QStringList classes{QStringLiteral("tag")};
    // A database that was not run adds no state class and keeps the plain tag.
    if (const QString state = tagClass(database); !state.isEmpty())
        classes.append(state);
    QuarlendStyles::setClasses(tag, classes);
    auto* tagLayout = new QHBoxLayout(tag);
    tagLayout->setContentsMargins(0, 0, 0, 0);
    tagLayout->addWidget(desktop::namedLabel(QStringLiteral("DetailState"), database.stateText(), {}, tag));
    nameRow->addWidget(tag, 0, Qt::AlignVCenter);
    top->addLayout(nameRow);
    top->addWidget(desktop::wrappedLabel(QStringLiteral("DetailOutcome"), database.outcome(),
                                         {QStringLiteral("muted")}, detail, smallPixelSize));
    layout->addLayout(top);

    auto* tabs = new QTabWidget(detail);
    tabs->setObjectName(QStringLiteral("Tabs"));
    tabs->addTab(messagesTab(database, tabs), database.messagesHeader());
    tabs->addTab(resultsTab(database, tabs), database.resultsHeader());
    // Set up after both tabs exist, since a tab that has not been added cannot be made current.
    desktop::detail::follow(tabs, &database, &ResultDatabaseViewModel::tab, &ResultDatabaseViewModel::tabChanged,
                            [tabs](int tab) { tabs->setCurrentIndex(tab); });
    // Connected last on purpose: adding the first tab makes it current and emits currentChanged,
    // which would overwrite the tab the database remembers with 0.
    connect(tabs, &QTabWidget::currentChanged, &database, &ResultDatabaseViewModel::setTab);
    layout->addWidget(tabs, 1);
    return detail;
}

} // namespace quarlend::app
