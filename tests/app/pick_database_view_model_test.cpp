/*
 * Drives the picker's view model without a window, on the fakes gathered in PickerServices, and
 * checks what it lists, which targets it hands back and what it says when something goes wrong.
 * Tests of the by-name source start from byName(), those of the Azure source from azure(). They
 * fill the boxes through setters, run listCommand or pickCommand, and then read choices, picked,
 * status and error. To look at a command halfway, a test holds a gate of the fake SQL service
 * before starting it, waits until a call stands at the gate, and then releases the gate, cancels
 * the command or drops the model.
 */
#include "app/viewmodels/pick_database_view_model.h"

#include "sqlclient/sql_exception.h"
#include "sqlclient/tls_session.h"

#include "../common/qt_print.h"
#include "picker_services.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quarlend::app {
namespace {

using sql::SqlDatabaseInfo;
using sql::SqlSignIn;
using sql::SqlTarget;
using testing::PickerServices;
using testing::runCommand;

// The server that byName() types into the box. The helper target() has a parameter of the same
// name, which hides this one inside it.
const QString server = QStringLiteral("sql01");

// The defaults equal what an untouched byName() model builds: Windows sign-in, no trust and no
// user. An expected target therefore names only what differs from that.
SqlTarget target(const QString& server, const QString& database, SqlSignIn signIn = SqlSignIn::Windows,
                 bool trust = false, std::optional<QString> user = std::nullopt)
{
    return SqlTarget{server, database, signIn, trust, std::move(user)};
}

class PickDatabaseViewModelTest : public ::testing::Test {
protected:
    // A picker on the by-name source, the server typed, Windows chosen.
    std::unique_ptr<PickDatabaseViewModel> byName(QList<SqlTarget> existing = {})
    {
        // Without a template the model starts on the Azure source, so the by-name source has to be
        // chosen on the next line.
        auto model = std::make_unique<PickDatabaseViewModel>(fixture.services, QStringLiteral("Add databases to Shops"),
                                                             std::nullopt, std::move(existing));
        model->setIsAzure(false);
        // A plain host name leaves the sign-in alone. An Azure host typed here would switch the
        // model from Windows to Entra.
        model->setServerName(server);
        return model;
    }

    // Nothing is set after construction, because a picker without a template is on the Azure
    // source already. The existing targets are the ones a listing leaves out.
    std::unique_ptr<PickDatabaseViewModel> azure(QList<SqlTarget> existing = {})
    {
        return std::make_unique<PickDatabaseViewModel>(fixture.services, QStringLiteral("Add databases to Shops"),
                                                       std::nullopt, std::move(existing));
    }

    // Rows are positions in choices(), counted from zero, so they have to be listed or appended
    // before they can be ticked.
    static void tick(PickDatabaseViewModel& model, std::initializer_list<int> rows)
    {
        for (int row : rows)
            model.choices()->at(row)->setIsTicked(true);
    }

