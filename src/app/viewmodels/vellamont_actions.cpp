#include "app/viewmodels/vellamont_actions.h"

#include "app/viewmodels/run_view_model.h"

namespace quarlend::app {

const QList<assistant::AssistantAction>& VellamontActions::actions()
{
    static const QList<assistant::AssistantAction> none;
    return none;
}

desktop::AssistantActions VellamontActions::create(CurrentRun current)
{
    return {actions(), [current](assistant::AssistantCall call, platform::CancelToken) {
                return runAsync(current, std::move(call));
            }};
}

QCoro::Task<QString> VellamontActions::runAsync(CurrentRun, assistant::AssistantCall call)
{
    co_return QStringLiteral("There is no action called ") + call.name + u'.';
}

QString VellamontActions::databasesText(const RunViewModel&)
{
    return {};
}

QString VellamontActions::scriptLine(const RunViewModel&)
{
    return {};
}

std::optional<QString> VellamontActions::scriptText(const RunViewModel&)
{
    return std::nullopt;
}

std::optional<QString> VellamontActions::resultLines(const RunViewModel&)
{
    return std::nullopt;
}

} // namespace quarlend::app
