#pragma once

#include "assistant/assistant_message.h"
#include "assistant/assistant_reply.h"
#include "assistant/assistant_settings.h"
#include "platform/cancel.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace quarlend::assistant {

// Receives each new piece of answer text as it arrives; the provider reads on once the returned task is done.
using AssistantTextCallback = std::function<QCoro::Task<void>(QString piece)>;

// What every AI provider implements. Arguments are taken by value: the coroutines outlive their callers'
// temporaries.
class IAssistantProvider {
public:
    virtual ~IAssistantProvider() = default;

    // One answer, streamed. settings are checked; messages end with the context block; actions is empty when
    // none are offered; onText may be empty.
    virtual QCoro::Task<AssistantReply> askAsync(AssistantSettings settings, QString key, QString system,
                                                 QList<AssistantMessage> messages, QList<AssistantAction> actions,
                                                 AssistantTextCallback onText, platform::CancelToken cancellation) = 0;

    // The models the key may use, newest first.
    virtual QCoro::Task<QList<AssistantModel>> listModelsAsync(AssistantSettings settings, QString key,
                                                               platform::CancelToken cancellation) = 0;
};

} // namespace quarlend::assistant
