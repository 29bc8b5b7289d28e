#pragma once

#include <QString>

namespace quarlend::desktop {

// The file routines every store of the desktop shares.
class StoreFile {
public:
    StoreFile() = delete;

    // Replaces the file with the text (UTF-8, no byte-order mark) in one step, creating its folder and any
    // missing parents first. The text goes to path + "." + 32 hex digits + ".tmp" beside it, which is renamed
    // over the path; that file is gone afterwards whether the write worked or not. A link at the path stays: the
    // file it leads to is replaced the same way, in its own folder. Throws IoError or AccessDeniedError.
    static void write(const QString& path, const QString& text);
};

} // namespace quarlend::desktop
