#include "app/viewmodels/result_set_view_model.h"

#include "vellamont/count_text.h"
#include "vellamont/run_report.h"

#include <algorithm>

namespace quarlend::app {

namespace {

constexpr double narrowest = 60;
constexpr double widest = 280;

QString nullText()
{
    return QStringLiteral("NULL");
}

QString titleOf(const vellamont::RunResultSet& set, int position)
{
    QString title = QStringLiteral("Result ") + QString::number(position + 1) + QStringLiteral(": ")
        + vellamont::RunReport::count(set.totalRows, QStringLiteral("row"), QStringLiteral("rows"));
    if (set.capped())
        title += QStringLiteral(", the first ") + vellamont::cultureCount(set.rows.size()) + QStringLiteral(" shown");
    return title;
}

QList<double> columnWidths(const vellamont::RunResultSet& set)
{
    QList<double> widths;
    for (qsizetype c = 0; c < set.columns.size(); ++c) {
        QStringList texts;
        for (const vellamont::RunRow& row : set.rows)
            texts.append(c < row.size() ? row[c].value_or(nullText()) : QString());
        texts.append(set.columns[c]);
        widths.append(ResultSetViewModel::width(texts));
    }
    return widths;
}

RowViewModel rowOf(const vellamont::RunRow& values, const QList<double>& widths)
{
    RowViewModel row;
    for (qsizetype c = 0; c < values.size(); ++c) {
        const double width = c < widths.size() ? widths[c] : narrowest;
        row.cells.append({values[c].value_or(nullText()), !values[c].has_value(), width});
    }
    return row;
}

} // namespace

ResultSetViewModel::ResultSetViewModel(const vellamont::RunResultSet& set, int position, QObject* parent)
    : ViewModelBase(parent), title_(titleOf(set, position))
{
    const QList<double> widths = columnWidths(set);
    for (qsizetype c = 0; c < set.columns.size(); ++c)
        columns_.append({set.columns[c], widths[c]});
    for (const vellamont::RunRow& values : set.rows)
        rows_.append(rowOf(values, widths));
}

ResultSetViewModel::~ResultSetViewModel() = default;

double ResultSetViewModel::width(const QStringList& texts)
{
    qsizetype longest = 0;
    for (const QString& text : texts)
        longest = std::max(longest, text.size());
    return std::clamp(double(longest) * 7.5 + 16, narrowest, widest);
}

} // namespace quarlend::app
