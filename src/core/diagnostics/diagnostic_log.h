#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace quarlend::core {

// The opt-in, process-wide diagnostics log, and the writer of crash files.
//
// Off unless QUARLEND_DIAGNOSTICS asks for it at start (read once, at the first use of any operation) or
// turnOn() is called. Every entry passes SecretScrubber::scrub. Log and crash files are created 0600 in a
// 0700 folder; each line reaches the operating system as soon as it is written.
//
// Any thread may call any operation. While the log is off, write() and error() cost one atomic load.
class DiagnosticLog {
public:
    DiagnosticLog() = delete;

    // The name and version the header and file names carry. Call it before the first log operation (at
    // the top of main()). Without it the name is the program file's name and the version the
    // application's version (QCoreApplication), else "quarlend" and "unknown".
    static void setApplication(const QString& name, const QString& version);

    static bool isOn();

    // The open log file's path; none while the log is off.
    static std::optional<QString> filePath();

    // Opens a new log file in the folder (null or empty: the default logs folder) and returns its path.
    // When the log is already on, returns the open file's path and changes nothing. None on failure.
    static std::optional<QString> turnOn(const QString& folder = {});

    // Writes "Diagnostics turned off." under "Log" and closes the file. Nothing when the log is off.
    static void turnOff();

    // One entry: UTC time, "Z [", category, "] ", the scrubbed message (a null message is empty).
    static void write(const QString& category, const QString& message);

    // One entry reading what + " failed: " + describe(failure), when the log is on.
    static void error(const QString& category, const QString& what, const std::exception_ptr& failure);

    // The failure's type and message, then "  Inner: " lines for its chain of inner failures; scrubbed.
    static QString describe(const std::exception_ptr& failure);

    // describe(failure), then the calls that led to the outer failure, one "   at " line each, as a crash report
    // shows it. Only the tool's own failures (platform::Error) know their calls; for others this is describe().
    static QString describeWithStack(const std::exception_ptr& failure);

    // Stores the scrubbed report as a new crash file in the folder (null or empty: the default logs
    // folder) and returns its path; also writes it to the log under "Crash". None when storing failed.
    static std::optional<QString> saveCrash(const QString& report, const QString& folder = {});

    // Whether a setting text asks for the log: "1", "true", "yes" or "on", trimmed, any letter case.
    static bool isAskedFor(const QString& value);

    // The application name used in file names: every character other than a letter, a decimal digit
    // or "." becomes "_".
    static QString appName();

    // The default folder of log and crash files: the application data folder's "logs".
    static QString defaultFolder();

    // Deletes all but the newest `keep` files named prefix + anything + ".log" directly in the folder.
    // Files that cannot be deleted are skipped; a folder that cannot be listed throws IoError or
    // AccessDeniedError.
    static void prune(const QString& folder, const QString& prefix, int keep);
};

} // namespace quarlend::core
