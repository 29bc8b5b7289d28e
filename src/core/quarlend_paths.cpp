#include "core/quarlend_paths.h"

#include <QtGlobal>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quarlend::core {

namespace {

const QString productFolderName = QStringLiteral("Quarlend");

// The home directory of the account the process runs as, or an empty text when there is no entry.
QString accountHomeDirectory()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr)
            return {};
        return QString::fromLocal8Bit(found->pw_dir);
    }
}

// HOME when set and not empty, else the account's home directory, else "/".
QString homeFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    home = accountHomeDirectory();
    if (!home.isEmpty())
        return home;
    return QStringLiteral("/");
}

// Joins two path parts with one separator, as Path.Combine does when the first part already ends with one.
QString joinPath(const QString& first, const QString& second)
{
    if (first.isEmpty())
        return second;
    if (first.endsWith(QLatin1Char('/')))
        return first + second;
    return first + QLatin1Char('/') + second;
}

// $XDG_DATA_HOME when set and absolute, otherwise <home>/.local/share.
QString localDataFolder()
{
    const QString xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (xdgDataHome.startsWith(QLatin1Char('/')))
        return xdgDataHome;
    return joinPath(joinPath(homeFolder(), QStringLiteral(".local")), QStringLiteral("share"));
}

} // namespace

QString QuarlendPaths::appDataFolder()
{
    // Mended: no existence or read check on the base. A missing base is created by whoever writes under it.
    return joinPath(localDataFolder(), productFolderName);
}

} // namespace quarlend::core
