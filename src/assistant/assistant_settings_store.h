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

    // The store start-up makes: the file read once, so that readFailure(), damagedCopy() and damagedCopyFailure()
    // tell the window what it met. Throws nothing.
    static AssistantSettingsStore open(QString path);

    // The saved settings, unchecked (a bad model or endpoint is reported when they are used); none when the
    // file is missing, is not JSON of the file's form, or names no provider that AssistantSettings::parse
    // takes. A file that is not JSON of the file's form is copied aside as path + ".damaged". A failure to
    // read an existing file (IoError, AccessDeniedError) propagates, and from then on every save is refused.
    std::optional<AssistantSettings> load() const;

    // Checks the settings (AssistantException, nothing written), then replaces the file in one step, creating
    // its folder when needed. Returns the checked settings. Write failures (IoError, AccessDeniedError)
    // propagate; after a failed read, or a damaged file that could not be copied aside, the save is refused with
    // IoError and the file is never written over.
    AssistantSettings save(const AssistantSettings& settings) const;

    const QString& path() const { return path_; }
    // The message of the first read failure, or none.
    const std::optional<QString>& readFailure() const { return readFailure_; }
    // Where a file that was not JSON of the file's form was copied, or none.
    const std::optional<QString>& damagedCopy() const { return damagedCopy_; }
    // Why such a file could not be copied aside, the first time, or none: every save is then refused, so the
    // file is never written over.
    const std::optional<QString>& damagedCopyFailure() const { return damagedCopyFailure_; }

private:
    QString path_;
    mutable std::optional<QString> readFailure_;
    mutable std::optional<QString> damagedCopy_;
    mutable std::optional<QString> damagedCopyFailure_;
};

} // namespace quarlend::assistant
