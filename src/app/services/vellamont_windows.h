#pragma once

#include "app/services/sql_password_answer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace quarlend::app {

class PickDatabaseViewModel;

// The window that is to own a modal dialog, or none (then nothing is shown).
using OwnerWindow = std::function<QWidget*()>;

// A name's problem text, or none when the (trimmed) name can be used.
using NameValidator = std::function<std::optional<QString>(const QString& name)>;

// Every window, dialog, picker and launcher the view models need. Each operation asks the owner-window
// function first; with no owner it shows nothing and completes at once with no result.
class IVellamontWindows {
public:
    virtual ~IVellamontWindows() = default;

    // The database picker over the view model, modal; the picked databases are read from the view model.
    virtual QCoro::Task<> showPickDatabaseAsync(PickDatabaseViewModel& picker) = 0;
    // None when cancelled or closed.
    virtual QCoro::Task<std::optional<SqlPasswordAnswer>> askPasswordAsync(QString server, QString userName,
                                                                          std::optional<QString> reason) = 0;
    // The accepted name, trimmed; none when cancelled or closed.
    virtual QCoro::Task<std::optional<QString>> askNameAsync(QString heading, QString initial,
                                                            NameValidator validator) = 0;
    virtual QCoro::Task<std::optional<QString>> pickScriptAsync() = 0;
    virtual QCoro::Task<std::optional<QString>> pickFolderAsync(QString title) = 0;
    virtual QCoro::Task<std::optional<QString>> pickProjectAsync() = 0;
    virtual QCoro::Task<std::optional<QString>> pickSaveProjectAsync(QString suggestedName) = 0;
    // A folder opens in the file manager, a file in the desktop's default application for it. Fails with an
    // I/O error saying why when the desktop could not open it.
    virtual QCoro::Task<> openFileAsync(QString path) = 0;
};

// The windows, dialogs and pickers over the window the owner function names, and the desktop's launcher.
class VellamontWindows : public IVellamontWindows {
public:
    explicit VellamontWindows(OwnerWindow owner);

    QCoro::Task<> showPickDatabaseAsync(PickDatabaseViewModel& picker) override;
    QCoro::Task<std::optional<SqlPasswordAnswer>> askPasswordAsync(QString server, QString userName,
                                                                  std::optional<QString> reason) override;
    QCoro::Task<std::optional<QString>> askNameAsync(QString heading, QString initial,
                                                    NameValidator validator) override;
    QCoro::Task<std::optional<QString>> pickScriptAsync() override;
    QCoro::Task<std::optional<QString>> pickFolderAsync(QString title) override;
    QCoro::Task<std::optional<QString>> pickProjectAsync() override;
    QCoro::Task<std::optional<QString>> pickSaveProjectAsync(QString suggestedName) override;
    // Only a SQL script (a regular file whose name ends in ".sql", any case) or a folder, after following
    // links: the path may come from a project file, and the launcher would run a program or a .desktop file.
    // Anything else opens nothing, without a word.
    QCoro::Task<> openFileAsync(QString path) override;

    // The path openFileAsync hands to the launcher, links followed; none when it opens nothing.
    static std::optional<QString> openablePath(const QString& path);

private:
    OwnerWindow owner_;
};

} // namespace quarlend::app
