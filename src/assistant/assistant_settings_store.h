#pragma once

#include "assistant/assistant_settings.h"
#include "platform/store_reading.h"

#include <QString>

#include <optional>

namespace quarlend::assistant {

// The assistant's settings file, assistant.json: provider, endpoint and model. Never holds a key.
class AssistantSettingsStore {
public:
    // path: the file's full path. Touches nothing.
    explicit AssistantSettingsStore(QString path);

    // The store start-up makes: the file read once, so that problem() tells the window what it met. Throws
    // nothing.
    static AssistantSettingsStore open(QString path);

    // The saved settings, unchecked (a bad model or endpoint is reported when they are used); none when the
    // file is missing, is not JSON of the file's form, or names no provider that AssistantSettings::parse
    // takes. A file that is not JSON of the file's form is copied aside as path + ".damaged". A failure to
    // read an existing file, or to tell whether it is there (IoError, AccessDeniedError), propagates, and from
    // then on every save is refused.
    std::optional<AssistantSettings> load() const;
    // The same read, with what it met instead of a failure.
    platform::StoreReading::Read<std::optional<AssistantSettings>> read() const;

    // Checks the settings (AssistantException, nothing written), then replaces the file in one step, creating
    // its folder when needed; a link at the path stays and the file it leads to is replaced. Returns the checked
    // settings. Write failures (IoError, AccessDeniedError) propagate; after a failed read, or a damaged file that
    // could not be copied aside, the save is refused with IoError and the file is never written over.
    AssistantSettings save(const AssistantSettings& settings) const;

    const QString& path() const { return path_; }
    // What reading the file met this session (StoreReading), or none.
    std::optional<platform::StoreProblem> problem() const;
    // How the window names the file.
    static platform::StoreName name();

private:
    QString path_;
};

} // namespace quarlend::assistant
