/*
 * Compares and prints the small records behind the result grid and script view, the text being put
 * together by RecordText.
 */
#include "app/viewmodels/result_records.h"

#include "platform/record_text.h"

namespace quarlend::app {

QString ColumnViewModel::toString() const
{
    return platform::RecordText("ColumnViewModel").field("Name", name).field("Width", width).toString();
}

QString CellViewModel::toString() const
{
    return platform::RecordText("CellViewModel")
        .field("Text", text)
        .field("IsNull", isNull)
        .field("Width", width)
        .toString();
}

bool RowViewModel::operator==(const RowViewModel& other) const
{
    // Two rows built apart from equal cells are unequal; a copied row stays equal until the cell
    // list of either is changed and detaches.
    return cells.isSharedWith(other.cells);
}

QString RowViewModel::toString() const
{
    // Only the element type's name is passed, so the text does not depend on the row's cells.
    return platform::RecordText("RowViewModel")
        .list("Cells", "QuarlendSqlVellamont.ViewModels.CellViewModel")
        .toString();
}

QString ScriptLineViewModel::toString() const
{
    return platform::RecordText("ScriptLineViewModel")
        .field("Number", number)
        .field("Line", line)
        .field("IsError", isError)
        .toString();
}

} // namespace quarlend::app
