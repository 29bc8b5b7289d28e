#pragma once
// The crash windows on screen, as the crash tests in this program and in its child processes look for them.

#include "desktop/crash/crash_window.h"

#include <QApplication>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

namespace quarlend::desktop::testing {

// Every crash window that is shown, in the application's order of top-level widgets.
inline QList<CrashWindow*> crashWindows()
{
    QList<CrashWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<CrashWindow*>(widget); window && window->isVisible())
            windows << window;
    }
    return windows;
}

// The report a crash window shows in its details box.
inline QString detailsOf(const CrashWindow* window)
{
    return window->findChild<QPlainTextEdit*>(QStringLiteral("DetailsBox"))->toPlainText();
}

} // namespace quarlend::desktop::testing
