#pragma once

#include <QDateTime>
#include <QString>

#include <exception>

namespace quarlend::desktop {

// The text of a crash report: six lines about the program, the time, the system, where it failed, the
// diagnostics log and support, an empty line, then the failure with the calls that led to it. Every line ends
// in a line feed, the last one too.
class CrashReport {
public:
    CrashReport() = delete;

    // The time is written as it is given, with its own offset from UTC. onScreen: the failure happened on the UI
    // thread and the tool keeps going; otherwise the tool had to close. The whole text is scrubbed of secrets.
    static QString build(const QString& applicationName, const std::exception_ptr& failure, const QDateTime& time,
                         bool onScreen);
};

} // namespace quarlend::desktop
