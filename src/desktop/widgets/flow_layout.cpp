/*
 * Wraps layout items into rows. Both measuring (heightForWidth) and placing (setGeometry) go
 * through arrange(), so the reported height and the placed rows follow the same breaks at a given
 * width. The last measured height is cached with its width until invalidate() drops it, which is
 * why adding or taking an item calls invalidate().
 */
#include "desktop/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace quarlend::desktop {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // Items still in the list belong to the layout. One handed out by takeAt has left the list and
    // is the caller's to delete.
    qDeleteAll(items_);
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    if (width != cachedWidth_) {
        cachedWidth_ = width;
        cachedHeight_ = arrange(QRect(0, 0, width, 0), false);
    }
    return cachedHeight_;
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // The preferred size is one unbroken row: widths 50 and 30 with a spacing of 8 give 88.
        width += (width > 0 ? horizontal_ : 0) + size.width();
        height = std::max(height, size.height());
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const
{
    QSize widest;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty())
            widest = widest.expandedTo(item->sizeHint());
    }
    const QMargins margins = contentsMargins();
    return widest + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

void FlowLayout::invalidate()
{
    // No real width equals -1, so the next heightForWidth measures again.
    cachedWidth_ = -1;
    QLayout::invalidate();
}

int FlowLayout::arrange(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> row;
    int top = area.top();
    int rowWidth = 0;
    int rowHeight = 0;
    // A row is placed only once it is complete, because centring needs the height of its tallest
    // item: an item 20 high in a row of 30 starts 5 below the row's top.
    const auto endRow = [&] {
        if (place) {
            int left = area.left();
            for (QLayoutItem* item : row) {
                const QSize size = item->sizeHint();
                item->setGeometry(QRect(QPoint(left, top + (rowHeight - size.height()) / 2), size));
                left += size.width() + horizontal_;
            }
        }
        top += rowHeight + vertical_;
        row.clear();
        rowWidth = 0;
        rowHeight = 0;
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // The first item of a row is taken whatever its width, so one wider than the area gets a
        // row to itself. With an area of 100 and a spacing of 10, widths 60 and 30 still share a
        // row, as exactly 100 fits.
        if (!row.isEmpty() && rowWidth + horizontal_ + size.width() > area.width())
            endRow();
        rowWidth += (row.isEmpty() ? 0 : horizontal_) + size.width();
        rowHeight = std::max(rowHeight, size.height());
        row.append(item);
    }
    const bool any = !row.isEmpty() || top > area.top();
    if (!row.isEmpty())
        endRow();
    const QMargins margins = contentsMargins();
    // endRow adds a spacing below the last row as well, so one is taken off: rows of 20 and 30
    // with a spacing of 5 move top by 60 and give 55 plus the margins. Without a row there is no
    // spacing to remove.
    return any ? top - vertical_ - area.top() + margins.top() + margins.bottom() : margins.top() + margins.bottom();
}

} // namespace quarlend::desktop
