#pragma once

#include "assistant/assistant_message.h"
#include "assistant/assistant_reply.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace quarlend::platform {
class JsonValueRef;
}

// What the Anthropic and OpenAI providers do alike, apart from the network.
namespace quarlend::assistant {

// The most tokens the model may spend on one answer.
inline constexpr int answerBudget = 16000;
// The most characters one answer may bring, text and call arguments together: far more than the budget's
// tokens can write, so only a stream that runs away reaches it.
inline constexpr qsizetype answerLimit = 64 * answerBudget;

// The most calls one answer may ask for: each becomes an entry the person follows, and may have to confirm.
inline constexpr int callLimit = 16;

// A call the model is still sending, by its index in the answer.
struct PendingCall {
    QString id;
    QString name;
    QString arguments;
};

// What a streamed answer has gathered so far, whichever provider sends it.
struct StreamedAnswer {
    QString text;
    QString model;
    qint32 inputTokens = 0;
    qint32 outputTokens = 0;
    std::optional<QString> stopReason;
    std::map<qint32, PendingCall> calls;
    std::map<qint32, AssistantThinking> thinking; // by index in the answer
    qsizetype length = 0; // characters of every part so far

    // Appends a streamed piece to a part of the answer (its text, a call's arguments) in place. Throws
    // AssistantException once the answer grows past answerLimit.
    void grow(QString& part, const QString& piece);
    // Puts a streamed value (a call's id or name) in place of a part, counted as grow counts it.
    void set(QString& part, const QString& value);
    // The call at that index, started empty when there was none. Throws AssistantException when it would be one
    // more than callLimit: none of the answer's calls is to run.
    PendingCall& call(qint32 index);
    // refusalReason: the stop reason by which the provider says the model refused.
    AssistantReply reply(const QString& refusalReason) const;
};

// The reply of an answer that broke off before the provider said it was complete: the text that arrived, marked
// cut short, without the calls, whose arguments may be cut anywhere. Throws AssistantException when no text
// arrived at all.
AssistantReply cutShort(AssistantReply reply, const QString& providerName);

// The calls in the order of their indexes, arguments "{}" when none came; none when there are no calls.
std::optional<QList<AssistantCall>> finishedCalls(const std::map<qint32, PendingCall>& pending);

// Newest first; models without a release time last; the same time ordered by id, code unit by code unit.
void sortNewestFirst(QList<AssistantModel>& models);

// Makes the model of one element of a listing's "data" array, given its id; none leaves the element out.
using ListedModel =
    std::function<std::optional<AssistantModel>(const platform::JsonValueRef& element, const QString& id)>;

// The models of a listing body, newest first: the elements of its "data" array with a non-empty string "id", as
// the function makes them. Throws JsonError for a body that is not JSON.
QList<AssistantModel> listedModels(const QByteArray& body, const ListedModel& model);

// A call's arguments as they go back to the provider: blank ones as {}.
QString sentArguments(const QString& arguments);

// Empty or only white space.
bool isBlank(const QString& text);

} // namespace quarlend::assistant
