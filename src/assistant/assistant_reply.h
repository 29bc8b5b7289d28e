#pragma once

#include "assistant/assistant_message.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace quarlend::assistant {

// One answer from a provider.
struct AssistantReply {
    QString text;
    QString model; // as the provider reported it
    qint32 inputTokens = 0;
    qint32 outputTokens = 0;
    std::optional<QString> stopReason; // as sent
    bool refused = false;
    std::optional<QList<AssistantCall>> calls;
    // The stream ended before the provider said the answer was complete: the text is what arrived.
    bool cutShort = false;
    // The reasoning blocks before the calls, in order; they go back with the calls.
    QList<AssistantThinking> thinking{};

    // The answer hit the output limit.
    bool wasCut() const;
    bool needsActions() const;

    // The list member compares by identity (the same shared list), not by content.
    bool operator==(const AssistantReply& other) const;
    QString toString() const;
};

// One model a provider lists.
struct AssistantModel {
    QString id;   // the identifier to put in the settings
    QString name; // display name
    std::optional<QDateTime> released; // with its UTC offset

    // Release times compare by their instant, as offsets aside.
    bool operator==(const AssistantModel&) const = default;
    QString toString() const;
};

} // namespace quarlend::assistant
