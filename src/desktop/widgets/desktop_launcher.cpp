#include "desktop/widgets/desktop_launcher.h"

#include "desktop/widgets/error_text.h"
#include "platform/errors.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QProcess>
#include <QPromise>
#include <QTemporaryFile>
#include <QTimer>

#include <chrono>
#include <memory>

namespace quarlend::desktop {

namespace {

// How long the launcher is watched for its answer. xdg-open ends at once when the desktop has no program for
// the target; when it has one, xdg-open may run it in its own place and end only with it, which nothing waits for.
constexpr std::chrono::seconds launcherAnswer{10};

// The most of what the launcher said that a window shows: a program it started may have talked on before it ended.
constexpr qint64 saidShown = 2000;

int launchesAtWork = 0;

// Counts a launch's wait from its start to its end.
struct AtWork {
    AtWork() { ++launchesAtWork; }
    ~AtWork() { --launchesAtWork; }
    AtWork(const AtWork&) = delete;
    AtWork& operator=(const AtWork&) = delete;
};

QString argumentFor(const QUrl& target)
{
    return target.isLocalFile() ? target.toLocalFile() : target.toString(QUrl::FullyEncoded);
}

// The start of what the launcher wrote to its error output, cut to what a window shows; none when there was no file
// to write it to.
QString saidIn(QFile& file)
{
    if (!file.isOpen())
        return {};
    const QByteArray said = file.read(saidShown + 1);
    if (said.size() <= saidShown)
        return QString::fromLocal8Bit(said).trimmed();
    return QString::fromLocal8Bit(said.first(saidShown)).trimmed() + QChar(0x2026);
}

} // namespace

// The launcher is never stopped: whatever it started belongs to the person now, and it deletes itself once it
// ends.
int DesktopLauncher::atWork()
{
    return launchesAtWork;
}

QCoro::Task<> DesktopLauncher::openAsync(QUrl target)
{
    const AtWork waiting;
    auto* launcher = new QProcess;
    ++launchesAtWork;
    QObject::connect(launcher, &QObject::destroyed, [] { --launchesAtWork; });
    launcher->setStandardInputFile(QProcess::nullDevice());
    launcher->setStandardOutputFile(QProcess::nullDevice());
    // Every program the launcher starts inherits its error output and may outlive it and the tool: a file, never a
    // pipe, whose reader would be gone when the program next writes, and SIGPIPE would end it there. The file is
    // removed when the wait ends; programs that still hold it write on into it unseen.
    QTemporaryFile said(QDir::tempPath() + QStringLiteral("/quarlend-launcher-XXXXXX"));
    launcher->setStandardErrorFile(said.open() ? said.fileName() : QProcess::nullDevice());
    // Answered once: true when the launcher ended or never started, false when it is still at work at the bound.
    auto answered = std::make_shared<QPromise<bool>>();
    answered->start();
    auto answer = [answered](bool ended) {
        if (answered->future().isFinished())
            return;
        answered->addResult(ended);
        answered->finish();
    };
    QObject::connect(launcher, &QProcess::finished, launcher, [launcher, answer] {
        answer(true);
        launcher->deleteLater();
    });
    QObject::connect(launcher, &QProcess::errorOccurred, launcher, [answer](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            answer(true);
    });
    QTimer::singleShot(launcherAnswer, launcher, [answer] { answer(false); });
    const QString program = QString::fromLatin1("xdg-open");
    launcher->start(program, QStringList(argumentFor(target)));
    if (!co_await answered->future())
        co_return;
    if (launcher->error() == QProcess::FailedToStart) {
        launcher->deleteLater(); // it never started, so it never finishes
        throw platform::IoError(program + QString::fromLatin1(" could not be started. Install xdg-utils."));
    }
    if (launcher->exitStatus() == QProcess::NormalExit && launcher->exitCode() == 0)
        co_return;
    QString why = saidIn(said);
    if (why.isEmpty())
        why = program + QString::fromLatin1(" ended with code ") + QString::number(launcher->exitCode()) + u'.';
    throw platform::IoError(why);
}

QCoro::Task<std::optional<QString>> DesktopLauncher::whyNotOpened(QCoro::Task<> opening, QString what)
{
    try {
        co_await std::move(opening);
    } catch (const platform::IoError&) {
        co_return QStringLiteral("Could not open ") + what + QStringLiteral(": ") +
            ErrorText::short_(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace quarlend::desktop
