// The assistant settings dialog keeping the key in the real secret store: gnome-keyring on the private session
// bus test.sh makes (QUARLEND_TEST_SECRET_SERVICE=private), and a bus without any Secret Service ("none").
#include "desktop/assistant/assistant_settings_window.h"

#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "core/identity/os_secret_store.h"
#include "desktop/styles/quarlend_styles.h"

#include "../../common/qt_print.h"
#include "../../common/secret_service_item.h"
#include "../running_task.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

using assistant::AssistantProvider;
using assistant::AssistantSecrets;
using quarlend::testing::SecretServiceItem;
using testing::RunningTask;

QCoro::Task<bool> ended(QCoro::Task<> showing)
{
    co_await std::move(showing);
    co_return true;
}

// The dialog over a service whose keys go to the OS secret store, as the application builds it.
class AssistantSettingsKeyringTest : public ::testing::Test {
protected:
    void open()
    {
        ASSERT_TRUE(data.isValid());
        QuarlendStyles::apply(*qApp, Theme::Light);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        showing = std::make_unique<RunningTask<bool>>(ended(AssistantSettingsWindow::showAsync(service, &owner)));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            window = owner.findChild<AssistantSettingsWindow*>();
            return window && window->isVisible();
        }));
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    void TearDown() override
    {
        if (window && !showing->finished()) {
            window->reject();
            EXPECT_TRUE(showing->finish());
        }
    }

    // Types the key into the key box and presses Enter.
    void saveKey(const QString& key)
    {
        QTest::mouseClick(window->findChild<QLineEdit*>(u"KeyBox"_qs), Qt::LeftButton);
        QTest::keyClicks(QApplication::focusWidget(), key);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    // The tool's item in the keyring, as another program reads it.
    static QJsonObject entries()
    {
        const std::optional<QByteArray> content = SecretServiceItem::content();
        return content ? QJsonDocument::fromJson(*content).object() : QJsonObject();
    }

    QTemporaryDir data;
    assistant::AssistantService service{
        assistant::AssistantSettingsStore(data.filePath(u"assistant.json"_qs)),
        AssistantSecrets(std::make_shared<core::OsSecretStore>(data.path()))};
    QMainWindow owner;
    std::unique_ptr<RunningTask<bool>> showing;
    AssistantSettingsWindow* window = nullptr;
};

TEST_F(AssistantSettingsKeyringTest, TheKeySavedInTheDialogIsInTheKeyringUntilForgotten)
{
    const QString reason = SecretServiceItem::notOnTestBus("private");
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    SecretServiceItem::clear();
    ASSERT_NO_FATAL_FAILURE(open());
    saveKey(u" sk-ant-keyring-1 "_qs);
    ASSERT_TRUE(showing->finish());
    EXPECT_EQ(entries().value(u"assistant-key:anthropic"_qs).toString(), u"sk-ant-keyring-1"_qs);

    ASSERT_NO_FATAL_FAILURE(open());
    auto* forget = window->findChild<QPushButton*>(u"ForgetKeyButton"_qs);
    ASSERT_TRUE(forget->isVisible());
    EXPECT_EQ(window->findChild<QLineEdit*>(u"KeyBox"_qs)->text(), QString());
    QTest::mouseClick(forget, Qt::LeftButton);

    EXPECT_FALSE(forget->isVisible());
    EXPECT_FALSE(entries().contains(u"assistant-key:anthropic"_qs));
    EXPECT_FALSE(window->findChild<QLabel*>(u"ErrorText"_qs)->isVisible());
    SecretServiceItem::clear();
}

// The settings are written before the key, which stays typed in the box under the store's message.
TEST_F(AssistantSettingsKeyringTest, WithoutAKeyringTheDialogSaysWhereTheKeyCouldNotGo)
{
    const QString reason = SecretServiceItem::notOnTestBus("none");
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    ASSERT_NO_FATAL_FAILURE(open());
    saveKey(u"sk-ant-keyring-1"_qs);

    auto* error = window->findChild<QLabel*>(u"ErrorText"_qs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 30000));
    EXPECT_EQ(error->text(), u"The key could not be kept: the system's secure store cannot be reached. On Linux, "
                             u"install and unlock a keyring such as gnome-keyring."_qs);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->findChild<QLineEdit*>(u"KeyBox"_qs)->text(), u"sk-ant-keyring-1"_qs);
    EXPECT_TRUE(assistant::AssistantSettingsStore(data.filePath(u"assistant.json"_qs)).load().has_value());
}

} // namespace
} // namespace quarlend::desktop
