#pragma once

#include <QByteArray>
#include <QString>

namespace quarlend::core {

// Folders and files that only the user may read: diagnostics logs, crash reports, the sign-in record and
// the secret store's marker file. Folders are 0700, files 0600, whatever the process's umask says.
class PrivateFiles {
public:
    PrivateFiles() = delete;

    // Creates the folder and any missing parents with mode 0700, and narrows an existing folder to 0700.
    // Throws AccessDeniedError (no permission, read-only file system) or IoError (anything else).
    static void ensureFolder(const QString& path);

    // Replaces the file with the content: a new 0600 file beside it, flushed to disk, renamed over it.
    // Never leaves a partial file behind. Throws as ensureFolder does.
    static void replaceFile(const QString& path, const QByteArray& content);

    // Creates the file (0600, empty) when it is missing and sets its modification time to now.
    static void touchFile(const QString& path);

    // Throws the failure that errno (saved by the caller) stands for, with the action and the path.
    [[noreturn]] static void throwFromErrno(int error, const QString& action, const QString& path);
};

} // namespace quarlend::core
