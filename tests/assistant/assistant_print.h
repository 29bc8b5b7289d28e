/*
 * Turns a record in a failed assertion into UTF-8 text through its toString. GoogleTest finds
 * these overloads by argument-dependent lookup, so they have to stay in the namespace of the types
 * they print.
 */
#pragma once
// Lets GoogleTest print the assistant's records by their text form.

#include "assistant/assistant_reply.h"
#include "assistant/assistant_settings.h"
#include "assistant/sse_parser.h"

#include <ostream>

namespace quarlend::assistant {

inline void PrintTo(const SseEvent& event, std::ostream* os)
{
    *os << event.toString().toStdString();
}

inline void PrintTo(const AssistantSettings& settings, std::ostream* os)
{
    *os << settings.toString().toStdString();
}

inline void PrintTo(const AssistantCall& call, std::ostream* os)
{
    *os << call.toString().toStdString();
}

inline void PrintTo(const AssistantModel& model, std::ostream* os)
{
    *os << model.toString().toStdString();
}

} // namespace quarlend::assistant
