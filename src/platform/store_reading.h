#pragma once

#include <QString>

#include <optional>

namespace quarlend::platform {

// What every store of the tool does with a file it could not take in when it read it.
//
// A damaged file (read, but not of the store's form) is copied aside and the store goes on with its defaults.
// When no copy can be made, the damaged file is the only place its bytes are: the store then never writes over it
// either, as below.
// A file that could not be read at all (no permission, a failing disk) may hold everything the person saved,
// which the store then does not hold: the store never writes over it, and refuses every write until the tool
// starts again. The usual causes are mended outside the tool or pass, and the next start reads the file again;
// moving the file aside is often impossible too, and would split the person's data in two files.
class StoreReading {
public:
    StoreReading() = delete;

    // Keeps a copy of a file that could not be parsed at path + ".damaged", with its bytes and permissions,
    // replacing an older copy, so the user can still recover it after the next save overwrites the file. None
    // when the copy is made; else why it could not be, in the system's words (the message of the IoError or
    // AccessDeniedError that reading or writing met). The file itself is left as it is either way.
    static std::optional<QString> keepDamaged(const QString& path);

    // The sentence that goes with a read failure wherever it is shown.
    static QString unreadNote();
    // The sentence that goes with a damaged file that could not be copied aside wherever it is shown.
    static QString uncopiedNote();

    // Throws IoError when the store met a read failure, naming what could not be read ("The saved lists"):
    // "The saved lists could not be read. No change is saved until ..."
    static void refuseWrite(const std::optional<QString>& readFailure, const QString& what);
    // Throws IoError when the store met a damaged file it could not copy aside, naming what it holds ("The saved
    // lists"): "The saved lists file was damaged and could not be copied aside. No change is saved until ..."
    static void refuseOverwrite(const std::optional<QString>& copyFailure, const QString& what);
};

} // namespace quarlend::platform
