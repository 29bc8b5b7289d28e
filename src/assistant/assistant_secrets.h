#pragma once

#include "assistant/assistant_settings.h"

#include <QString>

#include <memory>

namespace quarlend::core {
class ISecretStore;
}

namespace quarlend::assistant {

// The providers' API keys, kept in the OS secret store under "assistant-key:anthropic" and
// "assistant-key:openai".
class AssistantSecrets {
public:
    explicit AssistantSecrets(std::shared_ptr<core::ISecretStore> store);

    // The store's entry name for a provider's key.
    static QString key(AssistantProvider provider);

    // The store holds a non-empty key for the provider (a store that cannot be read holds nothing).
    bool has(AssistantProvider provider) const;

    // Stores the key trimmed. A blank key throws AssistantException "The key is empty." and stores nothing; an
    // unreachable store throws AssistantException with the store's failure inside.
    void set(AssistantProvider provider, const QString& key);

    core::ISecretStore& store() const { return *store_; }

private:
    std::shared_ptr<core::ISecretStore> store_;
};

} // namespace quarlend::assistant
