#pragma once

#include "platform/errors.h"

#include <QList>
#include <QString>

namespace quarlend::core {

// A clipboard program and its argument text (split on white space, double quotes grouping).
struct ClipboardTool {
    QString program;
    QString arguments;

    friend bool operator==(const ClipboardTool&, const ClipboardTool&) = default;
};

// The operating system cannot start a clipboard program: it is not on the executable search path, or it is
// not executable. setTextWithFirst goes on with the next tool and does not remember this failure.
class ClipboardToolNotStartedError : public platform::Error {
public:
    using Error::Error;
};

// Puts plain text on the desktop clipboard by feeding it to an external clipboard program.
// No state between calls; every call blocks the calling thread until the chosen program has exited. Calls
// from several threads run their programs independently. The calling thread needs a Qt event dispatcher
// (the main thread of a Q(Core)Application or a QThread), as QProcess does.
class ClipboardWriter {
public:
    ClipboardWriter() = delete;

    // The fixed tool table: wl-copy, then "xclip -selection clipboard", then "xsel --clipboard --input".
    static const QList<ClipboardTool>& tools();

    // setTextWithFirst(tools(), text).
    static void setText(const QString& text);

    // Copies the text through the first tool of the list that works. A tool that cannot be started is
    // skipped; one that fails (InvalidOperationError or IoError) is remembered by its message and skipped.
    // When none worked, throws InvalidOperationError: "No clipboard tool worked. The last said: <message>"
    // or, when no tool could even be started, "No clipboard tool found. Install wl-clipboard (Wayland) or
    // xclip (X11).". Failures of any other kind end the walk and reach the caller unchanged.
    static void setTextWithFirst(const QList<ClipboardTool>& tools, const QString& text);

    // Runs one program once, directly (no shell), with the argument words and the text as UTF-8 without
    // a byte-order mark on its standard input, which is then closed; its standard output and error are
    // this process's. Waits for it to exit with no time limit. Throws
    // - ClipboardToolNotStartedError when the program is not on PATH or not executable;
    // - InvalidOperationError "Could not start <program>." when it was found but no process started;
    // - InvalidOperationError "<program> failed with exit code <n>." for a non-zero exit code (a program
    //   ended by a signal counts as 128 + the signal number, as a shell reports it);
    // - IoError when it exited with 0 but stopped reading before it had the whole text.
    // Internal to ClipboardWriter; public for its tests.
    static void runTool(const QString& program, const QString& arguments, const QString& text);
};

} // namespace quarlend::core
