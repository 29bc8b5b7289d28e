#pragma once

#include "platform/errors.h"

namespace quarlend::assistant {

// A failure of the assistant whose message is ready to show to the user as it is; the inner failure, when
// there is one, is what caused it and goes to the diagnostics log.
class AssistantException : public platform::Error {
public:
    using Error::Error;
};

} // namespace quarlend::assistant
