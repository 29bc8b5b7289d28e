#pragma once

#include "platform/errors.h"
#include "platform/fire_and_forget.h"

#include <QStringList>

namespace quarlend::platform::testing {

// Collects the messages of the failures that reach the unobserved-failure hook while it lives; the default
// hook is back afterwards.
class UnobservedFailures {
public:
    UnobservedFailures()
    {
        setUnobservedFailureHook([this](std::exception_ptr failure) { messages_.append(messageOf(failure)); });
    }
    ~UnobservedFailures() { setUnobservedFailureHook({}); }
    UnobservedFailures(const UnobservedFailures&) = delete;
    UnobservedFailures& operator=(const UnobservedFailures&) = delete;

    const QStringList& messages() const { return messages_; }

private:
    QStringList messages_;
};

} // namespace quarlend::platform::testing
