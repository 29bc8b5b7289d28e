#pragma once
// The services a database picker reaches, with stand-ins where the real ones would need a desktop or a sign-in:
// a SQL service the test scripts (or any the test's factory makes), an account that hands out a credential, a
// question whose answer the test sets, and a password cache over a secret store in memory.

#include "app/services/vellamont_services.h"
#include "core/identity/sign_in_service.h"
#include "desktop/account/account_view_model.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/settings/settings_store.h"
#include "platform/errors.h"
#include "platform/thread_pool.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "sqlclient/sql_connection.h"

#include "../sql/fake_secret_store.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorofuture.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>

namespace quarlend::sql {

// A target as its text form in test failures.
inline void PrintTo(const SqlTarget& target, std::ostream* os)
{
    *os << target.toString().toStdString();
}

} // namespace quarlend::sql

namespace quarlend::app::testing {

// Holds the calls that pass it until the test releases them or their call is cancelled. Bounded: a call that
// nobody releases goes on after a while, so a failing test cannot hang.
class Gate {
public:
    void hold()
    {
        std::lock_guard guard(lock_);
        held_ = true;
    }
    void release()
    {
        std::lock_guard guard(lock_);
        held_ = false;
        wake_.notify_all();
    }
    int waiting() const
    {
        std::lock_guard guard(lock_);
        return waiting_;
    }
    // Throws OperationCancelledError when the call was cancelled while it waited.
    void pass(const platform::CancelToken& cancel)
    {
        const platform::CancelRegistration registration = cancel.onCancel([this] {
            std::lock_guard guard(lock_);
            wake_.notify_all();
        });
        std::unique_lock guard(lock_);
        ++waiting_;
        wake_.wait_for(guard, std::chrono::seconds(20), [&] { return !held_ || cancel.isCancellationRequested(); });
        --waiting_;
        guard.unlock();
        cancel.throwIfCancelled();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool held_ = false;
    int waiting_ = 0;
};

// Answers every listing and test as the test says, and keeps what it was asked. Its blocking calls run on the
// thread pool.
class FakeSqlService : public sql::ISqlService {
public:
    QStringList getServerDatabases(const sql::SqlTarget& target, const platform::CancelToken& cancel) override
    {
        record(listed, target);
        listGate.pass(cancel);
        if (listFailure)
            std::rethrow_exception(listFailure);
        return databases;
    }
    sql::SqlConnectionReport test(const sql::SqlTarget& target, const platform::CancelToken& cancel) override
    {
        record(tested, target);
        testGate.pass(cancel);
        if (testFailure)
            std::rethrow_exception(testFailure);
        return {target.server, target.database, target.userName.value_or(QString()), QStringLiteral("16.0"), {}};
    }
    std::unique_ptr<sqlclient::SqlConnection> open(const sql::SqlTarget&, const platform::CancelToken&) override
    {
        throw platform::InvalidOperationError(QStringLiteral("The picker opens nothing itself."));
    }
    QCoro::Task<QList<sql::SqlDatabaseInfo>> getAzureDatabasesAsync(std::optional<QString> tenantId,
                                                                    platform::CancelToken cancel) override
    {
        tenants.push_back(tenantId);
        co_await passOnThreadPool(listGate, cancel);
        if (listFailure)
            std::rethrow_exception(listFailure);
        co_return azureDatabases;
    }

    std::vector<sql::SqlTarget> listedTargets() const
    {
        std::lock_guard guard(lock_);
        return listed;
    }
    std::vector<sql::SqlTarget> testedTargets() const
    {
        std::lock_guard guard(lock_);
        return tested;
    }

    QStringList databases;
    QList<sql::SqlDatabaseInfo> azureDatabases;
    std::exception_ptr listFailure;
    std::exception_ptr testFailure;
    std::vector<std::optional<QString>> tenants;
    Gate listGate;
    Gate testGate;

private:
    // Made outside the coroutine: GCC 12 mishandles a lambda made inside a co_await expression.
    static QFuture<bool> passOnThreadPool(Gate& gate, platform::CancelToken cancel)
    {
        return platform::onThreadPool<bool>([&gate, cancel] {
            gate.pass(cancel);
            return true;
        });
    }

