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

// Starts a blocking call on the global thread pool that nobody waits for: the background counterpart of
// startDetached, and the only way the tool does so. When the call ends in a failure other than a cancellation,
// the failure goes to the background-failure hook, on the pool's thread, and goes no further. Any thread.
void startInBackground(std::function<void()> work);

// Where the failures of startInBackground's calls go, for the whole process. Crash handling installs its own at
// start-up, before any such call starts: the hook is read on the pool's threads without a lock. An empty
// function restores the default, which prints the failure's message to stderr.
void setBackgroundFailureHook(std::function<void(std::exception_ptr)> hook);

} // namespace quarlend::platform
