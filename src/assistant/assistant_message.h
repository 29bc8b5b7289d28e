#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quarlend::assistant {

// Who speaks in one entry of the conversation history.
enum class AssistantRole {
    User = 0,
    Assistant = 1,
    Action = 2, // the model called an action
    Result = 3, // what an action returned
};

// The member name of a role; empty for a value that is no member.
QString roleName(AssistantRole role);

// A block of the model's reasoning before its calls, kept as it came: the provider wants it back unchanged with
// those calls, and it is shown nowhere.
struct AssistantThinking {
    QString type;      // "thinking" or "redacted_thinking"
    QString thinking;  // thinking: the reasoning
    QString signature; // thinking: the provider's seal over it
    QString data;      // redacted_thinking: the sealed reasoning

    bool operator==(const AssistantThinking&) const = default;
};

// One entry of the conversation history sent to a provider.
struct AssistantMessage {
    AssistantRole role = AssistantRole::User;
    QString text;
    QString callId;    // Action and Result: the provider's id of the call
    QString action;    // Action: the action's name
    QString arguments; // Action: the call's arguments as JSON object text
    // Action: the reasoning that came before the calls of its answer, on the answer's first call.
    QList<AssistantThinking> thinking{};

    bool operator==(const AssistantMessage&) const = default;
    QString toString() const;
};

// One action offered to the model as a tool.
struct AssistantAction {
    QString name;        // e.g. run_script
    QString description; // for the model
    QString parameters;  // JSON Schema of the arguments object, as JSON text
    bool changes = false; // the user confirms each call before it runs

    bool operator==(const AssistantAction&) const = default;
    QString toString() const;
};

// One call the model asked for.
struct AssistantCall {
    QString id;
    QString name;
    QString arguments; // a JSON object

    bool operator==(const AssistantCall&) const = default;
    QString toString() const;
};

// What the user is looking at, rendered into the context block. Each tool fills the members that apply to it.
struct AssistantContext {
    QString tool;
    QString platform;
    QString dialect;
    QString signedInAs;
    QString server;
    QString database;
    QString target;
    QString selection;
    QString objects;
    QString differences;
    QString statistics;
    QString rules;
    QString output;

    bool operator==(const AssistantContext&) const = default;
    QString toString() const;
};

// One question to the assistant service.
struct AssistantRequest {
    AssistantContext context;
    QList<AssistantMessage> history; // oldest first
    QString task;                    // blank when the loop goes on after action results
    std::optional<QList<AssistantAction>> actions;

    // List members compare by identity (the same shared list), not by content.
    bool operator==(const AssistantRequest& other) const;
    QString toString() const;
};

} // namespace quarlend::assistant
