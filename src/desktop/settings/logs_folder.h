#pragma once

#include <qcoro/qcorotask.h>

class QWidget;

namespace quarlend::desktop {

// The folder of the diagnostics logs and crash reports, opened in the desktop's file manager.
class LogsFolder {
public:
    LogsFolder() = delete;

    // Creates the logs folder when it is missing and asks the desktop's launcher to open it; fails with IoError
    // holding what the launcher said when the desktop could not. Nothing happens without a window to open it
    // from. A folder that cannot be created is still handed on: the file manager says why.
    static QCoro::Task<> openAsync(QWidget* window);
};

} // namespace quarlend::desktop
