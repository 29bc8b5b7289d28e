#include "desktop/dialogs/dialog_service.h"

#include "desktop/dialogs/confirm_window.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>

namespace quarlend::desktop {

DialogService::DialogService(std::function<QWidget*()> owner)
    : owner_(std::move(owner))
{
}

QCoro::Task<bool> DialogService::confirmAsync(QString question, QString detail)
{
    QWidget* owner = owner_ ? owner_() : nullptr;
    if (!owner)
        co_return false;
    QPointer<ConfirmWindow> window = new ConfirmWindow(owner);
    window->setQuestion(question);
    window->setDetail(detail);
    window->open();
    // The answer arrives through a queued signal of the window, which must still exist then: it is deleted
    // only afterwards, here, rather than when it closes.
    const int result = co_await qCoro(window.data(), &QDialog::finished);
    delete window.data();
    co_return result == QDialog::Accepted;
}

} // namespace quarlend::desktop
