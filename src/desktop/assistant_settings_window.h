#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace quarlend::assistant {
class AssistantService;
}

namespace quarlend::desktop {

// The assistant's set-up dialog: provider, key, model and endpoint.
class AssistantSettingsWindow {
public:
    // Shows the dialog modally over owner, over a new view model of the service, until it closes.
    static QCoro::Task<> showAsync(assistant::AssistantService& service, QWidget* owner);
};

} // namespace quarlend::desktop
