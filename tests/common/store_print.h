#pragma once

// Lets GoogleTest print what a store's reading met readably in failure messages.

#include "platform/store_reading.h"

#include <ostream>

namespace quarlend::platform {

inline void PrintTo(const StoreProblem& problem, std::ostream* os)
{
    const char* const kinds[] = {"Unreadable", "DamagedSetAside", "DamagedNotCopied"};
    *os << kinds[int(problem.kind)] << " \"" << problem.detail.toStdString() << '"';
}

} // namespace quarlend::platform
