/*
 * Ties buttons and actions to commands: a shared template copies whether the command can run into
 * the control's enabled state, and each overload connects its own signal to execute.
 */
#include "desktop/widgets/binding.h"

namespace quarlend::desktop {
namespace {

template <typename Control>
void followCanExecute(Control* control, platform::Command* command)
{
    auto update = [control, command] { control->setEnabled(command->canExecute()); };
    // The signal reports changes only; without this first call a control whose command cannot run
    // yet would stay enabled.
    update();
    QObject::connect(command, &platform::Command::canExecuteChanged, control, update);
}

} // namespace

void bindCommand(QAbstractButton* button, platform::Command* command)
{
    followCanExecute(button, command);
    QObject::connect(button, &QAbstractButton::clicked, command, &platform::Command::execute);
}

void bindCommand(QAction* action, platform::Command* command)
{
    followCanExecute(action, command);
    QObject::connect(action, &QAction::triggered, command, &platform::Command::execute);
}

} // namespace quarlend::desktop
