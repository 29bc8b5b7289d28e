// AssistantSecrets over the real secret store: gnome-keyring on a private session bus, and a bus with no
// Secret Service at all (test.sh runs each kind on a bus of its own; each test skips itself on the other).
#include "assistant/assistant_exception.h"
#include "assistant/assistant_secrets.h"
#include "core/identity/os_secret_store.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "../common/qt_print.h"
#include "../common/secret_service_item.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quarlend::assistant;
using quarlend::core::OsSecretStore;
using quarlend::testing::SecretServiceItem;

namespace {

TEST(AssistantSecretsInTheKeyring, KeepsEachProvidersKeyInTheToolsItem)
{
    const QString reason = SecretServiceItem::notOnTestBus("private");
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    SecretServiceItem::clear();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    AssistantSecrets secrets(std::make_shared<OsSecretStore>(data.path()));

    secrets.set(AssistantProvider::OpenAI, u" sk-openai-1 "_qs);
    secrets.set(AssistantProvider::Anthropic, u"sk-ant-2"_qs);
    EXPECT_TRUE(secrets.has(AssistantProvider::OpenAI));
    EXPECT_TRUE(secrets.has(AssistantProvider::Anthropic));

    const std::optional<QByteArray> content = SecretServiceItem::content();
    ASSERT_TRUE(content);
    const QJsonObject entries = QJsonDocument::fromJson(*content).object();
    EXPECT_EQ(entries.value(u"assistant-key:openai"_qs).toString(), u"sk-openai-1"_qs);
    EXPECT_EQ(entries.value(u"assistant-key:anthropic"_qs).toString(), u"sk-ant-2"_qs);

    // The settings dialog forgets a key by removing its entry.
    EXPECT_TRUE(secrets.store().remove(AssistantSecrets::key(AssistantProvider::OpenAI)));
    EXPECT_FALSE(secrets.has(AssistantProvider::OpenAI));
    EXPECT_TRUE(secrets.has(AssistantProvider::Anthropic));
    SecretServiceItem::clear();
}

TEST(AssistantSecretsWithoutAKeyring, SayHowToGetOneAndHoldNoKey)
{
    const QString reason = SecretServiceItem::notOnTestBus("none");
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    AssistantSecrets secrets(std::make_shared<OsSecretStore>(data.path()));
    EXPECT_FALSE(secrets.has(AssistantProvider::Anthropic));
    try {
        secrets.set(AssistantProvider::Anthropic, u"sk-ant-2"_qs);
        FAIL() << "kept without a keyring";
    } catch (const AssistantException& e) {
        EXPECT_EQ(e.message(), u"The key could not be kept: the system's secure store cannot be reached. On Linux, "
                               u"install and unlock a keyring such as gnome-keyring."_qs);
        ASSERT_TRUE(e.inner());
        EXPECT_THROW(std::rethrow_exception(e.inner()), quarlend::core::SecureStoreUnavailableException);
    }
}

} // namespace
