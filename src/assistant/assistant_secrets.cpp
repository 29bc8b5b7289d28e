/*
 * Keeps each provider's API key in the secret store under an entry name derived from the provider,
 * and puts the store's failures on saving into words for the user. Reading and writing both take
 * the name from the static key function, so they meet at the same entry.
 */
#include "assistant/assistant_secrets.h"

#include "assistant/assistant_exception.h"
#include "core/identity/os_secret_store.h"
#include "core/identity/secure_store_cancelled_exception.h"
#include "core/identity/secure_store_unavailable_exception.h"

namespace quarlend::assistant {

AssistantSecrets::AssistantSecrets(std::shared_ptr<core::ISecretStore> store)
    : store_(std::move(store))
{
}

QString AssistantSecrets::key(AssistantProvider provider)
{
    // Changing what nameOf returns, other than its letter case, would change the entry name and
    // leave keys saved earlier unfound.
    return u"assistant-key:"_qs + AssistantSettings::nameOf(provider).toLower();
}

bool AssistantSecrets::has(AssistantProvider provider) const
{
    const std::optional<QString> value = store_->get(key(provider));
    return value && !value->isEmpty();
}

void AssistantSecrets::set(AssistantProvider provider, const QString& key)
{
    // Trimming also removes a line break pasted along with the key, which ProviderHttp::sendAsync
    // would refuse.
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        throw AssistantException(QStringLiteral("The key is empty."));
    try {
        // The parameter hides the static function of the same name, so the call has to be
        // qualified.
        store_->set(AssistantSecrets::key(provider), trimmed);
    } catch (const core::SecureStoreCancelledException&) {
        throw AssistantException(QStringLiteral("The key was not kept: the prompt to unlock the system's secure "
                                                "store was cancelled. Save again to be asked again."),
                                 std::current_exception());
    } catch (const core::SecureStoreUnavailableException&) {
        throw AssistantException(
            QStringLiteral("The key could not be kept: the system's secure store cannot be reached. On Linux, "
                           "install and unlock a keyring such as gnome-keyring."),
            std::current_exception());
    }
}

} // namespace quarlend::assistant
