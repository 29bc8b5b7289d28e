#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace quarlend::desktop {

// Asks the user a yes-or-no question in a modal window.
class IDialogService {
public:
    virtual ~IDialogService() = default;

    // True only when the user answers Yes; false for No, Escape, Enter or closing the window, and false at once,
    // showing nothing, when there is no window to own the question.
    virtual QCoro::Task<bool> confirmAsync(QString question, QString detail) = 0;
};

class DialogService : public IDialogService {
public:
    // `owner` returns the window that is to own the question, or nullptr when none can.
    explicit DialogService(std::function<QWidget*()> owner);

    QCoro::Task<bool> confirmAsync(QString question, QString detail) override;

private:
    std::function<QWidget*()> owner_;
};

} // namespace quarlend::desktop