    void record(std::vector<sql::SqlTarget>& into, const sql::SqlTarget& target)
    {
        std::lock_guard guard(lock_);
        into.push_back(target);
    }

    mutable std::mutex lock_;
    std::vector<sql::SqlTarget> listed;
    std::vector<sql::SqlTarget> tested;
};

// A token for anything it is asked, and how often it was asked.
class FixedTokenCredential : public entra::TokenCredential {
public:
    explicit FixedTokenCredential(QString token) : token_(std::move(token)) {}
    entra::AccessToken getToken(const entra::TokenRequestContext&, const platform::CancelToken&) override
    {
        return {token_, QDateTime::currentDateTimeUtc().addSecs(3600)};
    }

private:
    QString token_;
};

// Signed in already: every credential request gets the same credential.
class SignedInService : public core::ISignInService {
public:
    QCoro::Task<std::shared_ptr<entra::TokenCredential>> getCredentialAsync(core::SignInMode,
                                                                           platform::CancelToken) override
    {
        ++credentialRequests;
        // QCoro moves from an lvalue handed to co_return: the test's credential stays.
        std::shared_ptr<entra::TokenCredential> handedOut = credential;
        co_return handedOut;
    }
    QCoro::Task<core::SignInAccount> signInAsync(platform::CancelToken) override
    {
        throw platform::InvalidOperationError(QStringLiteral("The picker never signs in."));
    }
    QCoro::Task<std::optional<core::SignInAccount>> getAccountAsync(platform::CancelToken) override
    {
        co_return core::SignInAccount{userName, QStringLiteral("tenant-1")};
    }
    bool signOut() override { return false; }

    std::shared_ptr<entra::TokenCredential> credential =
        std::make_shared<FixedTokenCredential>(QStringLiteral("picker-token"));
    int credentialRequests = 0;
    QString userName = QStringLiteral("ann@contoso.example");
};

// The user's answer to every question, and the questions asked.
class AnsweringDialogs : public desktop::IDialogService {
public:
    QCoro::Task<bool> confirmAsync(QString question, QString detail) override
    {
        questions.append(question);
        details.append(detail);
        co_return answer;
    }

    bool answer = false;
    QStringList questions;
    QStringList details;
};

// The services object over the stand-ins. By default each service made is the one fake; a test may make its
// own factory. The credentials the factory was handed are kept.
class PickerServices {
public:
    PickerServices()
    {
        account.setIsSignedIn(true);
        factory = [this](std::shared_ptr<entra::TokenCredential>) -> std::shared_ptr<sql::ISqlService> {
            return sql;
        };
    }

    std::shared_ptr<FakeSqlService> sql = std::make_shared<FakeSqlService>();
    SqlServiceFactory factory;
    std::vector<std::shared_ptr<entra::TokenCredential>> credentials;
    QTemporaryDir folder;
    desktop::SettingsStore settings{folder.filePath(QStringLiteral("desktop.json"))};
    SignedInService signIn;
    desktop::AccountViewModel account{signIn, settings};
    AnsweringDialogs dialogs;
    std::shared_ptr<quarlend::sql::testing::FakeSecretStore> store =
        std::make_shared<quarlend::sql::testing::FakeSecretStore>();
    quarlend::sql::SqlPasswords passwords{store};
    VellamontServices services{VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential> credential) {
            credentials.push_back(credential);
            return factory(std::move(credential));
        },
        &account, nullptr, &settings, nullptr, &dialogs, nullptr, &passwords}};
};

// Runs a command's body to its end; false when it has not ended within the guard.
[[nodiscard]] inline bool runCommand(platform::AsyncCommand* command, int guardMs = 10000)
{
    command->execute();
    return QTest::qWaitFor([command] { return !command->isRunning(); }, guardMs);
}

} // namespace quarlend::app::testing
