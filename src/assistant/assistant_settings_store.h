#pragma once

#include "assistant/assistant_settings.h"

#include <QString>

#include <optional>

namespace quarlend::assistant {

// The assistant's settings file, assistant.json: provider, endpoint and model. Never holds a key.
class AssistantSettingsStore {
public:
    // path: the file's full path. Touches nothing.
    explicit AssistantSettingsStore(QString path);

    // The saved settings, unchecked (a bad model or endpoint is reported when they are used); none when the
    // file is missing, is not JSON of the file's form, or names no provider that AssistantSettings::parse
    // takes. A failure to read an existing file (IoError, AccessDeniedError) propagates.
    std::optional<AssistantSettings> load() const;

    // Checks the settings (AssistantException, nothing written), then replaces the file in one step, creating
    // its folder when needed. Returns the checked settings. Write failures (IoError, AccessDeniedError)
    // propagate.
    AssistantSettings save(const AssistantSettings& settings) const;

    const QString& path() const { return path_; }

private:
    QString path_;
};

} // namespace quarlend::assistant
