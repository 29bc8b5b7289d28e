#include "sql/sql_password_required_exception.h"
#include "sql/sql_passwords.h"
#include "../common/qt_print.h"
#include "fake_secret_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using quarlend::platform::ArgumentError;
using quarlend::platform::InvalidOperationError;
using quarlend::sql::SqlPasswordRequiredException;
using quarlend::sql::SqlPasswords;
using quarlend::sql::testing::FakeSecretStore;

namespace {

class SqlPasswordsTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    SqlPasswords passwords{store};
};

// Runs the call and returns the ArgumentError's parameter name, or a note that none was thrown.
template <typename Call>
QString paramNameOf(Call call)
{
    try {
        call();
    } catch (const ArgumentError& e) {
        return e.paramName();
    }
    return QStringLiteral("(no ArgumentError)");
}

} // namespace

TEST_F(SqlPasswordsTest, OneKeyForEveryWayOfWritingServerAndLogin)
{
    passwords.set(u" Sales01.Example.COM  "_qs, u"\tAnn "_qs, u" Pa ss "_qs, true);

    EXPECT_EQ(passwords.get(u"sales01.example.com"_qs, u"ann"_qs), u" Pa ss "_qs);
    EXPECT_EQ(store->entries.keys(), QStringList{u"sql-login|sales01.example.com|ann"_qs});
    EXPECT_EQ(store->entries.value(u"sql-login|sales01.example.com|ann"_qs), u" Pa ss "_qs);
}

TEST_F(SqlPasswordsTest, ACacheHitDoesNotReadTheStore)
{
    passwords.set(u"s"_qs, u"u"_qs, u"p"_qs, false);
    EXPECT_EQ(passwords.get(u"s"_qs, u"u"_qs), u"p"_qs);
    EXPECT_EQ(store->gets, 0);
}

TEST_F(SqlPasswordsTest, ARememberedPasswordIsReadOnceAndThenCached)
{
    store->entries.insert(u"sql-login|s|u"_qs, u"remembered"_qs);
    EXPECT_EQ(passwords.get(u"S"_qs, u"U"_qs), u"remembered"_qs);
    store->entries.clear();
    EXPECT_EQ(passwords.get(u"s"_qs, u"u"_qs), u"remembered"_qs);
    EXPECT_EQ(store->gets, 1);
}

TEST_F(SqlPasswordsTest, SettingWithoutRememberForgetsTheRememberedPassword)
{
    passwords.set(u"s"_qs, u"u"_qs, u"old"_qs, true);
    passwords.set(u"s"_qs, u"u"_qs, u"new"_qs, false);

    EXPECT_TRUE(store->entries.isEmpty());
    EXPECT_EQ(passwords.get(u"s"_qs, u"u"_qs), u"new"_qs);
    SqlPasswords afterRestart(store);
    EXPECT_EQ(afterRestart.get(u"s"_qs, u"u"_qs), std::nullopt);
}

TEST_F(SqlPasswordsTest, AnUnreachableStoreStillKeepsThePasswordForThisRun)
{
    store->unreachable = true;
    try {
        passwords.set(u"s"_qs, u"u"_qs, u"typed"_qs, true);
        FAIL() << "set succeeded without a store";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.message(), u"Quarlend keeps the password until it closes, but cannot remember it: the system's "
                               "secure store cannot be reached. On Linux, install and unlock a keyring such as "
                               "gnome-keyring."_qs);
        EXPECT_TRUE(e.inner());
    }
    EXPECT_EQ(passwords.get(u"s"_qs, u"u"_qs), u"typed"_qs);
}

TEST_F(SqlPasswordsTest, ForgetDropsTheCacheAndTheStoreEntry)
{
    passwords.set(u"s"_qs, u"u"_qs, u"p"_qs, true);
    passwords.forget(u" S "_qs, u"U"_qs);
    EXPECT_TRUE(store->entries.isEmpty());
    EXPECT_EQ(passwords.get(u"s"_qs, u"u"_qs), std::nullopt);
}

TEST_F(SqlPasswordsTest, ForgetReadsTheStoresCopyAgainWhenTheStoreKeptIt)
{
    passwords.set(u"s"_qs, u"u"_qs, u"p"_qs, true);
    store->unreachable = true; // the remove fails and the entry stays in the store
    passwords.forget(u"s"_qs, u"u"_qs);
    store->unreachable = false;
    EXPECT_EQ(passwords.get(u"s"_qs, u"u"_qs), u"p"_qs);
}

