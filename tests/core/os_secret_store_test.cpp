// Against a real Secret Service: gnome-keyring on a private session bus (test.sh runs these).
#include "core/identity/os_secret_store.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "../common/secret_service_item.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using quarlend::core::OsSecretStore;
using quarlend::core::SecureStoreUnavailableException;
using quarlend::platform::JsonError;
using quarlend::testing::SecretServiceItem;

namespace {

class OsSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString reason = SecretServiceItem::notOnTestBus("private");
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(data.isValid());
        SecretServiceItem::clear();
    }
    void TearDown() override
    {
        if (SecretServiceItem::notOnTestBus("private").isEmpty())
            SecretServiceItem::clear();
    }

    QString marker() const { return data.path() + QStringLiteral("/secrets.bin"); }

    QTemporaryDir data;
    OsSecretStore store{data.path()};
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST_F(OsSecretStoreTest, SetKeepsOtherNamesAndAReplacedValueKeepsItsPlace)
{
    store.set(u"sql-login|s|ann"_qs, u"first"_qs);
    store.set(u"assistant-key:openai"_qs, u"sk-\"quoted\" <ü>"_qs);
    store.set(u"third"_qs, u"3"_qs);
    store.set(u"sql-login|s|ann"_qs, u"second"_qs);

    EXPECT_EQ(store.get(u"sql-login|s|ann"_qs), u"second"_qs);
    EXPECT_EQ(store.get(u"assistant-key:openai"_qs), u"sk-\"quoted\" <ü>"_qs);
    EXPECT_EQ(store.get(u"missing"_qs), std::nullopt);
    EXPECT_EQ(SecretServiceItem::content(),
              QByteArray(R"({"sql-login|s|ann":"second","assistant-key:openai":"sk-\u0022quoted\u0022 \u003C\u00FC\u003E","third":"3"})"));
}

TEST_F(OsSecretStoreTest, TheMarkerFileIsPrivateAndHoldsNoSecret)
{
    store.set(u"name"_qs, u"value"_qs);
    ASSERT_TRUE(QFileInfo::exists(marker()));
    EXPECT_EQ(QFileInfo(marker()).size(), 0);
    EXPECT_EQ(modeOf(marker()), 0600u);
    EXPECT_EQ(modeOf(data.path()), 0700u);
}

TEST_F(OsSecretStoreTest, RemovingTheLastNameClearsTheItemAndTheMarker)
{
    store.set(u"a"_qs, u"1"_qs);
    store.set(u"b"_qs, u"2"_qs);
    EXPECT_TRUE(store.remove(u"a"_qs));
    EXPECT_EQ(SecretServiceItem::content(), QByteArray(R"({"b":"2"})"));
    EXPECT_TRUE(store.remove(u"b"_qs));

    EXPECT_EQ(SecretServiceItem::lookup(), std::nullopt) << "an empty map is never stored";
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_EQ(store.get(u"b"_qs), std::nullopt);
    EXPECT_FALSE(store.remove(u"b"_qs));
}

TEST_F(OsSecretStoreTest, RemovingAnAbsentNameWritesNothing)
{
    store.set(u"a"_qs, u"1"_qs);
    ASSERT_TRUE(SecretServiceItem::store(QByteArray(R"({"a":"1", "b" : "2"})").toBase64()));
    EXPECT_FALSE(store.remove(u"c"_qs));
    EXPECT_EQ(SecretServiceItem::content(), QByteArray(R"({"a":"1", "b" : "2"})")) << "the item was rewritten";
}

TEST_F(OsSecretStoreTest, NamesDifferingOnlyInCaseAreTwoSecrets)
{
    store.set(u"Key"_qs, u"upper"_qs);
    store.set(u"key"_qs, u"lower"_qs);
    EXPECT_EQ(store.get(u"Key"_qs), u"upper"_qs);
    EXPECT_EQ(store.get(u"key"_qs), u"lower"_qs);
    EXPECT_EQ(store.get(u"KEY"_qs), std::nullopt);
}

