/*
 * Lets the user pick databases, either from an Azure listing or from a server whose name is typed.
 * Listing fills the choices with targets that are not saved yet; the ticked ones and a typed name
 * then become the picked targets, and isDone turns true last. The server path settles the login's
 * password before its service calls, and a single pick is tested before it is accepted. Both
 * coroutines share one busy counter, and neither touches the picker after a wait without checking
 * that it still exists.
 */
#include "app/viewmodels/pick_database_view_model.h"

#include "app/services/vellamont_services.h"
#include "desktop/account/account_view_model.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/widgets/error_text.h"
#include "platform/errors.h"
#include "sql/sql_errors.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "vellamont/vellamont_project.h"

#include <QPointer>

#include <algorithm>
#include <utility>

#include <qcoro/qcorofuture.h>

namespace quarlend::app {

using platform::CancelToken;
using sql::SqlSignIn;
using sql::SqlTarget;

namespace {

// Null, empty and whitespace-only texts all count as blank.
bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The order is fixed, and an empty part still leaves its comma.
QString joined(const sql::SqlDatabaseInfo& found)
{
    return QStringList{found.server, found.subscriptionName, found.resourceGroup, found.serviceObjective}.join(
        QStringLiteral(", "));
}

// A list of the one target, made outside the coroutines: GCC 12 cannot keep an initializer list in one.
QList<SqlTarget> only(const SqlTarget& target)
{
    return QList<SqlTarget>{target};
}

// The texts of the coroutines are made outside them: GCC 12 refuses some QStringLiteral expressions inside one.
QString notSignedInText()
{
    return QStringLiteral("Sign in first to list your Azure SQL databases.");
}

QString noServerText()
{
    return QStringLiteral("Type the server's name.");
}

QString listingText(bool azure, const QString& server)
{
    return azure ? QStringLiteral("Finding your Azure SQL databases...")
                 : QStringLiteral("Listing the databases on ") + server.trimmed() + QStringLiteral("...");
}

// The count is of the rows on show, after saved databases were left out: five found with two saved
// reads "Found 3".
QString foundText(int rows)
{
    // Plain digits and no noun, for one row too.
    return rows > 0 ? QStringLiteral("Found ") + QString::number(rows) + QStringLiteral(". Tick the ones to add.")
                    : QStringLiteral("No databases found that are not in the list already.");
}

QString nothingPickedText(bool azure)
{
    return azure ? QStringLiteral("Tick the databases to add.")
                 : QStringLiteral("Tick the databases to add, or type one's name.");
}

QString testingText(const SqlTarget& target)
{
    return QStringLiteral("Testing ") + target.database + QStringLiteral(" on ") + target.server
        + QStringLiteral("...");
}

QString useAnywayQuestion(const SqlTarget& target)
{
    return QStringLiteral("Quarlend could not reach ") + target.database + QStringLiteral(" on ") + target.server
        + QStringLiteral(". Use it anyway?");
}

} // namespace

DatabaseChoiceViewModel::DatabaseChoiceViewModel(SqlTarget target, QString detail, QObject* parent)
    : ViewModelBase(parent), target_(std::move(target)), detail_(std::move(detail))
{
}

DatabaseChoices::DatabaseChoices(QObject* parent) : QAbstractListModel(parent) {}

DatabaseChoices::~DatabaseChoices() = default;

void DatabaseChoices::append(SqlTarget target, QString detail)
{
    const int row = count();
    // A model must announce the row before the list grows and close the insertion after it, or
    // attached views lose track of the rows.
    beginInsertRows({}, row, row);
    auto* choice = new DatabaseChoiceViewModel(std::move(target), std::move(detail), this);
    rows_.push_back(choice);
    // The row is looked up when the tick changes instead of being captured, so the signal names
    // the place the choice holds at that moment.
    connect(choice, &DatabaseChoiceViewModel::isTickedChanged, this, [this, choice] {
        const auto found = std::find(rows_.begin(), rows_.end(), choice);
        const QModelIndex at = index(int(found - rows_.begin()));
        Q_EMIT dataChanged(at, at, {Qt::CheckStateRole});
    });
    endInsertRows();
    Q_EMIT countChanged();
}

void DatabaseChoices::clear()
{
    if (rows_.empty())
        return;
    beginResetModel();
    // The exchange empties the list before the first delete, so nothing can reach a deleted choice
    // through it. The choices are children of the model and would otherwise live until the model
    // itself goes.
    for (DatabaseChoiceViewModel* choice : std::exchange(rows_, {}))
        delete choice;
    endResetModel();
    Q_EMIT countChanged();
}

int DatabaseChoices::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : count();
}

