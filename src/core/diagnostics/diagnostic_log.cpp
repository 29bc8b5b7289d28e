#include "core/diagnostics/diagnostic_log.h"

#include "core/diagnostics/system_info.h"
#include "core/private_files.h"
#include "core/quarlend_paths.h"
#include "core/secret_scrubber.h"
#include "platform/errors.h"
#include "platform/write_all.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QVersionNumber>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <typeinfo>

#include <cxxabi.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlend::core {

using platform::writeAll;

namespace {

constexpr int olderFilesKept = 9;
constexpr int maxChainDepth = 64;

// The one log of the process. `on` mirrors `fd >= 0` for the unguarded early exit of write().
struct LogState {
    std::mutex lock;
    std::atomic<bool> on{false};
    int fd = -1;
    QString path;

    LogState();
};

struct ApplicationInfo {
    std::mutex lock;
    QString name;
    QString version;
};

ApplicationInfo& applicationInfo()
{
    static ApplicationInfo info;
    return info;
}

std::atomic<int> crashCounter{0};

QString applicationName()
{
    {
        ApplicationInfo& info = applicationInfo();
        std::lock_guard guard(info.lock);
        if (!info.name.isEmpty())
            return info.name;
    }
    const QString program = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName();
    return program.isEmpty() ? QStringLiteral("quarlend") : program;
}

QString applicationVersion()
{
    QString text;
    {
        ApplicationInfo& info = applicationInfo();
        std::lock_guard guard(info.lock);
        text = info.version;
    }
    if (text.isEmpty())
        text = QCoreApplication::applicationVersion();
    const QVersionNumber version = QVersionNumber::fromString(text);
    if (version.isNull())
        return QStringLiteral("unknown");
    return QStringLiteral("%1.%2.%3").arg(version.majorVersion()).arg(version.minorVersion()).arg(version.microVersion());
}

QString runtimeDescription()
{
#if defined(__clang__)
    const QString compiler = QStringLiteral("Clang ") + QLatin1StringView(__clang_version__);
#elif defined(__GNUC__)
    const QString compiler = QStringLiteral("GCC ") + QLatin1StringView(__VERSION__);
#else
    const QString compiler = QStringLiteral("C++");
#endif
    return QStringLiteral("Qt %1, %2").arg(QLatin1StringView(qVersion()), compiler);
}

QStringList headerLines()
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 pid = QCoreApplication::applicationPid();
    return {
        QStringLiteral("Quarlend diagnostics log for %1 %2").arg(applicationName(), applicationVersion()),
        QStringLiteral("Started %1 %2, process %3")
            .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), SystemInfo::utcOffset(now))
            .arg(pid),
        QStringLiteral("System: %1 (%2), %3")
            .arg(SystemInfo::operatingSystem(), SystemInfo::architecture(), runtimeDescription()),
        QStringLiteral("Passwords, connection strings, tokens and row values are never written here. Times are UTC."),
    };
}

QString fileTimeText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QString folderOrDefault(const QString& folder)
{
    return folder.isEmpty() ? DiagnosticLog::defaultFolder() : folder;
}

// The caller holds the lock.
void closeLocked(LogState& state)
{
    const int fd = state.fd;
    state.on.store(false, std::memory_order_release);
    state.fd = -1;
    state.path.clear();
    if (fd >= 0)
        ::close(fd); // a failure to close loses nothing: every line was already handed to the system
}

// The caller holds the lock. A failed write turns the log off.
void writeLocked(LogState& state, const QByteArray& line)
{
    if (state.fd < 0)
        return;
    if (writeAll(state.fd, line) != 0)
        closeLocked(state);
}

