#pragma once

#include <QString>

namespace quarlend::core {

// The per-user folder under which the Quarlend tool family keeps its files (Part 1.101).
class QuarlendPaths {
public:
    QuarlendPaths() = delete;

    // The per-user local data folder joined with "Quarlend": $XDG_DATA_HOME when it is set and absolute,
    // otherwise the home folder's ".local/share". Computed afresh on every call; the folder is not created
    // here (its users create what they need under it). Never fails.
    //
    // Differs from the spec on purpose: when the base folder does not exist or cannot be read, the spec
    // falls back to the relative path "Quarlend" (files would land in the working directory); this one
    // uses the base folder all the same, so the result is always an absolute path.
    static QString appDataFolder();
};

} // namespace quarlend::core