TEST_F(OsSecretStoreTest, AValueWrittenThroughOneStoreIsReadByAnother)
{
    QTemporaryDir otherData;
    OsSecretStore other(otherData.path());
    EXPECT_EQ(other.get(u"shared"_qs), std::nullopt);
    store.set(u"shared"_qs, u"from the first"_qs);
    EXPECT_EQ(other.get(u"shared"_qs), u"from the first"_qs);
    other.set(u"shared"_qs, u"from the second"_qs);
    EXPECT_EQ(store.get(u"shared"_qs), u"from the second"_qs);
}

TEST_F(OsSecretStoreTest, EmptyAndNullContentReadAsAnEmptyMap)
{
    for (const QByteArray& content : {QByteArray("null"), QByteArray(" null "), QByteArray()}) {
        ASSERT_TRUE(SecretServiceItem::store(content.toBase64()));
        EXPECT_EQ(store.get(u"a"_qs), std::nullopt) << content.toStdString();
        store.set(u"a"_qs, u"1"_qs);
        EXPECT_EQ(SecretServiceItem::content(), QByteArray(R"({"a":"1"})")) << content.toStdString();
    }
}

TEST_F(OsSecretStoreTest, ANullValueReadsAsNoneAndIsKept)
{
    ASSERT_TRUE(SecretServiceItem::store(QByteArray(R"({"gone":null,"b":"2"})").toBase64()));
    EXPECT_EQ(store.get(u"gone"_qs), std::nullopt);
    EXPECT_EQ(store.get(u"b"_qs), u"2"_qs);
    store.set(u"c"_qs, u"3"_qs);
    EXPECT_EQ(SecretServiceItem::content(), QByteArray(R"({"gone":null,"b":"2","c":"3"})"));
}

TEST_F(OsSecretStoreTest, DamagedContentIsLeftAloneAndFailsEveryCall)
{
    struct Case {
        const char* what;
        QByteArray secretText;
    };
    const Case cases[] = {
        {"not JSON", QByteArray("not json").toBase64()},
        {"not an object", QByteArray(R"(["a","b"])").toBase64()},
        {"a number value", QByteArray(R"({"a":"1","n":2})").toBase64()},
        {"not Base64", QByteArray("%%% not base64 %%%")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SecretServiceItem::store(c.secretText)) << c.what;
        EXPECT_EQ(store.get(u"a"_qs), std::nullopt) << c.what;
        try {
            store.set(u"a"_qs, u"new"_qs);
            ADD_FAILURE() << c.what << ": set succeeded";
        } catch (const SecureStoreUnavailableException& e) {
            EXPECT_EQ(e.message(), SecureStoreUnavailableException::fixedMessage());
            EXPECT_TRUE(e.inner()) << c.what;
        }
        EXPECT_FALSE(store.remove(u"a"_qs)) << c.what;
        EXPECT_EQ(SecretServiceItem::lookup(), c.secretText) << c.what << ": the item was changed";
    }
}

TEST_F(OsSecretStoreTest, ThreadsOnTwoStoresLoseNoEntry)
{
    QTemporaryDir otherData;
    OsSecretStore other(otherData.path());
    constexpr int threads = 4;
    constexpr int perThread = 10;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            OsSecretStore& mine = t % 2 ? other : store;
            for (int i = 0; i < perThread; ++i)
                mine.set(QStringLiteral("t%1-%2").arg(t).arg(i), QStringLiteral("v%1-%2").arg(t).arg(i));
            mine.remove(QStringLiteral("t%1-0").arg(t));
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(store.get(QStringLiteral("t%1-0").arg(t)), std::nullopt);
        for (int i = 1; i < perThread; ++i)
            EXPECT_EQ(store.get(QStringLiteral("t%1-%2").arg(t).arg(i)), QStringLiteral("v%1-%2").arg(t).arg(i));
    }
}
