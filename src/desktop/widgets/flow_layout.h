#pragma once

#include <QLayout>
#include <QList>

namespace quarlend::desktop {

// Lays its items out left to right, each at the size it asks for, and starts a new row where the next one would
// not fit, as a line of words wraps: no item is ever squeezed. A row is as tall as its tallest item; the others
// are centred in it. The layout is as narrow as its widest item and as tall as its rows at the width it gets.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    // Places the items in the rectangle, or only measures them; returns the height they take.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int horizontal_;
    int vertical_;
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};

} // namespace quarlend::desktop
