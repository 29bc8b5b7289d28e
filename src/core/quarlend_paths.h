#pragma once

#include <QString>

namespace quarlend::core {

// The per-user folder under which the Quarlend tool family keeps its files.
class QuarlendPaths {
public:
    QuarlendPaths() = delete;

    // The per-user local data folder joined with "Quarlend": $XDG_DATA_HOME when it is set and absolute,
    // otherwise the home folder's ".local/share". Computed afresh on every call; the folder is not created
    // here (its users create what they need under it). Never fails.
    //
    // When the base folder does not exist or cannot be read it is used all the same: falling back to a
    // relative path would put files in whatever folder the tool was started from.
    static QString appDataFolder();
};

} // namespace quarlend::core