// A refused login forgets the password while another thread may be reading the store's copy: what that
// read brings back must not return to the cache. The store's read waits until the forget (or set) is done.
TEST(SqlPasswordsRace, AForgetOrSetWhileTheStoreIsReadIsNotUndone)
{
    const struct {
        const char* name;
        std::function<void(SqlPasswords&)> between;
        std::optional<QString> after;
    } cases[] = {
        {"forget", [](SqlPasswords& p) { p.forget(u"s"_qs, u"u"_qs); }, std::nullopt},
        {"set", [](SqlPasswords& p) { p.set(u"s"_qs, u"u"_qs, u"typed again"_qs, false); }, u"typed again"_qs},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<FakeSecretStore>();
        store->entries.insert(u"sql-login|s|u"_qs, u"refused"_qs);
        SqlPasswords passwords(store);
        std::promise<void> reading;
        std::promise<void> done;
        store->afterNextRead = [&] {
            reading.set_value();
            done.get_future().wait();
        };
        std::thread reader([&] { passwords.get(u"s"_qs, u"u"_qs); });
        reading.get_future().wait();
        c.between(passwords);
        done.set_value();
        reader.join();

        EXPECT_EQ(passwords.get(u"s"_qs, u"u"_qs), c.after) << c.name;
    }
}

TEST_F(SqlPasswordsTest, AnEmptyPasswordChangesNothing)
{
    passwords.set(u"s"_qs, u"u"_qs, u"kept"_qs, true);
    for (const QString& empty : {QString(), QString(u""_qs)}) {
        EXPECT_EQ(paramNameOf([&] { passwords.set(u"s"_qs, u"u"_qs, empty, true); }), u"Password"_qs);
        EXPECT_EQ(paramNameOf([&] { passwords.set(u" "_qs, u"u"_qs, empty, true); }), u"Password"_qs)
            << "the password is checked before the key";
    }
    EXPECT_EQ(passwords.get(u"s"_qs, u"u"_qs), u"kept"_qs);
    EXPECT_EQ(store->entries.value(u"sql-login|s|u"_qs), u"kept"_qs);
}

TEST_F(SqlPasswordsTest, ABlankServerOrLoginIsRefusedBeforeTouchingAnything)
{
    struct Case {
        QString server;
        QString userName;
        QString paramName;
    };
    const Case cases[] = {
        {QString(), u"u"_qs, u"Server"_qs},   {u""_qs, u"u"_qs, u"Server"_qs},  {u" \t"_qs, u"u"_qs, u"Server"_qs},
        {u"s"_qs, QString(), u"UserName"_qs}, {u"s"_qs, u""_qs, u"UserName"_qs}, {u"s"_qs, u"  "_qs, u"UserName"_qs},
        {u" "_qs, u" "_qs, u"Server"_qs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paramNameOf([&] { passwords.get(c.server, c.userName); }), c.paramName);
        EXPECT_EQ(paramNameOf([&] { passwords.set(c.server, c.userName, u"p"_qs, true); }), c.paramName);
        EXPECT_EQ(paramNameOf([&] { passwords.forget(c.server, c.userName); }), c.paramName);
    }
    EXPECT_EQ(store->gets, 0);
    EXPECT_TRUE(store->entries.isEmpty());
}

TEST_F(SqlPasswordsTest, ThreadsSettingAndReadingLoseNoPassword)
{
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const QString server = QStringLiteral("server%1").arg(t);
                const QString user = QStringLiteral("user%1").arg(i);
                passwords.set(server, user, server + user, i % 2 == 0);
                passwords.get(server, QStringLiteral("user%1").arg(i / 2));
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const QString server = QStringLiteral("server%1").arg(t);
            const QString user = QStringLiteral("user%1").arg(i);
            ASSERT_EQ(passwords.get(server, user), server + user);
        }
    }
    EXPECT_EQ(store->entries.size(), threads * perThread / 2);
}

TEST(SqlPasswordRequiredException, SaysWhatIsMissingOrRefused)
{
    const SqlPasswordRequiredException missing(u"sales01"_qs, u"ann"_qs, false);
    EXPECT_EQ(missing.message(), u"Enter the password for ann on sales01."_qs);
    EXPECT_FALSE(missing.refused());
    EXPECT_FALSE(missing.inner());

    const auto cause = std::make_exception_ptr(std::runtime_error("Login failed for user 'ann'."));
    const SqlPasswordRequiredException refused(u"sales01"_qs, u"ann"_qs, true, cause);
    EXPECT_EQ(refused.message(), u"SQL Server refused the password for ann on sales01. Enter it again."_qs);
    EXPECT_EQ(refused.server(), u"sales01"_qs);
    EXPECT_EQ(refused.userName(), u"ann"_qs);
    EXPECT_TRUE(refused.refused());
    EXPECT_EQ(refused.inner(), cause);
}

TEST(SqlPasswordsShared, IsOneInstance)
{
    EXPECT_EQ(&SqlPasswords::shared(), &SqlPasswords::shared());
}
