#pragma once

#include <QApplication>

namespace quarlend::desktop {

// The tool's application object. A failure that escapes an event handler or slot on the UI thread goes to crash
// handling (CrashHandler::onScreenError) once it is attached, instead of unwinding through Qt's event loop.
class QuarlendApplication : public QApplication {
    Q_OBJECT
public:
    QuarlendApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace quarlend::desktop
