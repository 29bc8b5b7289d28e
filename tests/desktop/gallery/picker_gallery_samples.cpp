// The database picker in the gallery: a server's databases found with a SQL login, and the Azure SQL databases
// of the account. Nothing is listed for real: the rows and texts are set on the view model.
#include "no_sign_in.h"
#include "style_gallery.h"

#include "app/services/vellamont_services.h"
#include "app/viewmodels/pick_database_view_model.h"
#include "app/views/pick_database_window.h"
#include "desktop/account/account_view_model.h"
#include "desktop/settings/settings_store.h"
#include "sql/sql_passwords.h"

#include <QDir>

namespace quarlend::desktop::gallery {
namespace {

// Services that are never called: the samples only show states they set.
app::VellamontServices& services()
{
    static auto* signIn = new NoSignIn;
    static auto* settings =
        new SettingsStore(QDir::temp().filePath(QStringLiteral("quarlend-gallery-picker-desktop.json")));
    static auto* account = new AccountViewModel(*signIn, *settings);
    static auto* passwords = new sql::SqlPasswords(nullptr);
    static auto* services = new app::VellamontServices(app::VellamontServices::Parts{
        [](std::shared_ptr<entra::TokenCredential>) { return std::shared_ptr<sql::ISqlService>(); }, account,
        nullptr, settings, nullptr, nullptr, nullptr, passwords});
    return *services;
}

// The window over a view model that it owns, so both go together.
QWidget* pickerWindow(app::PickDatabaseViewModel* model)
{
    auto* window = new app::PickDatabaseWindow(*model);
    model->setParent(window);
    return window;
}

} // namespace

QUARLEND_GALLERY_SAMPLE(pickDatabaseServer)
{
    const sql::SqlTarget first{QStringLiteral("sql01"), QStringLiteral("hr"), sql::SqlSignIn::SqlLogin, true,
                               QStringLiteral("sa")};
    auto* model = new app::PickDatabaseViewModel(services(), QStringLiteral("Add databases to Shops"), first, {first});
    model->setPassword(QStringLiteral("not shown"));
    sql::SqlTarget master = model->serverTarget(QStringLiteral("master"));
    for (const char* name : {"sales", "sales_archive", "stock"}) {
        master.database = QString::fromLatin1(name);
        model->choices()->append(master, app::VellamontServices::describe(master));
    }
    model->choices()->at(0)->setIsTicked(true);
    model->setStatus(QStringLiteral("Found 3. Tick the ones to add."));
    return pickerWindow(model);
}

QUARLEND_GALLERY_SAMPLE(pickDatabaseAzure)
{
    auto* model = new app::PickDatabaseViewModel(services(), QStringLiteral("Add databases to Reporting"));
    const struct {
        const char* server;
        const char* database;
        const char* detail;
    } rows[] = {
        {"sql-eu.database.windows.net", "orders", "sql-eu.database.windows.net, Production, rg-shop-eu, S0"},
        {"sql-eu.database.windows.net", "stock", "sql-eu.database.windows.net, Production, rg-shop-eu, GP_S_Gen5_2"},
        {"sql-us.database.windows.net", "orders", "sql-us.database.windows.net, Production US, rg-shop-us, S1"},
    };
    for (const auto& row : rows) {
        model->choices()->append(sql::SqlTarget{QString::fromLatin1(row.server), QString::fromLatin1(row.database),
                                                sql::SqlSignIn::Entra, false, std::nullopt},
                                 QString::fromLatin1(row.detail));
    }
    model->choices()->at(1)->setIsTicked(true);
    model->setStatus(QStringLiteral("Found 3. Tick the ones to add."));
    return pickerWindow(model);
}

} // namespace quarlend::desktop::gallery
