/*
 * Shows a saved list as a row, working out the database count from the held list on each call, so
 * setList needs to update nothing else.
 */
#include "app/viewmodels/list_item_view_model.h"

#include "vellamont/run_report.h"

namespace quarlend::app {

ListItemViewModel::ListItemViewModel(SavedList list, QObject* parent) : ViewModelBase(parent), list_(std::move(list))
{
}

ListItemViewModel::~ListItemViewModel() = default;

QString ListItemViewModel::description() const
{
    return vellamont::RunReport::count(list_.databases().size(), QStringLiteral("database"),
                                       QStringLiteral("databases"));
}

} // namespace quarlend::app
