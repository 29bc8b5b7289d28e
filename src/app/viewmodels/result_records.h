#pragma once

#include "app/views/sql_tokens.h"

#include <QList>
#include <QString>

namespace quarlend::app {

// One column of a result grid, with the width its header and cells share so the column lines up unmeasured.
struct ColumnViewModel {
    QString name;
    double width = 0;

    bool operator==(const ColumnViewModel&) const = default;
    QString toString() const;
};

// One value of a grid row; a SQL NULL shows "NULL" and is marked, unlike a text that reads NULL.
struct CellViewModel {
    QString text;
    bool isNull = false;
    double width = 0;

    bool operator==(const CellViewModel&) const = default;
    QString toString() const;
};

struct RowViewModel {
    QList<CellViewModel> cells;

    // The cell list compares by identity (the same shared list), not by content.
    bool operator==(const RowViewModel& other) const;
    QString toString() const;
};

// One highlighted line of the script view.
struct ScriptLineViewModel {
    int number = 0; // 1-based
    SqlLine line;
    bool isError = false; // the line carries an error of the last run

    bool operator==(const ScriptLineViewModel&) const = default;
    QString toString() const;
};

} // namespace quarlend::app
