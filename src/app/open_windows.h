#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace quarlend::app {

// Which window is to own a modal dialog: the one shown most recently that is still open and visible, else the
// main window, else none (so, before the main window is set, none). A dialog opened from a dialog is owned by
// that dialog. Follows the top-level windows and dialogs of the whole application while it lives. UI thread.
class OpenWindows : public QObject {
public:
    explicit OpenWindows(QObject* parent = nullptr);
    ~OpenWindows() override;

    void setMainWindow(QWidget* window);
    QWidget* owner() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QPointer<QWidget>> shown_; // oldest first
    QPointer<QWidget> main_;
};

} // namespace quarlend::app
