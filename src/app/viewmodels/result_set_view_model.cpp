/*
 * Turns one kept result set into a titled grid with fixed column widths. The constructor measures
 * the values once; afterwards cellText() is the one reader of a value, and the single cells, the
 * whole rows and the cut texts are all built on it. The cuts of long values are kept in two hashes
 * that const methods fill, so even reading calls change state and must not run at the same time on
 * several threads.
 */
#include "app/viewmodels/result_set_view_model.h"

#include "desktop/widgets/plain_text.h"
#include "vellamont/count_text.h"
#include "vellamont/run_report.h"

#include <algorithm>

namespace quarlend::app {

namespace {

constexpr double narrowest = 60;
constexpr double widest = 280;

constexpr QStringView nullText = u"NULL";

QString titleOf(const vellamont::RunResultSet& set, int position)
{
    QString title = QStringLiteral("Result ") + QString::number(position + 1) + QStringLiteral(": ")
        + vellamont::RunReport::count(set.totalRows, QStringLiteral("row"), QStringLiteral("rows"));
    if (set.capped())
        title += QStringLiteral(", the first ") + vellamont::cultureCount(set.rows.size()) + QStringLiteral(" shown");
    return title;
}

double widthOf(qsizetype longest)
{
    // 10 units give 91; 5 give 53.5, raised to 60; 36 give 286, held at 280.
    return std::clamp(double(longest) * 7.5 + 16, narrowest, widest);
}

} // namespace

ResultSetViewModel::ResultSetViewModel(const vellamont::RunResultSet& set, int position, QObject* parent)
    : ViewModelBase(parent), title_(titleOf(set, position)), rows_(set.rows)
{
    // One pass over the values, which may be millions: each column's longest text.
    QList<qsizetype> longest;
    // Starting from the header's length keeps the name in the measure, and gives a column without
    // rows a width.
    for (const QString& name : set.columns)
        longest.append(name.size());
    for (const vellamont::RunRow& row : rows_) {
        // The bound covers rows of either kind: missing values widen nothing, and values past the
        // last column have no entry to widen. A NULL counts as the four units it is shown with.
        for (qsizetype c = 0; c < std::min(row.size(), longest.size()); ++c)
            longest[c] = std::max(longest[c], row.isNull(c) ? nullText.size() : row.text(c).size());
    }
    for (qsizetype c = 0; c < set.columns.size(); ++c)
        columns_.append({set.columns[c], widthOf(longest[c])});
}

ResultSetViewModel::~ResultSetViewModel() = default;

CellViewModel ResultSetViewModel::cell(qsizetype row, qsizetype column) const
{
    const CellText cell = cellText(row, column);
    // Copies the text, so the returned cell does not depend on this view model's lifetime.
    return {cell.text.toString(), cell.isNull, cell.width};
}

ResultSetViewModel::CellText ResultSetViewModel::cellText(qsizetype row, qsizetype column) const
{
    const vellamont::RunRow& values = rows_[row];
    // A value past the last column has no measured width and takes the narrowest one.
    const double width = column < columns_.size() ? columns_[column].width : narrowest;
    if (values.isNull(column))
        return {nullText, true, width};
    return {values.text(column), false, width};
}

QString ResultSetViewModel::shownText(qsizetype row, qsizetype column) const
{
    return cut(shownCuts_, row, column, &desktop::shownText);
}

QString ResultSetViewModel::toolTip(qsizetype row, qsizetype column) const
{
    return cut(toolTipCuts_, row, column, &desktop::plainToolTip);
}

QString ResultSetViewModel::cut(QHash<CellKey, QString>& cuts, qsizetype row, qsizetype column,
                                QString (*cutOf)(QStringView)) const
{
    const QStringView text = cellText(row, column).text;
    // A short value is passed on without touching the hash, which therefore grows only with the
    // long values asked for.
    if (text.size() <= desktop::shownTextLimit)
        return cutOf(text);
    auto kept = cuts.constFind({row, column});
    if (kept == cuts.cend())
        kept = cuts.insert({row, column}, cutOf(text));
    // Returned by value, so a later insert that rehashes cannot affect a text already handed out.
    return *kept;
}

RowViewModel ResultSetViewModel::row(qsizetype row) const
{
    RowViewModel made;
    made.cells.reserve(cellCount(row));
    for (qsizetype c = 0; c < cellCount(row); ++c)
        made.cells.append(cell(row, c));
    return made;
}

QList<RowViewModel> ResultSetViewModel::rows() const
{
    // Copies the text of every cell, which for a large result costs far more than reading single
    // cells through cellText().
    QList<RowViewModel> made;
    made.reserve(rowCount());
    for (qsizetype r = 0; r < rowCount(); ++r)
        made.append(row(r));
    return made;
}

double ResultSetViewModel::width(const QStringList& texts)
{
    // An empty list leaves 0, which gives the narrowest width.
    qsizetype longest = 0;
    for (const QString& text : texts)
        longest = std::max(longest, text.size());
    return widthOf(longest);
}

} // namespace quarlend::app
