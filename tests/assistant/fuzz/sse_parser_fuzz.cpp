// libFuzzer target: the framing of server-sent events over any bytes, in any pieces.
//
// Input: one byte that chooses how the body is cut into pieces, then the body.

#include "assistant/assistant_exception.h"
#include "assistant/sse_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace quarlend::assistant;

namespace {

// The events of the body fed in pieces of the given sizes, used in turn; none when the parser refused it.
std::optional<std::vector<SseEvent>> eventsOf(QByteArrayView body, const std::vector<qsizetype>& sizes)
{
    SseParser parser;
    std::vector<SseEvent> events;
    try {
        std::size_t turn = 0;
        for (qsizetype at = 0; at < body.size(); ++turn) {
            const qsizetype size = std::min(sizes[turn % sizes.size()], body.size() - at);
            parser.feed(body.sliced(at, size));
            at += size;
            while (std::optional<SseEvent> event = parser.take())
                events.push_back(std::move(*event));
        }
        parser.finish();
    } catch (const AssistantException&) {
        return std::nullopt;
    }
    while (std::optional<SseEvent> event = parser.take())
        events.push_back(std::move(*event));
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    std::vector<qsizetype> sizes{1 + data[0] % 5, 1 + data[0] / 5 % 7, 1 + data[0] / 35};
    const std::optional<std::vector<SseEvent>> whole = eventsOf(body, {std::max<qsizetype>(body.size(), 1)});
    // Where the network cuts the body never changes what it says.
    if (whole != eventsOf(body, sizes) || whole != eventsOf(body, {1}))
        __builtin_trap();
    if (!whole)
        return 0;
    for (const SseEvent& event : *whole) {
        // Line ends never leak into a name; data holds only the line feeds that join its values.
        if (event.name && (event.name->contains(u'\n') || event.name->contains(u'\r')))
            __builtin_trap();
        if (event.data.contains(u'\r'))
            __builtin_trap();
    }
    return 0;
}
