/*
 * Builds the text forms of the assistant's records and holds the comparisons that go beyond plain
 * member equality. Each toString passes its members to a platform::RecordText in the order they
 * are to appear and ends with the builder's own toString. A QList that is given an element type is
 * described by that type, not by its items. Two small tests on a reply, wasCut and needsActions,
 * also feed its text form.
 */
#include "assistant/assistant_message.h"
#include "assistant/assistant_reply.h"

#include "platform/record_text.h"

namespace quarlend::assistant {

namespace {

// The type names a .NET list of these records prints as its text form.
constexpr auto messageType = "Quarlend.Assistant.AssistantMessage";
constexpr auto actionType = "Quarlend.Assistant.AssistantAction";
constexpr auto callType = "Quarlend.Assistant.AssistantCall";

// Two absent lists are equal, while an absent list and an empty one are not. Two present lists are
// equal when they share the same storage, so a list filled again with the same items compares
// unequal.
template <typename T>
bool sameList(const std::optional<QList<T>>& a, const std::optional<QList<T>>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->isSharedWith(*b);
}

// A list member that may be absent: nothing when absent, else its type name.
template <typename T>
platform::RecordText& optionalList(platform::RecordText& text, const char* name, const std::optional<QList<T>>& list,
                                   const char* elementType)
{
    return list ? text.list(name, elementType) : text.raw(name, QAnyStringView());
}

// The invariant culture's general form of a date and time with its offset: "01/02/2026 15:04:05 +01:00".
QString invariantText(const QDateTime& time)
{
    // The offset is in seconds and negative west of UTC. The sign is written on its own, so the
    // division works on the absolute value: -12600 seconds give 210 minutes, and 210 / 60 and 210
    // % 60 give "-03:30".
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    // The clock time is printed as the value holds it; the offset is appended, not applied.
    // Padding to two digits keeps one hour as "01:00".
    return time.toString(u"MM/dd/yyyy HH:mm:ss ")
           + QStringLiteral("%1%2:%3")
                 .arg(QChar(offset < 0 ? u'-' : u'+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString roleName(AssistantRole role)
{
    switch (role) {
    case AssistantRole::User:
        return QStringLiteral("User");
    case AssistantRole::Assistant:
        return QStringLiteral("Assistant");
    case AssistantRole::Action:
        return QStringLiteral("Action");
    case AssistantRole::Result:
        return QStringLiteral("Result");
    }
    // Reached by a number cast to the enum that matches no role; the name is then a null string.
    return {};
}

QString AssistantMessage::toString() const
{
    return platform::RecordText("AssistantMessage")
        .enumField("Role", int(role), roleName(role))
        .field("Text", text)
        .field("CallId", callId)
        .field("Action", action)
        .field("Arguments", arguments)
        .toString();
}

QString AssistantAction::toString() const
{
    return platform::RecordText("AssistantAction")
        .field("Name", name)
        .field("Description", description)
        .field("Parameters", parameters)
        .field("Changes", changes)
        .toString();
}

QString AssistantCall::toString() const
{
    return platform::RecordText("AssistantCall").field("Id", id).field("Name", name).field("Arguments", arguments).toString();
}

QString AssistantContext::toString() const
{
    return platform::RecordText("AssistantContext")
        .field("Tool", tool)
        .field("Platform", platform)
        .field("Dialect", dialect)
        .field("SignedInAs", signedInAs)
        .field("Server", server)
        .field("Database", database)
        .field("Target", target)
        .field("Selection", selection)
        .field("Objects", objects)
        .field("Differences", differences)
        .field("Statistics", statistics)
        .field("Rules", rules)
        .field("Output", output)
        .toString();
}

// The context and task compare by value, the history by shared storage. A copied request equals
// its source until one history is modified and detaches, even if the items end up the same.
bool AssistantRequest::operator==(const AssistantRequest& other) const
{
    return context == other.context && history.isSharedWith(other.history) && task == other.task
           && sameList(actions, other.actions);
}

QString AssistantRequest::toString() const
{
    platform::RecordText text("AssistantRequest");
    text.field("Context", context).list("History", messageType).field("Task", task);
    return optionalList(text, "Actions", actions, actionType).toString();
}

bool AssistantReply::wasCut() const
{
    // The stop reason is kept as the provider sent it, so both spellings are tested: Anthropic
    // says "max_tokens", OpenAI "length". An absent reason gives false. A stream that broke off is
    // a different case, marked by cutShort.
    return stopReason && (*stopReason == u"max_tokens" || *stopReason == u"length");
}

bool AssistantReply::needsActions() const
{
    // An absent list and an empty one both mean that there is nothing to run.
    return calls && !calls->isEmpty();
}

bool AssistantReply::operator==(const AssistantReply& other) const
{
    // The reasoning blocks compare item by item, unlike the calls beside them.
    return text == other.text && model == other.model && inputTokens == other.inputTokens
           && outputTokens == other.outputTokens && stopReason == other.stopReason && refused == other.refused
           && sameList(calls, other.calls) && cutShort == other.cutShort && thinking == other.thinking;
}

QString AssistantReply::toString() const
{
    platform::RecordText record("AssistantReply");
    record.field("Text", text)
        .field("Model", model)
        .field("InputTokens", inputTokens)
        .field("OutputTokens", outputTokens)
        .field("StopReason", stopReason)
        .field("Refused", refused);
    // optionalList returns the builder it was given, so the chain goes on with the same record.
    // The last two fields are worked out from stopReason and calls at this moment; cutShort and
    // thinking are not printed.
    return optionalList(record, "Calls", calls, callType)
        .field("WasCut", wasCut())
        .field("NeedsActions", needsActions())
        .toString();
}

QString AssistantModel::toString() const
{
    return platform::RecordText("AssistantModel")
        .field("Id", id)
        .field("Name", name)
        .field("Released", released ? invariantText(*released) : QString())
        .toString();
}

} // namespace quarlend::assistant
