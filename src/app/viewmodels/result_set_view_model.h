#pragma once

#include "app/viewmodels/result_records.h"
#include "platform/view_model_base.h"
#include "vellamont/run_result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace quarlend::app {

// One kept result set of a database's run, as a titled grid whose columns have their widths worked out once.
class ResultSetViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    // position: 0-based, among the run's result sets.
    ResultSetViewModel(const vellamont::RunResultSet& set, int position, QObject* parent = nullptr);
    ~ResultSetViewModel() override;

    // "Result 2: 5,000 rows, the first 1,000 shown"; no note when every row was kept.
    const QString& title() const { return title_; }
    const QList<ColumnViewModel>& columns() const { return columns_; }
    qsizetype rowCount() const { return rows_.size(); }
    // A row may hold fewer values than there are columns, or more.
    qsizetype cellCount(qsizetype row) const { return rows_[row].size(); }
    // Cells are made when asked for: a large result keeps only its values' text, however many cells it has.
    CellViewModel cell(qsizetype row, qsizetype column) const;
    // The cell without a copy of its text, which stays valid while the view model lives: for a view that shows
    // only the start of a long value.
    struct CellText {
        QStringView text;
        bool isNull = false;
        double width = 0;
    };
    CellText cellText(qsizetype row, qsizetype column) const;
    // What the cell shows and its tooltip: a value too long to show whole is cut when first asked for, and that cut
    // is kept, so that a grid painted or hovered again does not cut it again while one never drawn costs nothing.
    QString shownText(qsizetype row, qsizetype column) const;
    QString toolTip(qsizetype row, qsizetype column) const;
    RowViewModel row(qsizetype row) const;
    QList<RowViewModel> rows() const;

    // The width a column needs for its longest text: 7.5 pixels per UTF-16 unit plus 16, within 60..280.
    static double width(const QStringList& texts);

private:
    using CellKey = std::pair<qsizetype, qsizetype>; // row and column
    // The cut of a long value, kept in cuts; a short value as it is.
    QString cut(QHash<CellKey, QString>& cuts, qsizetype row, qsizetype column,
                QString (*cutOf)(QStringView)) const;

    QString title_;
    QList<ColumnViewModel> columns_;
    // Shared with the run's result, never written: a private copy would cost as much as the rows' list again.
    const QList<vellamont::RunRow> rows_;
    mutable QHash<CellKey, QString> shownCuts_;
    mutable QHash<CellKey, QString> toolTipCuts_;
};

} // namespace quarlend::app