QVariant DatabaseChoices::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const DatabaseChoiceViewModel* choice = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return choice->label();
    case DetailRole:
        return choice->detail();
    case Qt::CheckStateRole:
        return choice->isTicked() ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool DatabaseChoices::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= count() || role != Qt::CheckStateRole)
        return false;
    // No dataChanged is emitted here, because the choice's own signal does it through the
    // connection made in append. A partially checked value counts as unticked.
    at(index.row())->setIsTicked(value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags DatabaseChoices::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows can be ticked but not selected, so the ticks are the only choice a row carries.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

PickDatabaseViewModel::PickDatabaseViewModel(VellamontServices& services, QString title,
                                             std::optional<SqlTarget> templateTarget, QList<SqlTarget> existing,
                                             QObject* parent)
    : ViewModelBase(parent), services_(services), existing_(std::move(existing)), title_(std::move(title)),
      choices_(new DatabaseChoices(this)),
      listCommand_(new platform::AsyncCommand([this](CancelToken cancel) { return listAsync(std::move(cancel)); },
                                              {}, this)),
      tickAllCommand_(new platform::Command([this] { tickAll(); }, {}, this)),
      pickCommand_(new platform::AsyncCommand([this](CancelToken cancel) { return pickAsync(std::move(cancel)); },
                                              {}, this))
{
    // Without a template the fields keep their initial values.
    if (!templateTarget)
        return;
    setIsAzure(false);
    // The name is set before the sign-in flags because setServerName may itself switch from
    // Windows to Entra. The flags that follow then restore the template's own sign-in.
    setServerName(templateTarget->server);
    setUseEntra(templateTarget->signIn == SqlSignIn::Entra);
    setUseSqlLogin(templateTarget->signIn == SqlSignIn::SqlLogin);
    setUseWindows(templateTarget->signIn == SqlSignIn::Windows);
    setUserName(templateTarget->userName.value_or(QString()));
    setTrustServerCertificate(templateTarget->trustServerCertificate);
}

PickDatabaseViewModel::~PickDatabaseViewModel() = default;

void PickDatabaseViewModel::setIsAzure(bool value)
{
    if (isAzure_ == value)
        return;
    // What went wrong was said of the other source: it does not hold for this one.
    setError(std::nullopt);
    setField(isAzure_, value, &PickDatabaseViewModel::isAzureChanged);
}

void PickDatabaseViewModel::setServerName(const QString& value)
{
    if (serverName_ == value)
        return;
    serverName_ = value;
    // Windows sign-in gives way to Entra for an Azure server, before serverNameChanged is sent, so
    // its handlers already see the new sign-in. The switch goes one way: typing another server
    // later does not bring Windows back.
    if (isAzureServer(value) && useWindows_)
        setUseEntra(true);
    Q_EMIT serverNameChanged();
}

void PickDatabaseViewModel::setUseWindows(bool value)
{
    // The three sign-in flags exclude each other: turning one on turns the other two off. Those
    // calls pass false and return here, which ends the mutual recursion. Turning a flag off
    // directly selects no other, and serverSignIn then falls back to Entra.
    if (!setField(useWindows_, value, &PickDatabaseViewModel::useWindowsChanged) || !value)
        return;
    setUseEntra(false);
    setUseSqlLogin(false);
}

void PickDatabaseViewModel::setUseEntra(bool value)
{
    if (!setField(useEntra_, value, &PickDatabaseViewModel::useEntraChanged) || !value)
        return;
    setUseWindows(false);
    setUseSqlLogin(false);
}

void PickDatabaseViewModel::setUseSqlLogin(bool value)
{
    if (!setField(useSqlLogin_, value, &PickDatabaseViewModel::useSqlLoginChanged) || !value)
        return;
    setUseWindows(false);
    setUseEntra(false);
}

bool PickDatabaseViewModel::isAzureServer(const QString& name)
{
    // Reduces the name to a bare lower-case host before comparing endings: " TCP:Sales01,1433"
    // becomes "sales01". Without this a protocol prefix is harmless, but a port would hide the
    // suffix.
    QString host = name.trimmed().toLower();
    if (host.startsWith(QStringLiteral("tcp:")))
        host.remove(0, 4);
    host = host.section(u',', 0, 0);
    return std::any_of(AzureServerSuffixes.cbegin(), AzureServerSuffixes.cend(),
                       [&host](const QString& suffix) { return host.endsWith(suffix); });
}

// The SQL login wins over the other flags. Windows counts only for a server that is not in Azure,
// and everything else, including no flag at all, means Entra.
SqlSignIn PickDatabaseViewModel::serverSignIn() const
{
    if (useSqlLogin_)
        return SqlSignIn::SqlLogin;
    if (useWindows_ && !isAzureServer(serverName_))
        return SqlSignIn::Windows;
    return SqlSignIn::Entra;
}

SqlTarget PickDatabaseViewModel::serverTarget(const QString& database) const
{
    const QString server = serverName_.trimmed();
    SqlTarget target{server, database, serverSignIn(), false, std::nullopt};
    // The tick in the box is not enough: the target trusts the certificate only outside Azure and
    // without Entra. The box itself keeps its value, so it counts again once the server or sign-in
    // changes.
    target.trustServerCertificate =
        trustServerCertificate_ && !isAzureServer(server) && target.signIn != SqlSignIn::Entra;
    // Other sign-ins leave the user name unset, even if text remains in the box.
    if (useSqlLogin_)
        target.userName = userName_.trimmed();
    return target;
}

// Listing connects to master because no database has been chosen yet; it also serves as the
// pattern for the listed targets.
SqlTarget PickDatabaseViewModel::masterTarget() const
{
    return serverTarget(QStringLiteral("master"));
}

bool PickDatabaseViewModel::isSaved(const SqlTarget& target) const
{
    // Sameness is decided by the project's own rule, against the targets handed over at
    // construction.
    return std::any_of(existing_.cbegin(), existing_.cend(),
                       [&target](const SqlTarget& saved) { return vellamont::VellamontProject::same(saved, target); });
}

QString PickDatabaseViewModel::failure(const std::exception_ptr& exception, bool typeTheNameHint) const
{
    const QString text = desktop::ErrorText::short_(exception);
    // Entra never trusts a certificate, so ticking Trust would not help it.
    const bool trustHelps = !trustServerCertificate_ && serverSignIn() != SqlSignIn::Entra;
    // At most one hint is added, and the certificate hint comes first because a typed name would
    // meet the same certificate problem.
    if (!isAzure_ && trustHelps && sql::SqlErrors::isCertificateProblem(exception))
        return text + QStringLiteral(" If the server is on your own network, tick Trust the server's certificate and "
                                     "try again.");
    if (typeTheNameHint && !isAzure_)
        return text + QStringLiteral(" You can type the database's name instead.");
    return text;
}

// Returns true when the sign-in needs no password or one is at hand; otherwise it sets the error
// and returns false. A typed password goes before a remembered one.
bool PickDatabaseViewModel::takePassword()
{
    if (!useSqlLogin_)
        return true;
    // The password cache keys by server and refuses a blank one; rows ticked from an earlier listing may
    // still be there after the server box was cleared.
    if (isBlank(serverName_)) {
        setError(noServerText());
        return false;
    }
    if (isBlank(userName_)) {
        setError(QStringLiteral("Type the SQL login's name."));
        return false;
    }
    // Trimmed just as serverTarget trims them, so the password is filed under the same server and
    // user that the target names.
    const QString server = serverName_.trimmed();
    const QString user = userName_.trimmed();
    if (!password_.isEmpty()) {
        // A problem with remembering is reported as a status and does not stop the work.
        if (std::optional<QString> problem = services_.rememberPassword(server, user, password_, rememberPassword_))
            setStatus(std::move(problem));
        return true;
    }
    if (services_.passwords().get(server, user))
        return true;
    setError(QStringLiteral("Type the password."));
    return false;
}

void PickDatabaseViewModel::beginWork()
{
    // A counter is needed since a listing and a test can overlap: with both running it is 2, and
    // when the first ends it is 1, so the picker stays busy until the second ends too.
    ++works_;
    setField(isBusy_, true, &PickDatabaseViewModel::isBusyChanged);
}

void PickDatabaseViewModel::endWork()
{
    --works_;
    setField(isBusy_, works_ > 0, &PickDatabaseViewModel::isBusyChanged);
}

QCoro::Task<> PickDatabaseViewModel::listAsync(CancelToken cancel)
{
    // Old rows go before the checks, so a refused listing leaves no rows behind.
    choices_->clear();
    setError(std::nullopt);
    // The source and the master target are fixed before the first wait, so edits in the boxes
    // meanwhile do not change what is being listed.
    const bool azure = isAzure_;
    if (azure && !services_.account().isSignedIn()) {
        setError(notSignedInText());
        co_return;
    }
    if (!azure && isBlank(serverName_)) {
        setError(noServerText());
        co_return;
    }
    if (!azure && !takePassword())
        co_return;

    // The window may close and drop the picker while a service call runs: after each wait the listing goes
    // on only while the picker is there.
    const QPointer<PickDatabaseViewModel> self(this);
    // A separate reference, because reaching services_ through the picker would be invalid once
    // the picker is gone; the services outlive it.
    VellamontServices& services = services_;
    beginWork();
    setStatus(listingText(azure, serverName_));
    const SqlTarget master = masterTarget();
    std::exception_ptr failed;
    try {
        if (azure) {
            const std::optional<QString> tenant = services.tenantId();
            const auto service = co_await services.getSqlServiceAsync(true, cancel);
            const QList<sql::SqlDatabaseInfo> found = co_await service->getAzureDatabasesAsync(tenant, cancel);
            if (!self)
                co_return;
            for (const sql::SqlDatabaseInfo& database : found) {
                // Azure rows always sign in with Entra, whatever the server boxes say.
                SqlTarget target{database.server, database.database, SqlSignIn::Entra, false, std::nullopt};
                if (!isSaved(target))
                    choices_->append(std::move(target), joined(database));
            }
        } else {
            const auto service = co_await services.getSqlServiceAsync(only(master), cancel);
            const QStringList names = co_await sql::SqlService::getServerDatabasesAsync(service, master, cancel);
            if (!self)
                co_return;
            const QString detail = VellamontServices::describe(master);
            for (const QString& name : names) {
                // The copy carries over server, sign-in, trust and user name, so a listed row
                // connects just as the listing did.
                SqlTarget target = master;
                target.database = name;
                if (!isSaved(target))
                    choices_->append(std::move(target), detail);
            }
        }
    } catch (...) {
        failed = std::current_exception();
    }
    // A failure may also arrive after the picker is gone, hence this check after the catch.
    // Returning without endWork is right here, as the counter went with the picker.
    if (!self)
        co_return;
    if (failed) {
        setStatus(std::nullopt);
        setError(failure(failed, true));
    } else {
        setStatus(foundText(choices_->count()));
    }
    endWork();
}

void PickDatabaseViewModel::tickAll()
{
    const auto& rows = choices_->rows();
    // Decided before any row changes, since the loop alters the very ticks it asks about. With two
    // of three ticked, all three become ticked; the next call unticks them all.
    const bool allTicked =
        std::all_of(rows.cbegin(), rows.cend(), [](const DatabaseChoiceViewModel* row) { return row->isTicked(); });
    for (DatabaseChoiceViewModel* row : rows)
        row->setIsTicked(!allTicked);
}

QCoro::Task<> PickDatabaseViewModel::pickAsync(CancelToken cancel)
{
    QList<SqlTarget> picked;
    // A ticked row keeps the target it was listed with, even if the server boxes were edited
    // since.
    for (const DatabaseChoiceViewModel* row : choices_->rows()) {
        if (row->isTicked())
            picked.append(row->target());
    }
    const bool azure = isAzure_;
    // A typed name is added to the ticked rows, not used in their place, and counts only with a
    // server.
    if (!azure && !isBlank(serverName_) && !isBlank(databaseName_))
        picked.append(serverTarget(databaseName_.trimmed()));
    if (picked.isEmpty()) {
        setError(nothingPickedText(azure));
        co_return;
    }
    if (!azure && !takePassword())
        co_return;
    setError(std::nullopt);
    // Only a single pick is tested; several are accepted without connecting.
    if (picked.size() == 1) {
        const QPointer<PickDatabaseViewModel> self(this);
        const bool usable = co_await testAsync(picked.first(), cancel);
        if (!self || !usable)
            co_return;
    }
    // The typed password is dropped once the pick is accepted; after a failed test it stays for
    // another try.
    setPassword(QString());
    // The result must be in place before isDone changes, because handlers of that signal may read
    // it.
    picked_ = std::move(picked);
    setField(isDone_, true, &PickDatabaseViewModel::isDoneChanged);
}

// Returns true if the target answered or the user wants it anyway. The target is taken by value,
// so it stays valid across the waits.
QCoro::Task<bool> PickDatabaseViewModel::testAsync(SqlTarget target, CancelToken cancel)
{
    const QPointer<PickDatabaseViewModel> self(this);
    VellamontServices& services = services_;
    beginWork();
    setStatus(testingText(target));
    bool cancelled = false;
    std::exception_ptr failed;
    try {
        const auto service = co_await services.getSqlServiceAsync(only(target), cancel);
        co_await sql::SqlService::testAsync(service, target, cancel);
    } catch (const platform::OperationCancelledError&) {
        // Kept apart from failures, so that a cancelled test ends quietly without the question.
        // The outcome is only noted here because C++ allows no co_await inside a handler, and the
        // question below needs one.
        cancelled = true;
    } catch (...) {
        failed = std::current_exception();
    }
    if (!self)
        co_return false;
    const QString text = failed ? failure(failed, false) : QString();
    // Work ends before the question is asked, so the picker is not busy while the user decides.
    endWork();
    setStatus(std::nullopt);
    // The token is checked as well, since a cancel can surface as another error or come just after
    // a success.
    if (cancelled || cancel.isCancellationRequested())
        co_return false;
    if (!failed)
        co_return true;
    const bool anyway = co_await services.dialogs().confirmAsync(useAnywayQuestion(target), text);
    if (!self)
        co_return false;
    // A declined question leaves the reason on show as the error; accepting leaves none.
    if (!anyway)
        setError(text);
    co_return anyway;
}

} // namespace quarlend::app
