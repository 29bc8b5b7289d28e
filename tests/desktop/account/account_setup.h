#pragma once
// The account view model over the real sign-in service, signing in at the loopback test authority through the
// stand-in browser, with its record and settings files in a folder of its own.

#include "core/identity/sign_in_service.h"
#include "desktop/account/account_view_model.h"
#include "desktop/settings/settings_store.h"
#include "entra/token_cache_storage.h"

#include "../wait_until.h"
#include "fake_browser.h"
#include "test_authority.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace quarlend::desktop::testing {

class AccountSetup {
public:
    enum class Cache { Memory, Keyring };

    // Stay: the browser opens and the user never finishes there, until letTheUserFinish().
    explicit AccountSetup(entra::testing::FakeBrowser::Mode browserMode = entra::testing::FakeBrowser::Mode::Follow,
                          Cache cache = Cache::Memory)
        : browser(authority.caPem(), browserMode)
    {
        service.setBrowserOptionsHook([this, cache](entra::InteractiveBrowserCredentialOptions& options) {
            options.authorityHost = authority.host();
            options.browserLauncher = browser.launcher();
            if (cache == Cache::Memory)
                options.tokenCachePersistenceOptions->storage = std::make_shared<entra::MemoryTokenCacheStorage>();
        });
    }

    QString recordPath() const { return folder.filePath(QStringLiteral("account.json")); }

    // A browser sign-in remembered from an earlier start.
    void writeRecord(const QString& userName, const QString& tenantId) const
    {
        QFile file(recordPath());
        file.open(QIODevice::WriteOnly);
        file.write(R"({"username":")" + userName.toUtf8() + R"(","authority":"login.microsoftonline.com",)"
                   R"("homeAccountId":"o.t","tenantId":")" + tenantId.toUtf8() +
                   R"(","clientId":"04b07795-8ddb-461a-bbee-02f9e1bf7b46","version":"1.0"})");
    }

    void saveSettings(std::optional<QString> tenantId, bool useAzureCli)
    {
        DesktopSettings changed = settings.current();
        changed.tenantId = std::move(tenantId);
        changed.useAzureCli = useAzureCli;
        settings.save(changed);
    }

    // Waits until the browser was opened: the sign-in then waits for the user.
    [[nodiscard]] bool waitForBrowser() const
    {
        return waitUntil([this] { return browser.launches() > 0; });
    }

    // The user finishes the sign-in in the browser that stayed open.
    void letTheUserFinish() { follower.launcher()(browser.lastAddress()); }

    QTemporaryDir folder;
    SettingsStore settings{folder.filePath(QStringLiteral("desktop.json"))};
    entra::testing::TestAuthority authority;
    entra::testing::FakeBrowser browser;
    entra::testing::FakeBrowser follower{authority.caPem()};
    core::SignInService service{recordPath(), false};
    AccountViewModel model{service, settings};
};

} // namespace quarlend::desktop::testing