    // Shared by the models a test makes, so calls recorded in one round of a loop are still there
    // in the next unless the test clears them or puts a new fake in place. Models are locals of
    // the test body and are gone before this member is.
    PickerServices fixture;
};

TEST(AzureServerSuffixes, AreFourLowerCaseSuffixesThePublicCloudsFirst)
{
    ASSERT_EQ(AzureServerSuffixes.size(), 4);
    EXPECT_EQ(AzureServerSuffixes.first(), u".database.windows.net"_qs);
    // The leading dot matters: a bare database.windows.net does not end in .database.windows.net,
    // and the host cases below count it as no Azure server.
    for (const QString& suffix : AzureServerSuffixes) {
        EXPECT_TRUE(suffix.startsWith(u'.')) << suffix.toStdString();
        EXPECT_EQ(suffix, suffix.toLower());
    }
}

TEST(PickDatabaseViewModelStatic, TellsAzureHostsFromOtherServers)
{
    // A tcp: prefix, a port after a comma, capitals and outer blanks do not hide an Azure host:
    // TCP:SQL-EU.DATABASE.WINDOWS.NET,1433 still counts. The suffix has to end the host, so a
    // further .contoso.example rules a name out, and so does a blank before the comma.
    const struct {
        const char* name;
        bool azure;
    } cases[] = {
        {"sql-eu.database.windows.net", true},
        {"TCP:SQL-EU.DATABASE.WINDOWS.NET,1433", true},
        {"  tcp:sql-gov.database.usgovcloudapi.net  ", true},
        {"sql-cn.database.chinacloudapi.cn", true},
        {"ws-ondemand.sql.azuresynapse.net", true},
        {"", false},
        {"sql01\\SHOPS", false},
        {"sql01", false},
        {"sql-eu.database.windows.net.contoso.example", false},
        {"sql-eu.database.windows.net ,1433", false},
        {"tcp:", false},
        {"database.windows.net", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PickDatabaseViewModel::isAzureServer(QString::fromUtf8(c.name)), c.azure) << c.name;
}

TEST_F(PickDatabaseViewModelTest, ChoosingASignInClearsTheOtherTwo)
{
    using Setter = void (PickDatabaseViewModel::*)(bool);
    // One model goes through the three cases in order. It starts with Windows chosen, so Windows
    // comes last; as the first case it would change nothing and prove nothing.
    const struct {
        Setter choose;
        bool windows, entra, sqlLogin;
    } cases[] = {
        {&PickDatabaseViewModel::setUseEntra, false, true, false},
        {&PickDatabaseViewModel::setUseSqlLogin, false, false, true},
        {&PickDatabaseViewModel::setUseWindows, true, false, false},
    };
    const auto model = byName();
    for (const auto& c : cases) {
        (model.get()->*c.choose)(true);
        EXPECT_EQ(model->useWindows(), c.windows);
        EXPECT_EQ(model->useEntra(), c.entra);
        EXPECT_EQ(model->useSqlLogin(), c.sqlLogin);
    }
    // Clearing a choice changes nothing else; with none chosen, targets sign in with Entra.
    QSignalSpy entra(model.get(), &PickDatabaseViewModel::useEntraChanged);
    // The loop ended with Windows chosen, so clearing it leaves none of the three chosen.
    model->setUseWindows(false);
    EXPECT_FALSE(model->useEntra());
    EXPECT_EQ(entra.count(), 0);
    // The server is still sql01, so Entra comes from the lack of a choice here and not from an
    // Azure host name.
    EXPECT_EQ(model->serverTarget(u"sales"_qs).signIn, SqlSignIn::Entra);
}

TEST_F(PickDatabaseViewModelTest, AnAzureHostTypedWhileWindowsIsChosenSwitchesToEntra)
{
    const auto model = byName();
    model->setServerName(u"sql-eu.database.windows.net"_qs);
    EXPECT_TRUE(model->useEntra());
    EXPECT_FALSE(model->useWindows());

    // Only a Windows choice gives way to an Azure host. Choosing the SQL login first clears the
    // Entra choice left by the first half, and the second host must not bring it back.
    model->setUseSqlLogin(true);
    model->setServerName(u"sql-us.database.windows.net"_qs);
    EXPECT_TRUE(model->useSqlLogin());
    EXPECT_FALSE(model->useEntra());
}

TEST_F(PickDatabaseViewModelTest, BuildsTargetsFromTheBoxes)
{
    // The same user name and trust setting go in or stay out by sign-in. With ops typed and trust
    // ticked, Windows on sql01 gives trust but no user, the SQL login gives both, and Entra gives
    // neither.
    const struct {
        const char* server;
        SqlSignIn choice;
        bool trust;
        SqlTarget expected;
    } cases[] = {
        {" sql01 ", SqlSignIn::Windows, true, target(u"sql01"_qs, u"sales"_qs, SqlSignIn::Windows, true)},
        {"sql01", SqlSignIn::SqlLogin, true, target(u"sql01"_qs, u"sales"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs)},
        // An Azure host never signs in with Windows and never trusts its certificate.
        {"sql-eu.database.windows.net", SqlSignIn::Windows, true,
         target(u"sql-eu.database.windows.net"_qs, u"sales"_qs, SqlSignIn::Entra, false)},
        // Entra never goes over a certificate nobody checked, whatever the host.
        {"sql01", SqlSignIn::Entra, true, target(u"sql01"_qs, u"sales"_qs, SqlSignIn::Entra, false)},
    };
    for (const auto& c : cases) {
        const auto model = byName();
        // Typed with blanks around it, while the SQL login case expects plain ops, so the name
        // must be trimmed on its way into the target.
        model->setUserName(u" ops "_qs);
        model->setServerName(QString::fromUtf8(c.server));
        // Chosen after the server, so that an Azure host's switch to Entra is not what is tested.
        model->setUseWindows(c.choice == SqlSignIn::Windows);
        // Passing false to a setter whose choice is not set leaves the others as they are, so of
        // these three calls only the one given true decides.
        model->setUseEntra(c.choice == SqlSignIn::Entra);
        model->setUseSqlLogin(c.choice == SqlSignIn::SqlLogin);
        model->setTrustServerCertificate(c.trust);
        EXPECT_EQ(model->serverTarget(u"sales"_qs), c.expected) << c.server;
    }
}

TEST_F(PickDatabaseViewModelTest, ATemplateChoosesTheByNameSourceWithItsSignIn)
{
    const auto plain = azure();
    EXPECT_TRUE(plain->isAzure());
    // Windows is chosen beforehand even though the Azure source is showing, so it is in force as
    // soon as the person turns to the by-name source.
    EXPECT_TRUE(plain->useWindows());
    EXPECT_EQ(plain->title(), u"Add databases to Shops"_qs);

    // A template leads to the by-name source even when its server is an Azure host. Its sign-in
    // replaces the Windows choice that a picker without a template starts with.
    const PickDatabaseViewModel entra(fixture.services, u"t"_qs,
                                      target(u"sql-eu.database.windows.net"_qs, u"sales"_qs, SqlSignIn::Entra));
    EXPECT_FALSE(entra.isAzure());
    EXPECT_EQ(entra.serverName(), u"sql-eu.database.windows.net"_qs);
    EXPECT_TRUE(entra.useEntra());
    EXPECT_FALSE(entra.useWindows());

    // The SQL login template also brings its user and its trust setting along, so the person need
    // not enter either again for another database on the same server.
    const PickDatabaseViewModel login(fixture.services, u"t"_qs,
                                      target(u"sql01"_qs, u"sales"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs));
    EXPECT_TRUE(login.useSqlLogin());
    EXPECT_FALSE(login.useWindows());
    EXPECT_EQ(login.userName(), u"ops"_qs);
    EXPECT_TRUE(login.trustServerCertificate());
    EXPECT_EQ(login.password(), u""_qs);
    EXPECT_FALSE(login.rememberPassword());
    EXPECT_EQ(login.databaseName(), u""_qs);
}

TEST_F(PickDatabaseViewModelTest, AServerListingOffersTheDatabasesNotInTheListYet)
{
    // The fake answers each listing below with these three names, so the differences between the
    // cases come from the existing targets alone.
    fixture.sql->databases = {u"hr"_qs, u"sales"_qs, u"stock"_qs};
    // Databases are matched by server and name without regard to case or outer blanks. " SQL01 "
    // with "HR " hides hr, and stock is hidden too, so 3 - 2 = 1 row is left and the status counts
    // that row, not the three found. The existing targets do not trust the certificate while the
    // model does, so trust plays no part in the match.
    const struct {
        QList<SqlTarget> existing;
        QStringList rows;
        const char* status;
    } cases[] = {
        {{}, {u"hr"_qs, u"sales"_qs, u"stock"_qs}, "Found 3. Tick the ones to add."},
        {{target(u" SQL01 "_qs, u"HR "_qs), target(u"sql01"_qs, u"stock"_qs)}, {u"sales"_qs},
         "Found 1. Tick the ones to add."},
        {{target(u"sql01"_qs, u"hr"_qs), target(u"sql01"_qs, u"sales"_qs), target(u"sql01"_qs, u"stock"_qs)},
         {},
         "No databases found that are not in the list already."},
    };
    for (const auto& c : cases) {
        const auto model = byName(c.existing);
        // Differs from the default on purpose: the detail line and the targets of the rows must
        // show that they carry the settings of the listing that found them.
        model->setTrustServerCertificate(true);
        ASSERT_TRUE(runCommand(model->listCommand()));
        QStringList rows;
        for (const auto* row : model->choices()->rows()) {
            rows.append(row->label());
            EXPECT_EQ(row->detail(), u"sql01, Windows sign-in, trusts its certificate"_qs);
            EXPECT_EQ(row->target(), target(u"sql01"_qs, row->label(), SqlSignIn::Windows, true));
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(model->status(), QString::fromUtf8(c.status));
        EXPECT_EQ(model->error(), std::nullopt);
        EXPECT_FALSE(model->isBusy());
    }
    // A listing has no database name yet, so it connects to master. The fake has recorded the
    // listings of all three cases by now, and the first entry belongs to the first case.
    EXPECT_EQ(fixture.sql->listedTargets().at(0), target(u"sql01"_qs, u"master"_qs, SqlSignIn::Windows, true));
    // Windows sign-in needs no Entra credential.
    EXPECT_EQ(fixture.signIn.credentialRequests, 0);
}

TEST_F(PickDatabaseViewModelTest, TheAzureListingSkipsSavedDatabasesInAnyLetterCase)
{
    // The tenant is saved before the model exists. It must turn up once in the fake's record of
    // tenants, which also shows that a single Azure listing was asked for.
    desktop::DesktopSettings settings = fixture.settings.current();
    settings.tenantId = u"tenant-7"_qs;
    fixture.settings.save(settings);
    fixture.sql->azureDatabases = {
        SqlDatabaseInfo{u"sql-eu.database.windows.net"_qs, u"sql-eu"_qs, u"hr"_qs, {}, u"rg-hr"_qs, {}, u"Prod"_qs,
                        {}, u"S0"_qs, {}},
        SqlDatabaseInfo{u"sql-eu.database.windows.net"_qs, u"sql-eu"_qs, u"sales"_qs, {}, {}, {}, u"Prod"_qs, {},
                        u"GP_Gen5_2"_qs, {}},
    };
    // The saved entry has other capitals and outer blanks, yet it has to hide the hr row. Two
    // databases come back, so one is offered.
    const auto model = azure({target(u" SQL-EU.database.windows.net "_qs, u"HR"_qs, SqlSignIn::Entra)});

    ASSERT_TRUE(runCommand(model->listCommand()));

    ASSERT_EQ(model->choices()->count(), 1);
    const DatabaseChoiceViewModel* row = model->choices()->at(0);
    EXPECT_EQ(row->target(), target(u"sql-eu.database.windows.net"_qs, u"sales"_qs, SqlSignIn::Entra));
    // A part that the record leaves empty keeps its place in the detail, hence the two commas
    // after Prod.
    EXPECT_EQ(row->detail(), u"sql-eu.database.windows.net, Prod, , GP_Gen5_2"_qs);
    EXPECT_EQ(model->status(), u"Found 1. Tick the ones to add."_qs);
    EXPECT_EQ(fixture.sql->tenants, (std::vector<std::optional<QString>>{u"tenant-7"_qs}));
    ASSERT_EQ(fixture.credentials.size(), 1u);
    // The very credential that the sign-in service gave out has to reach the Azure listing.
    EXPECT_EQ(fixture.credentials[0], fixture.signIn.credential);
}

TEST_F(PickDatabaseViewModelTest, AListingThatCannotStartContactsNothing)
{
    // Puts a leftover row in place first, so that a count of zero proves a refused listing clears
    // the rows of the one before. An ASSERT inside the lambda returns from the lambda only, so the
    // later checks still run.
    const auto check = [this](PickDatabaseViewModel& model, const char* error) {
        model.choices()->append(target(u"old"_qs, u"db"_qs), u"old"_qs);
        ASSERT_TRUE(runCommand(model.listCommand()));
        EXPECT_EQ(model.error(), QString::fromUtf8(error));
        EXPECT_EQ(model.choices()->count(), 0);
        EXPECT_EQ(model.status(), std::nullopt);
        EXPECT_TRUE(fixture.credentials.empty());
    };
    // Stays signed out for the rest of the test. The by-name checks below still report their own
    // boxes, as neither Windows nor a SQL login asks for an Entra account.
    fixture.account.setIsSignedIn(false);
    // The temporary model lives until the end of the whole statement, so the reference is good for
    // as long as the check runs.
    check(*azure(), "Sign in first to list your Azure SQL databases.");

    const auto blank = byName();
    blank->setServerName(u"  "_qs);
    check(*blank, "Type the server's name.");

    // byName() has typed the server, so the login's name is the first thing found lacking. The
    // next case fills that in as well and gets as far as the password.
    const auto noLogin = byName();
    noLogin->setUseSqlLogin(true);
    check(*noLogin, "Type the SQL login's name.");

    // The fixture keeps no password for ops on sql01. If it did, the listing would use that one
    // and start, as the next test shows.
    const auto noPassword = byName();
    noPassword->setUseSqlLogin(true);
    noPassword->setUserName(u"ops"_qs);
    check(*noPassword, "Type the password.");
}

TEST_F(PickDatabaseViewModelTest, ASqlLoginListingUsesAPasswordKeptEarlierOrTypedNow)
{
    fixture.sql->databases = {u"sales"_qs};
    const auto model = byName();
    model->setUseSqlLogin(true);
    model->setUserName(u" ops "_qs);

    // Kept under SQL01 and OPS but looked up for sql01 and " ops ", so the lookup must ignore case
    // and the user name must lose its blanks first.
    fixture.passwords.set(u"SQL01"_qs, u"OPS"_qs, u"kept"_qs, false);
    ASSERT_TRUE(runCommand(model->listCommand()));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->choices()->count(), 1);
    EXPECT_EQ(model->choices()->at(0)->detail(), u"sql01, SQL login ops"_qs);

    // The blanks are part of the password: unlike server and user names it is kept exactly as
    // typed. It also takes the place of the password kept earlier.
    model->setPassword(u" typed "_qs);
    model->setRememberPassword(true);
    ASSERT_TRUE(runCommand(model->listCommand()));
    EXPECT_EQ(fixture.passwords.get(u"sql01"_qs, u"ops"_qs), u" typed "_qs);
    // Remembering puts the password into the secret store as well, and both spellings of the
    // account together leave a single entry.
    EXPECT_EQ(fixture.store->entries.size(), 1);
    EXPECT_EQ(model->password(), u" typed "_qs);
}

TEST_F(PickDatabaseViewModelTest, AFailedListingSaysWhatMightHelp)
{
    const auto certificate =
        std::make_exception_ptr(sqlclient::TlsError(u"The certificate chain is not trusted."_qs, true));
    const auto refused = std::make_exception_ptr(platform::Error(u"Login failed for user 'ops'."_qs));
    // The advice depends on the kind of failure and on the box. A certificate failure suggests
    // Trust only while Trust is not ticked; once it is, that advice would lead nowhere and typing
    // the name is suggested instead. A refused login gets the same suggestion, as Trust has no
    // bearing on it.
    const struct {
        std::exception_ptr failure;
        bool trust;
        const char* error;
    } cases[] = {
        {certificate, false,
         "The certificate chain is not trusted. If the server is on your own network, tick Trust the server's "
         "certificate and try again."},
        {certificate, true, "The certificate chain is not trusted. You can type the database's name instead."},
        {refused, false, "Login failed for user 'ops'. You can type the database's name instead."},
    };
    fixture.sql->databases = {u"sales"_qs};
    for (const auto& c : cases) {
        // The fake throws this although it has a database to return, so status must stay unset and
        // no count may appear beside the error.
        fixture.sql->listFailure = c.failure;
        const auto model = byName();
        model->setTrustServerCertificate(c.trust);
        ASSERT_TRUE(runCommand(model->listCommand()));
        EXPECT_EQ(model->error(), QString::fromUtf8(c.error));
        EXPECT_EQ(model->status(), std::nullopt);
        EXPECT_FALSE(model->isBusy());
    }

    // The Azure source gets no hint.
    fixture.sql->listFailure = certificate;
    // Neither remedy fits here: the picker's Azure source takes no typed database name, as the
    // pick tests show, and so the message stands alone.
    const auto fromAzure = azure();
    ASSERT_TRUE(runCommand(fromAzure->listCommand()));
    EXPECT_EQ(fromAzure->error(), u"The certificate chain is not trusted."_qs);
}

// The SQL client refuses to send a token for another resource than Azure SQL's; the picker shows the refusal
// as it is and does not suggest trusting the certificate, which Entra never does.
TEST_F(PickDatabaseViewModelTest, EntraToAHostThatIsNotAzureShowsTheClientsRefusal)
{
    const QString refusal = u"The server asked for an Entra token for \"https://vault.contoso.example/\", which is "
                            "not an Azure SQL resource; no token was requested."_qs;
    fixture.sql->listFailure = std::make_exception_ptr(
        sqlclient::SqlException::clientFailure(sqlclient::ClientErrorNumber::SignInFailed, refusal));
    const auto model = byName();
    model->setUseEntra(true);
    // Ticked on purpose. The box may say yes, but the target that reaches the client must still
    // come without trust, because the sign-in is Entra.
    model->setTrustServerCertificate(true);

    ASSERT_TRUE(runCommand(model->listCommand()));

    EXPECT_FALSE(fixture.sql->listedTargets().at(0).trustServerCertificate);
    EXPECT_EQ(fixture.sql->listedTargets().at(0).signIn, SqlSignIn::Entra);
    EXPECT_EQ(model->error(), refusal + u" You can type the database's name instead."_qs);

    // A certificate that does not check out is no reason to tick Trust for Entra either.
    fixture.sql->listFailure = std::make_exception_ptr(sqlclient::TlsError(u"Bad certificate."_qs, true));
    // Cleared so that the state equals the certificate case of the test above, where Windows
    // sign-in does get the hint about Trust. Only the sign-in differs now.
    model->setTrustServerCertificate(false);
    ASSERT_TRUE(runCommand(model->listCommand()));
    EXPECT_EQ(model->error(), u"Bad certificate. You can type the database's name instead."_qs);
}

TEST_F(PickDatabaseViewModelTest, TickAllTicksEveryRowThenClearsThem)
{
    const auto model = byName();
    model->tickAll(); // no rows: nothing happens
    for (const char* name : {"a", "b", "c"})
        model->choices()->append(target(server, QString::fromUtf8(name)), server);
    // Starts from a mixed state, one row of three. Tick all must complete it to three; turning
    // each row over would leave row 1 unticked. Only when every row is ticked does the next press
    // clear them.
    tick(*model, {1});

    model->tickAllCommand()->execute();
    for (const auto* row : model->choices()->rows())
        EXPECT_TRUE(row->isTicked());
    model->tickAllCommand()->execute();
    for (const auto* row : model->choices()->rows())
        EXPECT_FALSE(row->isTicked());
}

TEST_F(PickDatabaseViewModelTest, OnlyAPickOfOneDatabaseIsTested)
{
    // Ticked rows and a typed name are counted together, and a test runs only when the sum is one.
    // Row 1 with extra typed makes 1 + 1 = 2, so nothing is tested; a name typed alone makes one
    // and is.
    const struct {
        std::initializer_list<int> ticked;
        const char* typed;
        int tests;
    } cases[] = {
        {{0, 2}, "", 0},
        {{1}, "", 1},
        {{1}, "extra", 0},
        {{}, " typed ", 1},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps the tests of earlier cases out of the count. It is in
        // place before byName() builds the model.
        auto service = std::make_shared<testing::FakeSqlService>();
        fixture.sql = service;
        const auto model = byName();
        // The rows point to another server than the one in the box, which shows whose server a
        // pick uses: a ticked row keeps its own, and a typed name takes the box's.
        for (const char* name : {"a", "b", "c"})
            model->choices()->append(target(u"other"_qs, QString::fromUtf8(name)), server);
        tick(*model, c.ticked);
        model->setDatabaseName(QString::fromUtf8(c.typed));
        model->setPassword(u"stays?"_qs);

        ASSERT_TRUE(runCommand(model->pickCommand()));

        EXPECT_EQ(int(service->testedTargets().size()), c.tests);
        EXPECT_TRUE(model->isDone());
        EXPECT_EQ(model->password(), u""_qs);
        // Order counts in the comparison: ticked rows come first, as they stand in the list, and
        // the typed database comes last with its blanks trimmed.
        QList<SqlTarget> expected;
        for (int row : c.ticked)
            expected.append(model->choices()->at(row)->target());
        if (*c.typed)
            expected.append(target(server, QString::fromUtf8(c.typed).trimmed()));
        EXPECT_EQ(model->picked(), expected);
    }
}

TEST_F(PickDatabaseViewModelTest, ATypedDatabaseAlreadyInTheListIsStillHandedBack)
{
    // The existing targets thin out a listing only. A pick does not drop a name that is there
    // already, so whoever receives picked() must be ready for duplicates.
    const auto model = byName({target(server, u"sales"_qs)});
    model->setDatabaseName(u"sales"_qs);
    ASSERT_TRUE(runCommand(model->pickCommand()));
    EXPECT_EQ(model->picked(), QList<SqlTarget>{target(server, u"sales"_qs)});
}

TEST_F(PickDatabaseViewModelTest, APickWithNothingTickedOrTypedSaysSo)
{
    const auto fromAzure = azure();
    // The typed name belongs to the by-name source and does not count while the Azure source is
    // chosen, which is why the message speaks of ticking alone.
    fromAzure->setDatabaseName(u"ignored"_qs);
    ASSERT_TRUE(runCommand(fromAzure->pickCommand()));
    EXPECT_EQ(fromAzure->error(), u"Tick the databases to add."_qs);

    const auto model = byName();
    // A database name without a server makes no target, so the pick is treated as if nothing had
    // been typed.
    model->setServerName(u" "_qs);
    model->setDatabaseName(u"sales"_qs);
    ASSERT_TRUE(runCommand(model->pickCommand()));
    EXPECT_EQ(model->error(), u"Tick the databases to add, or type one's name."_qs);
    EXPECT_FALSE(model->isDone());
}

// Rows of an earlier listing may be ticked after the server box was cleared; the password cache refuses a
// blank server.
TEST_F(PickDatabaseViewModelTest, ASqlLoginPickWithABlankServerAsksForTheServer)
{
    const auto model = byName();
    model->setUseSqlLogin(true);
    model->setUserName(u"ops"_qs);
    model->setPassword(u"s3cret"_qs);
    // The row carries its own server, sql01, so the pick itself would be complete. What needs the
    // box is the password, which is filed under the server typed there.
    model->choices()->append(target(server, u"sales"_qs, SqlSignIn::SqlLogin, false, u"ops"_qs), server);
    tick(*model, {0});
    model->setServerName(u"  "_qs);

    ASSERT_TRUE(runCommand(model->pickCommand()));

    EXPECT_EQ(model->error(), u"Type the server's name."_qs);
    EXPECT_FALSE(model->isDone());
    EXPECT_TRUE(fixture.store->entries.isEmpty());
    // The check comes ahead of the other work: no password was read or written, and the one ticked
    // row, which would normally be tested, was not tried.
    EXPECT_EQ(fixture.store->gets, 0);
    EXPECT_TRUE(fixture.sql->testedTargets().empty());
}

TEST_F(PickDatabaseViewModelTest, APasswordTypedForOneServerIsKeptForThatServerOnly)
{
    const auto model = byName();
    model->setUseSqlLogin(true);
    model->setUserName(u"ops"_qs);
    for (const char* name : {"sales", "stock"})
        model->choices()->append(target(u"sql02"_qs, QString::fromUtf8(name), SqlSignIn::SqlLogin, false, u"ops"_qs),
                                 u"sql02"_qs);
    // Two ticked rows mean that no connection is tested, so only the handling of the password is
    // at work here.
    tick(*model, {0, 1});
    model->setPassword(u"for-sql01"_qs);

    ASSERT_TRUE(runCommand(model->pickCommand()));

    EXPECT_TRUE(model->isDone());
    // The password goes under the server in the box, sql01, although both picked rows are on
    // sql02. Filing it by the rows would hand sql02 a password typed for another server.
    EXPECT_EQ(fixture.passwords.get(server, u"ops"_qs), u"for-sql01"_qs);
    EXPECT_EQ(fixture.passwords.get(u"sql02"_qs, u"ops"_qs), std::nullopt);
}

TEST_F(PickDatabaseViewModelTest, APasswordTheSecretStoreCannotTakeIsKeptAndTheStatusSaysSo)
{
    // The store fails for the whole test. The pick must still succeed, since remembering is an
    // extra and the password itself can be held in memory.
    fixture.store->unreachable = true;
    const auto model = byName();
    model->setUseSqlLogin(true);
    model->setUserName(u"ops"_qs);
    model->setPassword(u"s3cret"_qs);
    model->setRememberPassword(true);
    for (const char* name : {"sales", "stock"})
        model->choices()->append(target(server, QString::fromUtf8(name), SqlSignIn::SqlLogin, false, u"ops"_qs),
                                 server);
    // With two picks no test runs, so no test status can take the place of the message about the
    // store.
    tick(*model, {0, 1});

    ASSERT_TRUE(runCommand(model->pickCommand()));

    EXPECT_TRUE(model->isDone());
    EXPECT_EQ(model->status(), u"Quarlend keeps the password until it closes, but cannot remember it: the system's "
                               "secure store cannot be reached. On Linux, install and unlock a keyring such as "
                               "gnome-keyring."_qs);
    // Comes from memory, as the store cannot answer.
    EXPECT_EQ(fixture.passwords.get(server, u"ops"_qs), u"s3cret"_qs);
}

TEST_F(PickDatabaseViewModelTest, AnUnreachableDatabaseIsAddedOnlyWhenTheUserSaysSo)
{
    fixture.sql->testFailure = std::make_exception_ptr(platform::Error(u"The server did not answer."_qs));
    // The same failing test is gone through twice, first with the question declined and then with
    // it accepted.
    for (const bool yes : {false, true}) {
        fixture.dialogs.answer = yes;
        // The dialogs belong to the fixture and outlive a round. Questions are emptied here and
        // details further down, so each list holds one entry when it is compared.
        fixture.dialogs.questions.clear();
        const auto model = byName();
        model->setDatabaseName(u"sales"_qs);

        ASSERT_TRUE(runCommand(model->pickCommand()));

        EXPECT_EQ(fixture.dialogs.questions,
                  QStringList{u"Quarlend could not reach sales on sql01. Use it anyway?"_qs});
        // A failed test never suggests typing the name: the name was typed.
        EXPECT_EQ(fixture.dialogs.details, QStringList{u"The server did not answer."_qs});
        fixture.dialogs.details.clear();
        EXPECT_EQ(model->isDone(), yes);
        EXPECT_EQ(model->error(), yes ? std::nullopt : std::optional<QString>(u"The server did not answer."_qs));
        EXPECT_EQ(model->picked().size(), yes ? 1 : 0);
        EXPECT_EQ(model->status(), std::nullopt);
        EXPECT_FALSE(model->isBusy());
    }
}

TEST_F(PickDatabaseViewModelTest, ACancelledTestEndsThePickQuietly)
{
    // Held before the command starts; otherwise the test could be over before there was anything
    // to cancel.
    fixture.sql->testGate.hold();
    const auto model = byName();
    model->setDatabaseName(u"sales"_qs);
    // Counts changes rather than looking at the final value, so an error that was set and cleared
    // again would show as well.
    QSignalSpy errors(model.get(), &PickDatabaseViewModel::errorChanged);

    model->pickCommand()->execute();
    // Only when the call stands at the gate is a test truly under way. Cancelling earlier would
    // try out another path.
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->testGate.waiting() == 1; }, 10000));
    EXPECT_TRUE(model->isBusy());
    EXPECT_EQ(model->status(), u"Testing sales on sql01..."_qs);
    model->pickCancelCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->pickCommand()->isRunning(); }, 10000));

    EXPECT_FALSE(model->isDone());
    EXPECT_TRUE(model->picked().isEmpty());
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(model->status(), std::nullopt);
    EXPECT_FALSE(model->isBusy());
    // A cancelled test is not a failed one, so the person is not asked whether to use the database
    // anyway.
    EXPECT_TRUE(fixture.dialogs.questions.isEmpty());
}

