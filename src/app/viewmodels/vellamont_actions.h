#pragma once

#include "desktop/assistant_view_model.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quarlend::vellamont {
struct RunResult;
}

namespace quarlend::app {

class RunViewModel;

// The run view model on show, or none.
using CurrentRun = std::function<RunViewModel*()>;

// The six actions through which the assistant works the tool, and the texts of its context block.
class VellamontActions {
public:
    // Offered in this order, each with its name, description and parameter schema as they go on the wire.
    static const QList<assistant::AssistantAction>& actions();

    // The tool's actions over whichever run view model is on show at each call.
    static desktop::AssistantActions create(CurrentRun current);

    // The reply to one action call.
    static QCoro::Task<QString> runAsync(CurrentRun current, assistant::AssistantCall call);

    // The texts of the context block.
    static QString databasesText(const RunViewModel& run);
    static QString scriptLine(const RunViewModel& run);
    static std::optional<QString> scriptText(const RunViewModel& run);
    static std::optional<QString> resultLines(const RunViewModel& run);
};

} // namespace quarlend::app
