#pragma once

#include "assistant/assistant_message.h"

#include <QString>
#include <QStringView>

namespace quarlend::assistant {

// What the assistant sends besides the history: the system prompt, and the CONTEXT block that renders what the
// user is looking at into the last user message. Every text of the context passes SecretScrubber::scrub.
class AssistantPrompt {
public:
    AssistantPrompt() = delete;

    // The most characters (UTF-16 code units) of the whole block: whatever the tool puts into the context, a
    // request stays of bounded size.
    static constexpr qsizetype budget = 32768;
    // The most characters held back for one later section, so that a large section cannot crowd out the small
    // ones after it.
    static constexpr qsizetype sectionReserveCap = 2048;
    // A section that does not fit is left out when its room is no larger: it could hold little beyond the marker.
    static constexpr qsizetype skipThreshold = 135;
    static constexpr QStringView trimMarker =
        u"(the list is trimmed here, as it was too long; it keeps the selection and what it links to; ask for a "
        u"missing object rather than guess)";

    // The fixed system prompt of every question, its lines joined by line feeds.
    static QString systemPrompt();

    // "CONTEXT", the head lines, the sections that fit the budget, "Task: " and "END CONTEXT"; line feeds only.
    static QString contextBlock(const AssistantContext& context, const QString& task);

    // A copy with tool scrubbed (never null) and every other member empty when blank, scrubbed otherwise.
    static AssistantContext scrub(const AssistantContext& context);

    // Appends label + ": " + the trimmed value + "\n" when the value is not blank.
    static void line(QString& builder, QStringView label, const QString& value);

    // The text when it fits the room; otherwise the text up to a line feed that leaves room for the marker, then
    // "\n" and the marker, or the marker alone. Never longer than the room: empty when not even the marker fits.
    static QString fit(const QString& text, qsizetype room);
};

} // namespace quarlend::assistant
