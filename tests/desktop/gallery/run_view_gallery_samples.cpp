// The run view after a real run on the TDS test server: one database failed on a line of the script, the
// others returned a grid with a NULL. One sample shows the failed database as the run picks it, the other a
// database's grid.
#include "style_gallery.h"

#include "../../sql/fake_secret_store.h"
#include "app/services/list_store.h"
#include "app/services/vellamont_services.h"
#include "app/viewmodels/run_view_model.h"
#include "app/views/run_view.h"
#include "desktop/dialogs/dialog_service.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace quarlend::desktop::gallery {
namespace {

using quarlend::testing::BatchContext;
using quarlend::testing::Reply;
using quarlend::testing::TdsTestServer;
namespace tsql = quarlend::testing::sql;

class NoQuestions : public IDialogService {
public:
    QCoro::Task<bool> confirmAsync(QString, QString) override { co_return true; }
};

const QString script = QStringLiteral(
    "/* What is left to ship, per shop. */\n"
    "SET NOCOUNT ON;\n"
    "GO\n"
    "SELECT o.id, o.placed, o.note\n"
    "FROM dbo.[Orders] AS o\n"
    "WHERE o.state = N'open' AND o.total >= 12.50 -- not the small ones\n"
    "ORDER BY o.placed;\n"
    "GO\n");

// Everything a run needs, made once for the gallery's life: the server answers the shops' databases, and
// sales_us has lost its table.
struct RunSetup {
    QTemporaryDir dir;
    TdsTestServer server{[] {
        quarlend::testing::TdsTestServerOptions options;
        options.databases = {QStringLiteral("master"), QStringLiteral("sales_eu"), QStringLiteral("sales_us"),
                             QStringLiteral("sales_asia")};
        options.logins = {{QStringLiteral("ops"), QStringLiteral("s3cret!"), {}}};
        return options;
    }()};
    sql::SqlPasswords passwords{std::make_shared<sql::testing::FakeSecretStore>()};
    app::ListStore lists{dir.filePath(QStringLiteral("vellamont-desktop.json"))};
    NoQuestions dialogs;
    app::VellamontServices services{app::VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
            return std::make_shared<sql::SqlService>(std::move(credential), passwords);
        },
        nullptr, nullptr, nullptr, &lists, &dialogs, nullptr, &passwords}};
    app::SavedList list{QStringLiteral("Shops")};

    RunSetup()
    {
        const QString serverName = TdsTestServer::host() + u',' + QString::number(server.port());
        passwords.set(serverName, QStringLiteral("ops"), QStringLiteral("s3cret!"), false);
        server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
            if (!context.text.contains(QStringLiteral("FROM dbo.[Orders]")))
                return Reply().done();
            if (context.database == u"sales_us")
                return Reply().error(208, 16, QStringLiteral("Invalid object name 'dbo.Orders'."), 2);
            return Reply().resultSet(
                {tsql::int_(QStringLiteral("id")), tsql::nvarchar(QStringLiteral("placed"), 30),
                 tsql::nvarchar(QStringLiteral("note"), 200)},
                {{1041, "2024-03-02", "Leave at the back door"},
                 {1057, "2024-03-05", nullptr},
                 {1063, "2024-03-09", "Gift wrap, and a card that says happy birthday to the whole team"}});
        });
        const QString path = dir.filePath(QStringLiteral("open_orders.sql"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(script.toUtf8());
        QList<sql::SqlTarget> databases;
        for (const char* name : {"sales_eu", "sales_us", "sales_asia"}) {
            databases.append(sql::SqlTarget{serverName, QString::fromLatin1(name), sql::SqlSignIn::SqlLogin, true,
                                            QStringLiteral("ops")});
        }
        list = list.withDatabases(databases).withScript(path);
        lists.save(list);
    }
};

// The view over a run view model it owns, after the run has come back (or a bound far beyond it has passed).
app::RunView* finishedRun(int pick)
{
    static auto* setup = new RunSetup;
    auto* view = new app::RunView;
    auto* model = new app::RunViewModel(setup->services, setup->list, view);
    model->runCommand()->execute();
    const QDeadlineTimer deadline(30000);
    QTimer wakeUp;
    wakeUp.start(50);
    while ((model->isBusy() || model->results().isEmpty()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (pick >= 0 && pick < model->results().size())
        model->setSelectedResult(model->results()[pick]);
    view->setModel(model);
    view->setMinimumSize(1180, 720);
    return view;
}

} // namespace

QUARLEND_GALLERY_SAMPLE(runViewFailedDatabase)
{
    return finishedRun(-1);
}

QUARLEND_GALLERY_SAMPLE(runViewResultGrid)
{
    return finishedRun(0);
}

} // namespace quarlend::desktop::gallery
