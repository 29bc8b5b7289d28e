#pragma once

#include "app/services/vellamont_windows.h"
#include "platform/cancel.h"
#include "sql/sql_target.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quarlend::assistant {
class AssistantService;
}
namespace quarlend::desktop {
class AccountViewModel;
class IDialogService;
class SettingsStore;
} // namespace quarlend::desktop
namespace quarlend::entra {
class TokenCredential;
}
namespace quarlend::sql {
class ISqlService;
class SqlPasswords;
} // namespace quarlend::sql
namespace quarlend::vellamont {
class VellamontService;
}

namespace quarlend::app {

class ListStore;

// Makes a new SQL service over the signed-in account's credential, or none.
using SqlServiceFactory = std::function<std::shared_ptr<sql::ISqlService>(std::shared_ptr<entra::TokenCredential>)>;

// The one object through which the tool's view models reach its services, and the few operations several of
// them share. Built once at start-up; the objects it points at outlive it.
class VellamontServices {
public:
    struct Parts {
        SqlServiceFactory sqlServiceFactory;
        desktop::AccountViewModel* account = nullptr;
        assistant::AssistantService* assistant = nullptr;
        desktop::SettingsStore* settings = nullptr;
        ListStore* lists = nullptr;
        desktop::IDialogService* dialogs = nullptr;
        IVellamontWindows* windows = nullptr;
        sql::SqlPasswords* passwords = nullptr;
    };

    explicit VellamontServices(Parts parts);

    const SqlServiceFactory& sqlServiceFactory() const { return parts_.sqlServiceFactory; }
    desktop::AccountViewModel& account() const { return *parts_.account; }
    assistant::AssistantService& assistant() const { return *parts_.assistant; }
    desktop::SettingsStore& settings() const { return *parts_.settings; }
    ListStore& lists() const { return *parts_.lists; }
    desktop::IDialogService& dialogs() const { return *parts_.dialogs; }
    IVellamontWindows& windows() const { return *parts_.windows; }
    sql::SqlPasswords& passwords() const { return *parts_.passwords; }

    // The tenant of the saved settings, read anew each time.
    std::optional<QString> tenantId() const;

    // With the account's credential exactly when one of the targets signs in with Entra. On the UI thread:
    // the credential comes from the account. Its failures pass to the caller.
    QCoro::Task<std::shared_ptr<sql::ISqlService>> getSqlServiceAsync(QList<sql::SqlTarget> targets,
                                                                     platform::CancelToken cancel);
    QCoro::Task<std::shared_ptr<sql::ISqlService>> getSqlServiceAsync(bool withCredential,
                                                                     platform::CancelToken cancel);
    // A new run engine over getSqlServiceAsync(targets).
    QCoro::Task<std::shared_ptr<vellamont::VellamontService>> createRunnerAsync(QList<sql::SqlTarget> targets,
                                                                               platform::CancelToken cancel);

    // Asks for each SQL-login password not at hand, once per server and login (ignoring case and outer
    // blanks); false as soon as the user cancels a prompt. reason is the line the dialog shows.
    QCoro::Task<bool> ensurePasswordsAsync(QList<sql::SqlTarget> targets, std::optional<QString> reason);

    // Keeps the password for the tool's life and remembers it in the secret store (or forgets it there).
    // The secret store's failure text, or none; the password is kept in memory all the same.
    std::optional<QString> rememberPassword(const QString& server, const QString& userName,
                                            const QString& password, bool remember);

    // The line under a database row: "sql01, SQL login sa, trusts its certificate".
    static QString describe(const sql::SqlTarget& target);

private:
    Parts parts_;
};

} // namespace quarlend::app
