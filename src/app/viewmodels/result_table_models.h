#pragma once

#include "app/viewmodels/result_database_view_model.h"

#include <QAbstractTableModel>
#include <QList>

namespace quarlend::app {

// Roles beyond the display text, for delegates that style errors and nulls.
enum ResultRole {
    IsErrorRole = Qt::UserRole + 1, // a message row is an error, a database row failed
    IsNullRole,                     // a grid cell holds SQL NULL
    WholeTextRole,                  // a grid cell's whole text, which its display text may cut short
};

// The databases of a run as rows: name, server and state, with the tip on every cell. The view models are not
// owned and must outlive the model.
class ResultDatabasesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { NameColumn, ServerColumn, StateColumn, ColumnCount };

    explicit ResultDatabasesModel(QList<ResultDatabaseViewModel*> databases, QObject* parent = nullptr);
    ~ResultDatabasesModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<ResultDatabaseViewModel*> databases_;
};

// The messages of one database: the line text and the one-line message. The view model must outlive the model.
class MessagesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { LineColumn, TextColumn, ColumnCount };

    explicit MessagesModel(const ResultDatabaseViewModel& database, QObject* parent = nullptr);
    ~MessagesModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const ResultDatabaseViewModel& database_;
};

// One result set as a grid: a column per result column, headed by its name and as wide as its width, and a row
// per kept row. Values beyond the last column are not shown. The view model must outlive the model.
class ResultGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ResultGridModel(const ResultSetViewModel& set, QObject* parent = nullptr);
    ~ResultGridModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const ResultSetViewModel& set_;
};

} // namespace quarlend::app
