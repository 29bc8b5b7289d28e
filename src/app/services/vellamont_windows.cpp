#include "app/services/vellamont_windows.h"

#include "app/views/name_window.h"
#include "app/views/password_window.h"
#include "app/views/pick_database_window.h"

#include "platform/errors.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QTimer>
#include <QUrl>

namespace quarlend::app {

namespace {

// Opens the dialog modally over its owner and waits until it closes. The result arrives through a queued
// signal of the dialog, which must still exist then: the caller reads its answer and only then deletes it.
QCoro::Task<int> closed(QDialog* dialog)
{
    dialog->open();
    co_return co_await qCoro(dialog, &QDialog::finished);
}

// The local path of the first item picked, or none.
QCoro::Task<std::optional<QString>> pickedPath(QFileDialog* picker)
{
    QPointer<QFileDialog> guarded(picker);
    const int result = co_await closed(picker);
    const QList<QUrl> chosen = guarded->selectedUrls();
    delete guarded.data();
    if (result != QDialog::Accepted || chosen.isEmpty() || !chosen.first().isLocalFile())
        co_return std::nullopt;
    co_return chosen.first().toLocalFile();
}

// How long the launcher is watched for its answer. xdg-open ends at once when the desktop has no program for
// the file; when it has one, xdg-open may run it in its own place and end only with it, which nothing waits for.
constexpr std::chrono::seconds launcherAnswer{10};

// Hands the path to the desktop's launcher; fails with what the launcher said when it could not open it. The
// launcher is never stopped: whatever it started belongs to the person now, and it deletes itself once it ends.
QCoro::Task<> launch(QString path)
{
    auto* launcher = new QProcess;
    launcher->setStandardInputFile(QProcess::nullDevice());
    launcher->setStandardOutputFile(QProcess::nullDevice());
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
    launcher->start(program, QStringList(path));
    if (!co_await answered->future()) {
        // Nobody reads what it says from now on, and a program the launcher runs may talk for as long as it runs.
        QObject::connect(launcher, &QProcess::readyReadStandardError, launcher,
                         [launcher] { launcher->readAllStandardError(); });
        launcher->readAllStandardError();
        co_return;
    }
    if (launcher->error() == QProcess::FailedToStart) {
        launcher->deleteLater(); // it never started, so it never finishes
        throw platform::IoError(program + QString::fromLatin1(" could not be started. Install xdg-utils."));
    }
    if (launcher->exitStatus() == QProcess::NormalExit && launcher->exitCode() == 0)
        co_return;
    QString said = QString::fromLocal8Bit(launcher->readAllStandardError()).trimmed();
    if (said.isEmpty())
        said = program + QString::fromLatin1(" ended with code ") + QString::number(launcher->exitCode()) + u'.';
    throw platform::IoError(said);
}

QFileDialog* openPicker(QWidget* owner, const QString& title, const QStringList& filters)
{
    auto* picker = new QFileDialog(owner, title);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setNameFilters(filters);
    return picker;
}

} // namespace

VellamontWindows::VellamontWindows(OwnerWindow owner)
    : owner_(std::move(owner))
{
}

QCoro::Task<> VellamontWindows::showPickDatabaseAsync(PickDatabaseViewModel& picker)
{
    QWidget* owner = owner_();
    if (!owner)
        co_return;
    co_await PickDatabaseWindow::showAsync(picker, owner);
}

QCoro::Task<std::optional<SqlPasswordAnswer>> VellamontWindows::askPasswordAsync(QString server, QString userName,
                                                                                 std::optional<QString> reason)
{
    QWidget* owner = owner_();
    if (!owner)
        co_return std::nullopt;
    QPointer<PasswordWindow> window = new PasswordWindow(server, userName, reason, owner);
    co_await closed(window.data());
    std::optional<SqlPasswordAnswer> answer = window->answer();
    delete window.data();
    co_return answer;
}

QCoro::Task<std::optional<QString>> VellamontWindows::askNameAsync(QString heading, QString initial,
                                                                   NameValidator validator)
{
    QWidget* owner = owner_();
    if (!owner)
        co_return std::nullopt;
    QPointer<NameWindow> window = new NameWindow(heading, initial, std::move(validator), owner);
    co_await closed(window.data());
    std::optional<QString> name = window->name();
    delete window.data();
    co_return name;
}

QCoro::Task<std::optional<QString>> VellamontWindows::pickScriptAsync()
{
    QWidget* owner = owner_();
    if (!owner)
        co_return std::nullopt;
    const QStringList filters{QStringLiteral("SQL script (*.sql)"), QStringLiteral("Any file (*)")};
    co_return co_await pickedPath(openPicker(owner, QStringLiteral("Choose the SQL script to run"), filters));
}

QCoro::Task<std::optional<QString>> VellamontWindows::pickFolderAsync(QString title)
{
    QWidget* owner = owner_();
    if (!owner)
        co_return std::nullopt;
    auto* picker = new QFileDialog(owner, title);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    co_return co_await pickedPath(picker);
}

QCoro::Task<std::optional<QString>> VellamontWindows::pickProjectAsync()
{
    QWidget* owner = owner_();
    if (!owner)
        co_return std::nullopt;
    const QStringList filters{QStringLiteral("SQL Vellamont project (*.vellamont.json)"),
                              QStringLiteral("JSON (*.json)")};
    co_return co_await pickedPath(openPicker(owner, QStringLiteral("Choose a SQL Vellamont project file"), filters));
}

QCoro::Task<std::optional<QString>> VellamontWindows::pickSaveProjectAsync(QString suggestedName)
{
    QWidget* owner = owner_();
    if (!owner)
        co_return std::nullopt;
    auto* picker = new QFileDialog(owner, QStringLiteral("Save the SQL Vellamont project file"));
    picker->setAcceptMode(QFileDialog::AcceptSave);
    picker->setFileMode(QFileDialog::AnyFile);
    picker->setNameFilter(QStringLiteral("SQL Vellamont project (*.vellamont.json)"));
    picker->setDefaultSuffix(QStringLiteral("json"));
    picker->setOption(QFileDialog::DontConfirmOverwrite, false);
    picker->selectFile(suggestedName);
    co_return co_await pickedPath(picker);
}

QCoro::Task<> VellamontWindows::openFileAsync(QString path)
{
    if (!owner_())
        co_return;
    if (const std::optional<QString> openable = openablePath(path))
        co_await launch(*openable);
}

std::optional<QString> VellamontWindows::openablePath(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo target(QFileInfo(path).canonicalFilePath());
    if (target.filePath().isEmpty())
        return std::nullopt;
    if (target.isDir())
        return target.filePath();
    if (target.isFile() && target.fileName().endsWith(QStringLiteral(".sql"), Qt::CaseInsensitive))
        return target.filePath();
    return std::nullopt;
}

} // namespace quarlend::app
