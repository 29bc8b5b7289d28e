#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quarlend::desktop {

// The desktop's launcher, xdg-open: a file or folder opens in the program the desktop has for it, a web address
// in the browser, a mail link in the mail program.
class DesktopLauncher {
public:
    DesktopLauncher() = delete;

    // Hands the target to the launcher (a local file as its path, anything else as its encoded address) and waits
    // for its answer; fails with IoError holding what the launcher said when it could not open the target.
    static QCoro::Task<> openAsync(QUrl target);

    // Waits for an opening through the launcher: none when it opened, else what a window shows, "Could not open
    // <what>: <what the launcher said>." Failures other than the launcher's go on.
    static QCoro::Task<std::optional<QString>> whyNotOpened(QCoro::Task<> opening, QString what);

    // How many launches are still watched or not yet let go: a process that ends must first let them go, or it
    // leaves them behind (a test waits for none before it ends).
    static int atWork();
};

} // namespace quarlend::desktop
