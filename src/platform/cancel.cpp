#include "platform/cancel.h"

#include "platform/errors.h"

namespace quarlend::platform {

void CancelToken::throwIfCancelled() const
{
    if (isCancellationRequested())
        throw OperationCancelledError();
}

CancelRegistration CancelToken::onCancel(std::function<void()> callback) const
{
    if (!token_.stop_possible())
        return {};
    return CancelRegistration(
        std::make_unique<std::stop_callback<std::function<void()>>>(token_, std::move(callback)));
}

CancelSource CancelSource::linkedTo(const CancelToken& parent)
{
    CancelSource linked;
    std::stop_source target = linked.source_;
    linked.link_ = std::make_shared<CancelRegistration>(parent.onCancel([target]() mutable { target.request_stop(); }));
    return linked;
}

} // namespace quarlend::platform