// A new file that nobody else made: O_EXCL refuses a file or link planted under the name. Two turn-ons in
// the same millisecond would share a name, so a taken name waits for the clock to move on.
int openNewLogFile(const QString& folder, QString& path)
{
    const QString prefix = folder + QLatin1Char('/') + DiagnosticLog::appName() + QLatin1Char('-');
    const QString suffix = QStringLiteral("-%1.log").arg(QCoreApplication::applicationPid());
    for (int attempt = 0;; ++attempt) {
        path = prefix + fileTimeText() + suffix;
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (error != EEXIST || attempt >= 100)
            PrivateFiles::throwFromErrno(error, QStringLiteral("create the log file"), path);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The caller holds the lock (or is the constructor of the state).
std::optional<QString> turnOnLocked(LogState& state, const QString& folder)
{
    if (state.fd >= 0)
        return state.path;
    try {
        const QString target = folderOrDefault(folder);
        PrivateFiles::ensureFolder(target);
        DiagnosticLog::prune(target, DiagnosticLog::appName() + QLatin1Char('-'), olderFilesKept);
        QString path;
        const int fd = openNewLogFile(target, path);
        state.fd = fd;
        state.path = path;
        state.on.store(true, std::memory_order_release);
        for (const QString& line : headerLines()) {
            const int error = writeAll(fd, line.toUtf8() + '\n');
            if (error != 0)
                PrivateFiles::throwFromErrno(error, QStringLiteral("write the log file"), path);
        }
        return path;
    } catch (const platform::IoError&) {
    } catch (const platform::AccessDeniedError&) {
    }
    closeLocked(state);
    return std::nullopt;
}

LogState::LogState()
{
    if (DiagnosticLog::isAskedFor(qEnvironmentVariable("QUARLEND_DIAGNOSTICS"))) {
        std::lock_guard guard(lock);
        turnOnLocked(*this, {});
    }
}

LogState& state()
{
    static LogState instance;
    return instance;
}

QString demangled(const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString text = QString::fromUtf8(status == 0 && readable ? readable : name);
    std::free(readable);
    return text;
}

struct FailureParts {
    QString typeName;
    QString message;
    std::exception_ptr inner;
};

std::exception_ptr nestedOf(const std::exception& failure)
{
    const auto* nested = dynamic_cast<const std::nested_exception*>(&failure);
    return nested ? nested->nested_ptr() : nullptr;
}

FailureParts partsOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const platform::Error& e) {
        return {demangled(typeid(e).name()), e.message(), e.inner() ? e.inner() : nestedOf(e)};
    } catch (const std::exception& e) {
        return {demangled(typeid(e).name()), QString::fromUtf8(e.what()), nestedOf(e)};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type ? demangled(type->name()) : QString(), QString(), nullptr};
    }
}

// The failure's type and message and those of its inner failures, one line each; not scrubbed.
QString chainOf(const std::exception_ptr& failure)
{
    if (!failure)
        return QStringLiteral("");
    FailureParts outer = partsOf(failure);
    QString text = outer.typeName + QStringLiteral(": ") + outer.message;
    std::exception_ptr inner = outer.inner;
    for (int depth = 0; inner && depth < maxChainDepth; ++depth) {
        FailureParts parts = partsOf(inner);
        text += QStringLiteral("\n  Inner: ") + parts.typeName + QStringLiteral(": ") + parts.message;
        inner = parts.inner;
    }
    return text;
}

// The calls that led to one of the tool's own failures; other failures carry none.
QStringList stackOf(const std::exception_ptr& failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const platform::Error& e) {
        return e.stackTrace();
    } catch (...) {
        return {};
    }
}

struct LogFile {
    QString name;
    timespec modified;
};

bool newerFirst(const LogFile& a, const LogFile& b)
{
    if (a.modified.tv_sec != b.modified.tv_sec)
        return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec)
        return a.modified.tv_nsec > b.modified.tv_nsec;
    return QStringView(a.name).compare(QStringView(b.name), Qt::CaseSensitive) > 0;
}

} // namespace

void DiagnosticLog::setApplication(const QString& name, const QString& version)
{
    ApplicationInfo& info = applicationInfo();
    std::lock_guard guard(info.lock);
    info.name = name;
    info.version = version;
}

bool DiagnosticLog::isOn()
{
    LogState& log = state();
    std::lock_guard guard(log.lock);
    return log.fd >= 0;
}

