#pragma once

#include <QByteArray>
#include <QString>

namespace quarlend::platform {

// Every file the tool writes is replaced in one step: a reader, and the disk after a crash or a power cut,
// sees either the old file or the whole new one, never a part of it.
class AtomicFile {
public:
    AtomicFile() = delete;

    // How the temporary file beside the path is named.
    enum class TempName {
        // "." + the file's name + "." + a random number: hidden from listings.
        Hidden,
        // The path + "." + a fresh random 128-bit id as 32 lower-case hex digits + ".tmp": the name the
        // desktop's stores give it, so that a file a killed process left behind is known by its target.
        PathIdTmp,
    };

    // Writes the content to a new file beside the path (in the same folder, so that the rename never crosses
    // file systems), flushes it to disk, and renames it over the path. The new file keeps the permissions of
    // the file it replaces; a file that did not exist, or a symbolic link, gets 0666 less the umask. A symbolic
    // link at the path is itself replaced, so the file it points to is never touched. On any failure the
    // temporary file is removed and an existing file is left as it was. Throws AccessDeniedError (no
    // permission, read-only file system) or IoError (anything else, a missing folder and a full disk included).
    static void replace(const QString& path, const QByteArray& content);

    // The same, with exactly the given permission bits (0600 for a private file), whatever the replaced
    // file or the umask say.
    static void replace(const QString& path, const QByteArray& content, unsigned mode);

    // The same as replace(path, content), with the temporary file named as given.
    static void replace(const QString& path, const QByteArray& content, TempName tempName);

    // Creates the folder and any missing parents (0777 less the umask); an existing folder is fine.
    // Throws as replace() does.
    static void createFolders(const QString& path);

    // The file a write to the path lands on when a link there is followed, as a store of the tool writes: the path
    // itself when no link is there, else where its links lead (a relative target read from the link's folder), in
    // that folder as the system finds it. So the person's link stays, and the file it names is replaced in its own
    // folder. Throws as replace() does when the links cannot be followed (a loop, a folder that cannot be entered,
    // a target's folder that is not there).
    static QString throughLinks(const QString& path);

    // Throws the failure that errno (saved by the caller) stands for, naming the action and the path:
    // "Could not write the file '/x/y.csv': No space left on device."
    [[noreturn]] static void throwFromErrno(int error, const QString& action, const QString& path);
    // The same with the text before the system's words given whole: "Could not read the file '/x/y.json'".
    [[noreturn]] static void throwWithErrno(int error, const QString& text);
};

} // namespace quarlend::platform
