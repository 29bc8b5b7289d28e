/*
 * Maps the provider named in the settings to a new object; a value that is not OpenAI, even one
 * outside the enum, gives the Anthropic provider.
 */
#include "assistant/provider_factory.h"

#include "assistant/providers/anthropic_provider.h"
#include "assistant/providers/openai_provider.h"

namespace quarlend::assistant {

std::shared_ptr<IAssistantProvider> providerFor(AssistantProvider provider)
{
    if (provider == AssistantProvider::OpenAI)
        return std::make_shared<OpenAIProvider>();
    return std::make_shared<AnthropicProvider>();
}

} // namespace quarlend::assistant