std::optional<QString> DiagnosticLog::filePath()
{
    LogState& log = state();
    std::lock_guard guard(log.lock);
    if (log.fd < 0)
        return std::nullopt;
    return log.path;
}

std::optional<QString> DiagnosticLog::turnOn(const QString& folder)
{
    LogState& log = state();
    std::lock_guard guard(log.lock);
    return turnOnLocked(log, folder);
}

void DiagnosticLog::turnOff()
{
    write(QStringLiteral("Log"), QStringLiteral("Diagnostics turned off."));
    LogState& log = state();
    std::lock_guard guard(log.lock);
    closeLocked(log);
}

void DiagnosticLog::write(const QString& category, const QString& message)
{
    LogState& log = state();
    if (!log.on.load(std::memory_order_acquire))
        return;
    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QByteArray line = (time + QStringLiteral("Z [") + category + QStringLiteral("] ") + SecretScrubber::scrub(message))
                          .toUtf8();
    line.append('\n');
    std::lock_guard guard(log.lock);
    writeLocked(log, line);
}

void DiagnosticLog::error(const QString& category, const QString& what, const std::exception_ptr& failure)
{
    if (!state().on.load(std::memory_order_acquire))
        return;
    write(category, what + QStringLiteral(" failed: ") + describe(failure));
}

QString DiagnosticLog::describe(const std::exception_ptr& failure)
{
    return SecretScrubber::scrub(chainOf(failure));
}

QString DiagnosticLog::describeWithStack(const std::exception_ptr& failure)
{
    QString text = chainOf(failure);
    for (const QString& call : stackOf(failure))
        text += QStringLiteral("\n   at ") + call;
    return SecretScrubber::scrub(text);
}

std::optional<QString> DiagnosticLog::saveCrash(const QString& report, const QString& folder)
{
    const QString scrubbed = SecretScrubber::scrub(report);
    write(QStringLiteral("Crash"), scrubbed);
    try {
        const QString target = folderOrDefault(folder);
        PrivateFiles::ensureFolder(target);
        const QString prefix = QStringLiteral("crash-") + appName() + QLatin1Char('-');
        prune(target, prefix, olderFilesKept);
        const int number = crashCounter.fetch_add(1) + 1;
        const QString path = QStringLiteral("%1/%2%3-%4-%5.log")
                                 .arg(target, prefix, fileTimeText(),
                                      QString::number(QCoreApplication::applicationPid()), QString::number(number));
        PrivateFiles::replaceFile(path, scrubbed.toUtf8());
        return path;
    } catch (const platform::IoError&) {
    } catch (const platform::AccessDeniedError&) {
    }
    return std::nullopt;
}

bool DiagnosticLog::isAskedFor(const QString& value)
{
    if (value.isNull())
        return false;
    const QString trimmed = value.trimmed();
    for (const char16_t* yes : {u"1", u"true", u"yes", u"on"}) {
        if (trimmed.compare(QStringView(yes), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString DiagnosticLog::appName()
{
    QString name = applicationName();
    for (QChar& c : name) {
        if (!c.isLetter() && c.category() != QChar::Number_DecimalDigit && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    return name;
}

QString DiagnosticLog::defaultFolder()
{
    return QuarlendPaths::appDataFolder() + QStringLiteral("/logs");
}

void DiagnosticLog::prune(const QString& folder, const QString& prefix, int keep)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        PrivateFiles::throwFromErrno(errno, QStringLiteral("list the folder"), folder);
    std::vector<LogFile> files;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.size() < prefix.size() + 4 || !name.startsWith(prefix) || !name.endsWith(u".log"))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode))
            continue;
        files.push_back({name, st.st_mtim});
    }
    std::sort(files.begin(), files.end(), newerFirst);
    for (std::size_t i = std::size_t(std::max(keep, 0)); i < files.size(); ++i)
        ::unlinkat(dirFd, QFile::encodeName(files[i].name).constData(), 0); // a file that stays is skipped
    ::closedir(dir);
}

} // namespace quarlend::core
