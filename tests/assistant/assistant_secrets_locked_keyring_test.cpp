// Run with the libsecret-1.so.0 of a keyring that stays locked first on the library path: saving a key after the
// person cancelled the desktop's prompt to unlock the keyring says so, and not that the keyring is out of reach.
#include "assistant/assistant_exception.h"
#include "assistant/assistant_secrets.h"
#include "core/identity/os_secret_store.h"
#include "../common/qt_print.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quarlend::assistant;
using quarlend::core::OsSecretStore;

namespace {

TEST(AssistantSecretsInALockedKeyring, SaysWhetherThePromptWasCancelledOrTheStoreIsOutOfReach)
{
    const QString cancelled = u"The key was not kept: the prompt to unlock the system's secure store was "
                              "cancelled. Save again to be asked again."_qs;
    const QString unreachable = u"The key could not be kept: the system's secure store cannot be reached. On "
                                "Linux, install and unlock a keyring such as gnome-keyring."_qs;
    struct Case {
        const char* mode;
        QString message;
    };
    const Case cases[] = {
        {"dismissed", cancelled},
        {"locked", cancelled},
        {"cancelled", cancelled},
        {"broken", unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(setenv("QUARLEND_LOCKED_KEYRING", c.mode, 1), 0);
        QTemporaryDir data;
        AssistantSecrets secrets(std::make_shared<OsSecretStore>(data.path()));
        try {
            secrets.set(AssistantProvider::Anthropic, u"sk-ant-1"_qs);
            ADD_FAILURE() << "the key was kept in a keyring that stays locked";
        } catch (const AssistantException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_FALSE(secrets.has(AssistantProvider::Anthropic));
    }
}

} // namespace
