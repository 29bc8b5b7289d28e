#pragma once

#include "desktop/widgets/plain_text.h"

#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QList>
#include <QScopedValueRollback>

#include <functional>
#include <utility>

namespace quarlend::app {

// The rows of a pane as a list a view shows (the name as display text, the description as a role of its own)
// with the selection model the view uses, so that the view model's selected row and the view's selection
// stay in step. Each side's change reaches the other side once: a selection the view model sets is not reported
// back to it, and rows being replaced report nothing. Owns its rows. UI thread only.
template <typename Item>
class ItemRows : public QAbstractListModel {
public:
    static constexpr int DescriptionRole = Qt::UserRole + 1;

    explicit ItemRows(QObject* parent = nullptr)
        : QAbstractListModel(parent), selection_(new QItemSelectionModel(this, this))
    {
        QObject::connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] {
            if (!syncing_ && picked_)
                picked_(selectedInView());
        });
    }

    const QList<Item*>& items() const { return items_; }
    int count() const { return int(items_.size()); }
    Item* at(int row) const { return items_.value(row); }
    QItemSelectionModel* selection() const { return selection_; }

    // Called with the row the user selected in a view, or none when the view's selection was cleared.
    void onPicked(std::function<void(Item*)> picked) { picked_ = std::move(picked); }

    // Replaces every row; the old rows are deleted and their selection goes with them, unreported.
    void reset(QList<Item*> items)
    {
        const QScopedValueRollback<bool> quiet(syncing_, true);
        beginResetModel();
        const QList<Item*> old = std::exchange(items_, std::move(items));
        for (Item* item : items_)
            adopt(item);
        endResetModel();
        selection_->clear();
        qDeleteAll(old);
    }

    // The view selects the item's row (nothing for none or a row not here).
    void select(Item* item)
    {
        const QScopedValueRollback<bool> quiet(syncing_, true);
        const qsizetype row = item ? items_.indexOf(item) : -1;
        if (row < 0)
            selection_->clear();
        else
            selection_->setCurrentIndex(index(int(row)), QItemSelectionModel::ClearAndSelect);
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const Item* item = index.isValid() ? at(index.row()) : nullptr;
        if (!item)
            return {};
        if (role == Qt::DisplayRole)
            return item->name();
        if (role == DescriptionRole)
            return item->description();
        if (role == Qt::ToolTipRole)
            return desktop::plainToolTip(item->description());
        return {};
    }

private:
    Item* selectedInView() const
    {
        const QModelIndexList rows = selection_->selectedRows();
        return rows.isEmpty() ? nullptr : at(rows.first().row());
    }

    void adopt(Item* item)
    {
        item->setParent(this);
        if constexpr (requires { &Item::listChanged; }) {
            QObject::connect(item, &Item::listChanged, this, [this, item] {
                const qsizetype row = items_.indexOf(item);
                if (row >= 0)
                    Q_EMIT dataChanged(index(int(row)), index(int(row)));
            });
        }
    }

    QList<Item*> items_;
    QItemSelectionModel* selection_;
    std::function<void(Item*)> picked_;
    bool syncing_ = false;
};

} // namespace quarlend::app
