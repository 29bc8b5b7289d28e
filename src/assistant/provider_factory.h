#pragma once

#include "assistant/assistant_provider.h"
#include "assistant/assistant_settings.h"

#include <memory>

namespace quarlend::assistant {

// A new provider object of the kind the settings name: the provider of OpenAI for OpenAI, that of Anthropic
// otherwise. The service asks it when it was built without a provider, as the application builds it.
std::shared_ptr<IAssistantProvider> providerFor(AssistantProvider provider);

} // namespace quarlend::assistant
