#pragma once

#include <QDateTime>
#include <QString>

namespace quarlend::core {

// What the diagnostics log's header and a crash report say about the machine and the time.
class SystemInfo {
public:
    SystemInfo() = delete;

    // The operating system's pretty name from os-release, else the kernel's name and version.
    static QString operatingSystem();

    // The processor architecture's short name: X64, X86, Arm64, Arm, else Qt's name for it.
    static QString architecture();

    // The time's offset from UTC as "+01:00" or "-05:30" ("+00:00" for UTC): Qt 6.4's date formats cannot write it.
    static QString utcOffset(const QDateTime& time);
};

} // namespace quarlend::core
