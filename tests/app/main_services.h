// The services the main view model and its window reach, over stand-ins kept in a folder of their own: a
// signed-in account, secrets in memory, and SQL wherever the test's factory sends it. A fixture derives from
// it, so its tests name the parts directly.
#pragma once

#include "../sql/fake_secret_store.h"
#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "desktop/account/account_view_model.h"
#include "desktop/settings/settings_store.h"
#include "fake_windows.h"
#include "picker_services.h"

#include <QTemporaryDir>

#include <memory>

namespace quarlend::app::testing {

template <typename Windows = FakeWindows>
class MainServices {
protected:
    explicit MainServices(SqlServiceFactory sql)
        : services{VellamontServices::Parts{std::move(sql), &account, &assistant, &settings, &lists, &dialogs,
                                            &windows, &passwords}}
    {
    }

    QTemporaryDir folder;
    desktop::SettingsStore settings{folder.filePath(QStringLiteral("desktop.json"))};
    SignedInService signIn;
    desktop::AccountViewModel account{signIn, settings};
    ListStore lists{folder.filePath(QStringLiteral("vellamont-desktop.json"))};
    FakeDialogs dialogs;
    Windows windows;
    sql::SqlPasswords passwords{std::make_shared<quarlend::sql::testing::FakeSecretStore>()};
    assistant::AssistantService assistant{
        assistant::AssistantSettingsStore(folder.filePath(QStringLiteral("assistant.json"))),
        assistant::AssistantSecrets(std::make_shared<quarlend::sql::testing::FakeSecretStore>())};
    VellamontServices services;
};

} // namespace quarlend::app::testing
