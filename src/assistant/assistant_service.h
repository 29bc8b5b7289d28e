#pragma once

#include "assistant/assistant_message.h"
#include "assistant/assistant_provider.h"
#include "assistant/assistant_reply.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_settings.h"
#include "assistant/assistant_settings_store.h"
#include "platform/cancel.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quarlend::assistant {

// The one door between the assistant's screens and the AI providers: loads the saved settings and key, shapes
// the history, adds the system prompt and the CONTEXT block, and hands the question to the provider. Every text
// it sends passes SecretScrubber::scrub. Holds nothing that changes; the settings file and the key are read at
// the start of each call.
class AssistantService {
public:
    // provider: the one to ask; none (as the application builds it) asks providerFor() of the saved settings.
    AssistantService(AssistantSettingsStore store, AssistantSecrets secrets,
                     std::shared_ptr<IAssistantProvider> provider = nullptr);

    const AssistantSettingsStore& store() const { return store_; }
    AssistantSecrets& secrets() { return secrets_; }

    // The provider's answer. onText gets each piece of answer text and runs, like the answer's return, on the
    // caller's thread, whichever thread the provider calls back on. Fails with AssistantException when the
    // assistant is not set up, the key is not saved, the provider cannot be reached or takes too long, and with
    // the provider's own failures; the caller's cancel passes through as OperationCancelledError.
    // The service must outlive the task.
    QCoro::Task<AssistantReply> askAsync(AssistantRequest request, AssistantTextCallback onText = {},
                                         platform::CancelToken cancellation = {});

    // The models of a provider at an endpoint (none: its default) with a key (blank: the saved one), for the
    // settings dialog before anything is saved. The saved key goes only to the endpoint it was saved with (the
    // saved settings' one, or the default for a provider they do not name); for another endpoint a blank key
    // fails with a text that asks for it, and nothing is sent. Fails as askAsync does.
    QCoro::Task<QList<AssistantModel>> modelsAsync(AssistantProvider provider, std::optional<QString> endpoint,
                                                   std::optional<QString> key,
                                                   platform::CancelToken cancellation = {});

    // Asks the saved set-up to reply with one word.
    QCoro::Task<AssistantReply> testAsync(platform::CancelToken cancellation = {});

    // The saved settings, checked. Throws AssistantException when none are saved or they do not pass.
    AssistantSettings ready() const;

    // The history shaped for sending, ending with a user message that holds the CONTEXT block.
    static QList<AssistantMessage> messages(const AssistantRequest& request);

private:
    std::optional<QString> savedKey(AssistantProvider provider) const;
    // Where the provider's saved key was saved to go.
    QString savedEndpoint(AssistantProvider provider) const;
    std::shared_ptr<IAssistantProvider> providerOf(const AssistantSettings& settings) const;

    AssistantSettingsStore store_;
    AssistantSecrets secrets_;
    std::shared_ptr<IAssistantProvider> provider_;
};

} // namespace quarlend::assistant
