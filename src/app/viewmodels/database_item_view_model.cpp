/*
 * Holds one SQL target for display and leaves the wording of its description to
 * VellamontServices::describe, so the text is composed in one place.
 */
#include "app/viewmodels/database_item_view_model.h"

#include "app/services/vellamont_services.h"

namespace quarlend::app {

DatabaseItemViewModel::DatabaseItemViewModel(sql::SqlTarget target, QObject* parent)
    : ViewModelBase(parent), target_(std::move(target))
{
}

DatabaseItemViewModel::~DatabaseItemViewModel() = default;

QString DatabaseItemViewModel::description() const
{
    return VellamontServices::describe(target_);
}

} // namespace quarlend::app
