#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace quarlend::platform {

// Starts a task that nobody awaits: the only way the tool does so, because a failure inside such a task would
// otherwise vanish. The task runs on; when it ends in a failure other than a cancellation, the failure goes to
// the unobserved-failure hook. Call it on the UI thread.
void startDetached(QCoro::Task<> task);

// Where the failures of detached tasks go, for the whole process: crash handling installs its own at start-up,
// before any task runs. An empty function restores the default, which prints the failure's message to stderr.
// Set and called on the UI thread only.
void setUnobservedFailureHook(std::function<void(std::exception_ptr)> hook);

} // namespace quarlend::platform
