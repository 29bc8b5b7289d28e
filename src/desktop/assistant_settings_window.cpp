/*
 * Returns a task that is already finished, using neither argument.
 */
#include "desktop/assistant_settings_window.h"

namespace quarlend::desktop {

QCoro::Task<> AssistantSettingsWindow::showAsync(assistant::AssistantService&, QWidget*)
{
    co_return;
}

} // namespace quarlend::desktop
