#include "core/diagnostics/system_info.h"

#include <QByteArray>
#include <QFile>
#include <QSysInfo>

#include <cstdlib>

#include <sys/utsname.h>

namespace quarlend::core {

namespace {

QString osReleasePrettyName()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QByteArray line = raw.trimmed();
            if (!line.startsWith("PRETTY_NAME="))
                continue;
            QByteArray value = line.mid(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                return QString::fromUtf8(value);
        }
    }
    return {};
}

} // namespace

QString SystemInfo::operatingSystem()
{
    const QString pretty = osReleasePrettyName();
    if (!pretty.isEmpty())
        return pretty;
    utsname names{};
    if (::uname(&names) != 0)
        return QStringLiteral("Linux");
    return QStringLiteral("%1 %2 %3").arg(QString::fromLocal8Bit(names.sysname), QString::fromLocal8Bit(names.release),
                                          QString::fromLocal8Bit(names.version));
}

QString SystemInfo::architecture()
{
    const QString arch = QSysInfo::buildCpuArchitecture();
    if (arch == u"x86_64")
        return QStringLiteral("X64");
    if (arch == u"i386")
        return QStringLiteral("X86");
    if (arch == u"arm64")
        return QStringLiteral("Arm64");
    if (arch == u"arm")
        return QStringLiteral("Arm");
    return arch;
}

QString SystemInfo::utcOffset(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace quarlend::core
