#pragma once

#include <QDialog>

#include <QCoro/QCoroTask>

class QWidget;

namespace quarlend::assistant {
class AssistantService;
}

namespace quarlend::desktop {

class AssistantSettingsViewModel;

// The assistant's set-up dialog over its view model: provider, key, model and endpoint. Accepted once the view
// model has saved, rejected by Cancel, Escape or the title bar; Test saves and leaves it open. Made for one
// showing.
class AssistantSettingsWindow : public QDialog {
    Q_OBJECT
public:
    // The view model must outlive the window.
    explicit AssistantSettingsWindow(AssistantSettingsViewModel* viewModel, QWidget* parent = nullptr);

    // Shows the dialog modally over owner, over a new view model of the service, until it closes.
    static QCoro::Task<> showAsync(assistant::AssistantService& service, QWidget* owner);

    // The "Cancel" button.
    void onCancel();
};

} // namespace quarlend::desktop