// "Add databases" follows isBusy: a test that ends while a listing still runs must not let a pick start.
TEST_F(PickDatabaseViewModelTest, APickingTestThatEndsFirstLeavesTheListingBusy)
{
    fixture.sql->databases = {u"sales"_qs};
    fixture.sql->testGate.hold();
    fixture.sql->listGate.hold();
    const auto model = byName();
    model->setDatabaseName(u"hr"_qs);

    model->pickCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->testGate.waiting() == 1; }, 10000));
    // Starts while the pick is still at its gate, so the two commands overlap. The gates are
    // separate, which lets the test choose the one that ends first.
    model->listCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->listGate.waiting() == 1; }, 10000));

    fixture.sql->testGate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->pickCommand()->isRunning(); }, 10000));
    EXPECT_TRUE(model->isDone());
    // Both commands count towards isBusy. Were it a plain flag that each command cleared at its
    // end, it would be false here with the listing still running.
    EXPECT_TRUE(model->isBusy());

    fixture.sql->listGate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->listCommand()->isRunning(); }, 10000));
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->status(), u"Found 1. Tick the ones to add."_qs);
}

TEST_F(PickDatabaseViewModelTest, ACancelledListingStopsBusyAndShowsNoRows)
{
    fixture.sql->listGate.hold();
    fixture.sql->databases = {u"sales"_qs};
    const auto model = byName();
    model->listCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->listGate.waiting() == 1; }, 10000));
    EXPECT_TRUE(model->isBusy());
    // A running listing blocks a second listing but not the pick command itself. What holds a pick
    // back in the window is the Add button, which follows isBusy.
    EXPECT_FALSE(model->listCommand()->canExecute());
    EXPECT_TRUE(model->pickCommand()->canExecute());

    // The gate is not released, so the listing can end only through the cancel, and sales must not
    // appear as a row.
    model->listCancelCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->listCommand()->isRunning(); }, 10000));
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->choices()->count(), 0);
    EXPECT_EQ(model->status(), std::nullopt);
}

// The window drops the picker as soon as it has closed; a listing still on its way ends without it.
TEST_F(PickDatabaseViewModelTest, APickerDroppedWhileListingIsLeftAlone)
{
    fixture.sql->listGate.hold();
    fixture.sql->databases = {u"sales"_qs};
    auto model = byName();
    model->listCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([this] { return fixture.sql->listGate.waiting() == 1; }, 10000));
    // The listing is suspended at the gate when its model goes. Once released it carries on, and
    // must then do so without touching the model.
    model.reset();
    fixture.sql->listGate.release();
    // The listing lets its SQL service go when it has ended.
    EXPECT_TRUE(QTest::qWaitFor([this] { return fixture.sql.use_count() == 1; }, 10000));
}

} // namespace
} // namespace quarlend::app
