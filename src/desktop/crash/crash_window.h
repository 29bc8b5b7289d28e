#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

class QLabel;
class QPlainTextEdit;

namespace quarlend::desktop {

// The crash window: what happened, the report to copy, and ways to reach support and the logs. Made for one
// showing, modal over its owner.
//
// Named parts: HeadingText, NoteText, DetailsBox, CopyButton, EmailButton, OpenLogsButton, StatusText and
// CloseButton. Close is the default button; Escape closes the window too.
class CrashWindow : public QDialog {
    Q_OBJECT
public:
    // lastTime: the report is from an earlier run that ended with it; otherwise the failure happened just now
    // and the tool keeps going.
    CrashWindow(const QString& applicationName, const QString& report, bool lastTime, QWidget* parent = nullptr);

    // The application name, the three-part version (empty when the program has none) and "crash".
    const QString& mailSubject() const { return mailSubject_; }

    // Puts the details on the clipboard as plain text and says "Copied.".
    void onCopy();
    // Opens a mail to support with the mail subject in the desktop's mail program.
    void onEmail();
    // Opens the logs folder in the desktop's file manager.
    void onOpenLogs();
    void onClose();

private:
    // Waits for the desktop to open what a button asked for; when it could not, the status text says why.
    QCoro::Task<> sayWhyNotOpened(QCoro::Task<> opening, QString what);
    // Shows the text under the buttons until the window closes or says something else.
    void say(const QString& status);

    QPlainTextEdit* detailsBox_;
    QLabel* statusText_;
    QString mailSubject_;
};

} // namespace quarlend::desktop
