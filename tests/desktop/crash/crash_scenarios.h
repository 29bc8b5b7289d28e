#pragma once
// The child side of the crash tests: what one run of the test program does when the parent asks it for a
// scenario. Each scenario attaches crash handling as the tool does and then fails in its own way.

#include <QString>

namespace quarlend::desktop::testing {

// The environment variable that names the scenario; the program runs its tests when it is not set.
constexpr const char* scenarioVariable = "QUARLEND_CRASH_SCENARIO";
// "late": the scenario "next-start" shows its main window only after start-up has finished.
constexpr const char* mainWindowVariable = "QUARLEND_CRASH_MAIN_WINDOW";

// What a failure says; the password is for the scrubber to mask.
constexpr const char* failureMessage = "Export failed: password=hunter2";

// Runs the scenario inside the application object already made; returns the exit code of a child that was not
// meant to end in a crash. What the child saw goes to standard output as "name=value" lines.
int runScenario(const QString& name);

} // namespace quarlend::desktop::testing
