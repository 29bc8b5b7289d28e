/*
 * Shows the modal prompts and file pickers the view models ask for, and opens folders and SQL
 * scripts on the desktop. The asynchronous operations call owner_ anew each time, so a dialog goes
 * over whichever window is current then. The password and name prompts and the pickers wait in
 * closed() while the event loop keeps turning, copy the answer out and delete the dialog. The
 * pickers differ in their set-up alone and share pickedPath for the rest. A path bound for the
 * launcher has to pass openablePath first.
 */
#include "app/services/vellamont_windows.h"

#include "app/views/name_window.h"
#include "app/views/password_window.h"
#include "app/views/pick_database_window.h"

#include "desktop/widgets/desktop_launcher.h"

#include <qcoro/qcorosignal.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace quarlend::app {

namespace {

// Opens the dialog modally over its owner and waits until it closes. The result arrives through a queued
// signal of the dialog, which must still exist then: the caller reads its answer and only then deletes it.
QCoro::Task<int> closed(QDialog* dialog)
{
    // open() returns at once, unlike exec(), so no nested event loop runs and the coroutine itself
    // does the waiting.
    dialog->open();
    co_return co_await qCoro(dialog, &QDialog::finished);
}

// The local path of the first item picked, or none.
QCoro::Task<std::optional<QString>> pickedPath(QFileDialog* picker)
{
    QPointer<QFileDialog> guarded(picker);
    const int result = co_await closed(picker);
    // The selection lives in the dialog, so it is copied out before the delete.
    const QList<QUrl> chosen = guarded->selectedUrls();
    delete guarded.data();
    // The result is tested as well as the selection, since a cancelled picker can still have an
    // item selected. An item without a local path, such as one on a remote location, counts as
    // nothing picked.
    if (result != QDialog::Accepted || chosen.isEmpty() || !chosen.first().isLocalFile())
        co_return std::nullopt;
    co_return chosen.first().toLocalFile();
}

// Sets up a picker for one existing file. The caller passes it on to pickedPath, which deletes it.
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

// The view model is held by reference across the wait, so the caller must keep it alive until the
// task completes.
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
    // A name typed without an extension, such as "servers", comes back as "servers.json". The
    // caller may still change the ending, and must then ask about overwriting by itself.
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
        co_await desktop::DesktopLauncher::openAsync(QUrl::fromLocalFile(*openable));
}

std::optional<QString> VellamontWindows::openablePath(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    // An empty canonical path means that nothing exists there or that a link leads nowhere. The
    // checks below see the link's target: a link "run.sql" to "run.sh" is judged as "run.sh" and
    // refused.
    const QFileInfo target(QFileInfo(path).canonicalFilePath());
    if (target.filePath().isEmpty())
        return std::nullopt;
    if (target.isDir())
        return target.filePath();
    // "Load.SQL" passes, "load.sql.desktop" does not, because only the end of the name counts.
    if (target.isFile() && target.fileName().endsWith(QStringLiteral(".sql"), Qt::CaseInsensitive))
        return target.filePath();
    return std::nullopt;
}

} // namespace quarlend::app
