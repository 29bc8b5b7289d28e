#pragma once

#include <QString>

#include <optional>

namespace quarlend::assistant {

// The AI provider the assistant talks to.
enum class AssistantProvider {
    Anthropic = 0,
    OpenAI = 1,
};

// The assistant's configuration: which provider, which endpoint, which model.
struct AssistantSettings {
    AssistantProvider provider = AssistantProvider::Anthropic;
    std::optional<QString> endpoint; // a base address that replaces the provider's default
    QString model;

    // The provider's default HTTPS endpoint when endpoint is blank; otherwise endpoint trimmed, without
    // trailing "/". Request addresses are built on it.
    QString endpointOrDefault() const;
    // "Anthropic" or "OpenAI".
    QString providerName() const;

    static QString nameOf(AssistantProvider provider);
    static QString defaultEndpoint(AssistantProvider provider);
    // "anthropic" or "claude" (trimmed, any letter case) give Anthropic, "openai" gives OpenAI; anything else
    // gives none.
    static std::optional<AssistantProvider> parse(const QString& text);

    // Validated and normalised settings: the model given, the endpoint (when set) an absolute https address.
    // Throws AssistantException with a message for the user.
    AssistantSettings checked() const;

    bool operator==(const AssistantSettings&) const = default;
    QString toString() const;
};

// Whether a text is an absolute address with a scheme and a host ("https://" alone, or "https:///v1", is not).
bool isAbsoluteAddress(const QString& text);

} // namespace quarlend::assistant
