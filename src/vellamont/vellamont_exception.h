#pragma once

#include "platform/errors.h"

namespace quarlend::vellamont {

// A run that cannot start. Its message is shown to the user unchanged.
class VellamontException : public platform::Error {
public:
    explicit VellamontException(QString message) : Error(std::move(message)) {}
};

} // namespace quarlend::vellamont
