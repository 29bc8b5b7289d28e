/*
 * Three table models that put the databases of a run, the messages of one database and the cells
 * of one result set before Qt's views. Each keeps pointers or a reference to view models and asks
 * them again on each data() call, storing no texts itself. The view models must therefore outlive
 * the models. None of the code here announces added or removed rows, so the content has to stand
 * before a model is made.
 */
#include "app/viewmodels/result_table_models.h"

#include "desktop/widgets/plain_text.h"

#include <QSize>

#include <cmath>

namespace quarlend::app {

namespace {

// The height Qt's header would pick is kept; only the width comes from the view model.
QSize widthHint(double width)
{
    // Rounded up so that a fraction of a pixel is not lost: 11 units need 98.5, which becomes 99.
    return QSize(int(std::ceil(width)), -1);
}

} // namespace

// Takes over the list but not the view models in it, which get no new parent here.
ResultDatabasesModel::ResultDatabasesModel(QList<ResultDatabaseViewModel*> databases, QObject* parent)
    : QAbstractTableModel(parent), databases_(std::move(databases))
{
}

ResultDatabasesModel::~ResultDatabasesModel() = default;

int ResultDatabasesModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children; the other counts in these
    // models follow the same rule.
    return parent.isValid() ? 0 : int(databases_.size());
}

int ResultDatabasesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultDatabasesModel::data(const QModelIndex& index, int role) const
{
    // Turns away invalid indexes, those of another model and those outside the current counts, so
    // the row can be used on the list directly.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const ResultDatabaseViewModel& database = *databases_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn: return database.name();
        case ServerColumn: return database.server();
        case StateColumn: return database.stateText();
        }
        return {};
    // The tip and the error mark ignore the column, so they hold for the whole row.
    case Qt::ToolTipRole: return desktop::plainToolTip(database.tip());
    case IsErrorRole: return database.isFailed();
    }
    return {};
}

QVariant ResultDatabasesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers get nothing, where Qt's base class would number the rows.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn: return QStringLiteral("Database");
    case ServerColumn: return QStringLiteral("Server");
    case StateColumn: return QStringLiteral("State");
    }
    return {};
}

MessagesModel::MessagesModel(const ResultDatabaseViewModel& database, QObject* parent)
    : QAbstractTableModel(parent), database_(database)
{
}

MessagesModel::~MessagesModel() = default;

int MessagesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(database_.messages().size());
}

int MessagesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessagesModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // The list is in the run's order, so the model's row is the message's position in the run.
    const MessageViewModel& message = *database_.messages()[index.row()];
    switch (role) {
    // Every column but the line column shows the message text.
    case Qt::DisplayRole: return index.column() == LineColumn ? message.lineText() : message.text();
    case IsErrorRole: return message.isError();
    }
    return {};
}

QVariant MessagesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case LineColumn: return QStringLiteral("Line");
    case TextColumn: return QStringLiteral("Message");
    }
    return {};
}

ResultGridModel::ResultGridModel(const ResultSetViewModel& set, QObject* parent)
    : QAbstractTableModel(parent), set_(set)
{
}

ResultGridModel::~ResultGridModel() = default;

int ResultGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(set_.rowCount());
}

int ResultGridModel::columnCount(const QModelIndex& parent) const
{
    // Counts the columns, not the values of a row: with 3 columns, a row of 5 values shows its
    // first 3, as data() refuses indexes beyond them.
    return parent.isValid() ? 0 : int(set_.columns().size());
}

QVariant ResultGridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // A short row leaves its last columns empty.
    if (index.column() >= set_.cellCount(index.row()))
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    // Read only after the check for short rows, because the value is fetched by its column index.
    // The text is a view, so roles that need only the NULL mark or the width copy nothing.
    const ResultSetViewModel::CellText cell = set_.cellText(index.row(), index.column());
    switch (role) {
    // The shown text and the tooltip come from the view model's kept cuts, so repeated painting of
    // a long value does not cut it again.
    case Qt::DisplayRole: return set_.shownText(index.row(), index.column());
    case Qt::ToolTipRole: return set_.toolTip(index.row(), index.column());
    // Copies the full value, however long, for callers that need it uncut.
    case WholeTextRole: return cell.text.toString();
    case IsNullRole: return cell.isNull;
    case Qt::SizeHintRole: return widthHint(cell.width);
    }
    return {};
}

QVariant ResultGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A section arrives as a bare number without an index to check, so its range is tested here
    // before the column is looked up.
    if (orientation != Qt::Horizontal || section < 0 || section >= set_.columns().size())
        return {};
    const ColumnViewModel& column = set_.columns()[section];
    switch (role) {
    case Qt::DisplayRole: return column.name;
    case Qt::ToolTipRole: return desktop::plainToolTip(column.name);
    // The same width that cellText() gives for this column's cells, which keeps header and cells
    // aligned.
    case Qt::SizeHintRole: return widthHint(column.width);
    }
    return {};
}

} // namespace quarlend::app
