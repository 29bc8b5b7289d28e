#pragma once

#include "platform/errors.h"
#include "platform/text_file.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace quarlend::platform {

// What a store's reading of its file met, other than a file it took in or no file at all.
struct StoreProblem {
    enum class Kind {
        // The file is there and could not be read, or whether it is there cannot be told: a link whose target is
        // gone (a drive that is not mounted) or sits in a folder that cannot be entered, a loop of links, a failing
        // disk. Either way it may hold everything the person saved.
        Unreadable,
        // The file was read but is not of the store's form; a copy of it was kept aside.
        DamagedSetAside,
        // The file was read but is not of the store's form, and no copy of it could be kept aside.
        DamagedNotCopied,
    };
    Kind kind = Kind::Unreadable;
    // Unreadable and DamagedNotCopied: why, in the system's words; DamagedSetAside: where the copy is.
    QString detail;

    // The store's file is then the only place its bytes are: nothing is written over it.
    bool refusesWrites() const { return kind != Kind::DamagedSetAside; }
    bool operator==(const StoreProblem&) const = default;
};

// How the texts the person reads name a store's file.
struct StoreName {
    // What the file holds: "The saved lists".
    QString what;
    // What the tool does without it: "so none are shown".
    QString without;
    // What replaces a damaged file: "the next change to a list" (... replaces the file).
    QString change;
};

// The one way every store of the tool reads its file, and what the tool then does for the rest of the session.
//
// A damaged file (read, but not of the store's form) is copied aside and the store goes on with its defaults; a
// store whose damaged file is worth nothing (a kept width) parses it as none instead. When no copy can be made,
// the damaged file is the only place its bytes are: it is never written over, as below.
// A file that could not be read at all (no permission, a failing disk, a link to a drive that is not mounted)
// may hold everything the person saved, which the store then does not hold: it is never written over, and every
// write to it is refused until the tool starts again. The usual causes are mended outside the tool or pass, and
// the next start reads the file again; moving the file aside is often impossible too, and would split the
// person's data in two files.
// What a read met is kept for each file for the whole session, whichever object read it and however often: a
// store made anew over the same file (a splitter of a new view) refuses as the first one did.
class StoreReading {
public:
    StoreReading() = delete;

    // What one read gave.
    template <typename T>
    struct Read {
        // What the file held, when it was there, was read and was of the store's form.
        std::optional<T> value;
        // What this read met instead, or none (the file was taken in, or there was none).
        std::optional<StoreProblem> problem;
        // The failure behind an Unreadable problem (IoError or AccessDeniedError), for a store that passes it on.
        std::exception_ptr failure;

        void throwIfUnreadable() const
        {
            if (failure)
                std::rethrow_exception(failure);
        }
    };

    // Reads the store's file at the path and parses its bytes (a UTF-8 byte-order mark taken off) with parse,
    // which throws JsonError when they are not of the store's form. A link at the path is read through; one that
    // cannot be followed, here or in a folder above, is a read failure. A folder or anything else at the path that
    // is no file counts as no file, and so does a file longer than largest bytes, when given, which is not read.
    // Records what it met for the session.
    template <typename Parse>
    static auto read(const QString& path, Parse parse, std::optional<qint64> largest = std::nullopt)
        -> Read<decltype(parse(QByteArray()))>
    {
        Read<decltype(parse(QByteArray()))> read;
        const Bytes bytes = readBytes(path, largest);
        if (bytes.failure) {
            read.problem = StoreProblem{StoreProblem::Kind::Unreadable, failureMessage(bytes.failure)};
            read.failure = bytes.failure;
        } else if (bytes.content) {
            try {
                read.value.emplace(parse(utf8Text(*bytes.content)));
            } catch (const JsonError&) {
                read.problem = setAside(path, *bytes.content, bytes.mode);
            }
        }
        note(path, read.problem);
        return read;
    }

    // What reading the file has met this session that holds still, or none: a problem that refuses writes holds
    // until the tool ends, a damaged file set aside until the file is read again and taken in.
    static std::optional<StoreProblem> problem(const QString& path);

    // The store wrote its file: a damaged file set aside is replaced now, and what was said of it holds no more.
    // A problem that refuses writes stays (no write got this far while it held).
    static void written(const QString& path);

    // Called, on the thread that read or wrote, whenever what problem() says of some file changes; one callback
    // for the process (the window that shows the problems), none to stop.
    static void onChange(std::function<void()> callback);

    // Throws IoError when the file's problem this session refuses writes, naming what the file holds:
    // "The saved lists could not be read. No change is saved until ..." or "The saved lists file was damaged and
    // could not be copied aside. No change is saved until ...".
    static void refuseWrite(const QString& path, const QString& what);

    // The line the main window shows for a problem of the store's file.
    static QString problemLine(const StoreName& name, const StoreProblem& problem);

    // Keeps a copy of a file that could not be parsed at path + ".damaged", with its bytes and permissions,
    // replacing an older copy, so the user can still recover it after the next save overwrites the file. None
    // when the copy is made; else why it could not be, in the system's words (the message of the IoError or
    // AccessDeniedError that reading or writing met). The file itself is left as it is either way.
    static std::optional<QString> keepDamaged(const QString& path);

    // The sentence that goes with a read failure wherever it is shown.
    static QString unreadNote();
    // The sentence that goes with a damaged file that could not be copied aside wherever it is shown.
    static QString uncopiedNote();

private:
    struct Bytes {
        // None when there is no file.
        std::optional<QByteArray> content;
        unsigned mode = 0;
        std::exception_ptr failure;
    };
    static Bytes readBytes(const QString& path, std::optional<qint64> largest);
    static StoreProblem setAside(const QString& path, const QByteArray& content, unsigned mode);
    static QString failureMessage(const std::exception_ptr& failure);
    static void note(const QString& path, const std::optional<StoreProblem>& problem);
};

} // namespace quarlend::platform
