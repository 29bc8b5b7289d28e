#include "assistant/provider_factory.h"

#include "platform/errors.h"

namespace quarlend::assistant {

// Filled in once the providers of Anthropic and OpenAI are part of the library.
std::shared_ptr<IAssistantProvider> providerFor(AssistantProvider)
{
    throw platform::InvalidOperationError(QStringLiteral("not available"));
}

} // namespace quarlend::assistant
