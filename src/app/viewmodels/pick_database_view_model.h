#pragma once

#include "platform/cancel.h"
#include "platform/command.h"
#include "platform/view_model_base.h"
#include "sql/sql_target.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <vector>

namespace quarlend::app {

class VellamontServices;

// The host suffixes of Azure SQL servers, lower case: the public cloud's first (the assistant's context names
// it), then Azure Government's, Azure China's and Azure Synapse's SQL endpoints.
inline const QStringList AzureServerSuffixes = {
    QStringLiteral(".database.windows.net"),
    QStringLiteral(".database.usgovcloudapi.net"),
    QStringLiteral(".database.chinacloudapi.cn"),
    QStringLiteral(".sql.azuresynapse.net"),
};

// One found database, a row the user can tick.
class DatabaseChoiceViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(bool isTicked READ isTicked WRITE setIsTicked NOTIFY isTickedChanged)

public:
    DatabaseChoiceViewModel(sql::SqlTarget target, QString detail, QObject* parent = nullptr);

    const sql::SqlTarget& target() const { return target_; }
    const QString& detail() const { return detail_; }
    const QString& label() const { return target_.database; }

    bool isTicked() const { return isTicked_; }
    void setIsTicked(bool value) { setField(isTicked_, value, &DatabaseChoiceViewModel::isTickedChanged); }

Q_SIGNALS:
    void isTickedChanged();

private:
    sql::SqlTarget target_;
    QString detail_;
    bool isTicked_ = false;
};

// The rows of the last listing, in the order found, as a list a view shows: the label is the display text,
// the tick the check state (which the view may set), the detail a role of its own.
class DatabaseChoices : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int DetailRole = Qt::UserRole + 1;

    explicit DatabaseChoices(QObject* parent = nullptr);
    ~DatabaseChoices() override;

    int count() const { return int(rows_.size()); }
    DatabaseChoiceViewModel* at(int index) const { return rows_.at(std::size_t(index)); }
    const std::vector<DatabaseChoiceViewModel*>& rows() const { return rows_; }

    void append(sql::SqlTarget target, QString detail);
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // After each append and clear.
    void countChanged();

private:
    std::vector<DatabaseChoiceViewModel*> rows_;
};

// The database picker: lists the Azure SQL databases the account can see, or the databases of a server typed
// by name, offers those not in the list yet, and hands back the ones ticked or typed as targets. One picker
// serves one window.
class PickDatabaseViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(bool isAzure READ isAzure WRITE setIsAzure NOTIFY isAzureChanged)
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY serverNameChanged)
    Q_PROPERTY(bool useWindows READ useWindows WRITE setUseWindows NOTIFY useWindowsChanged)
    Q_PROPERTY(bool useEntra READ useEntra WRITE setUseEntra NOTIFY useEntraChanged)
    Q_PROPERTY(bool useSqlLogin READ useSqlLogin WRITE setUseSqlLogin NOTIFY useSqlLoginChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool rememberPassword READ rememberPassword WRITE setRememberPassword NOTIFY rememberPasswordChanged)
    Q_PROPERTY(bool trustServerCertificate READ trustServerCertificate WRITE setTrustServerCertificate NOTIFY
                   trustServerCertificateChanged)
    Q_PROPERTY(QString databaseName READ databaseName WRITE setDatabaseName NOTIFY databaseNameChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(std::optional<QString> status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(bool isDone READ isDone NOTIFY isDoneChanged)

public:
    // The services must outlive the picker. With a template, the by-name source starts on its server, sign-in,
    // login and trust (not its database).
    PickDatabaseViewModel(VellamontServices& services, QString title, std::optional<sql::SqlTarget> templateTarget = {},
                          QList<sql::SqlTarget> existing = {}, QObject* parent = nullptr);
    ~PickDatabaseViewModel() override;

    const QString& title() const { return title_; }
    DatabaseChoices* choices() const { return choices_; }
    const QList<sql::SqlTarget>& picked() const { return picked_; }

    bool isAzure() const { return isAzure_; }
    void setIsAzure(bool value);
    const QString& serverName() const { return serverName_; }
    // An Azure host typed while Windows is chosen switches the choice to Entra.
    void setServerName(const QString& value);
    // The three sign-in choices exclude each other: choosing one clears the other two.
    bool useWindows() const { return useWindows_; }
    void setUseWindows(bool value);
    bool useEntra() const { return useEntra_; }
    void setUseEntra(bool value);
    bool useSqlLogin() const { return useSqlLogin_; }
    void setUseSqlLogin(bool value);
    const QString& userName() const { return userName_; }
    void setUserName(const QString& value) { setField(userName_, value, &PickDatabaseViewModel::userNameChanged); }
    const QString& password() const { return password_; }
    void setPassword(const QString& value) { setField(password_, value, &PickDatabaseViewModel::passwordChanged); }
    bool rememberPassword() const { return rememberPassword_; }
    void setRememberPassword(bool value)
    {
        setField(rememberPassword_, value, &PickDatabaseViewModel::rememberPasswordChanged);
    }
    bool trustServerCertificate() const { return trustServerCertificate_; }
    void setTrustServerCertificate(bool value)
    {
        setField(trustServerCertificate_, value, &PickDatabaseViewModel::trustServerCertificateChanged);
    }
    const QString& databaseName() const { return databaseName_; }
    void setDatabaseName(const QString& value)
    {
        setField(databaseName_, value, &PickDatabaseViewModel::databaseNameChanged);
    }
    // While a listing or a connection test runs, until the last of them ends.
    bool isBusy() const { return isBusy_; }
    const std::optional<QString>& status() const { return status_; }
    void setStatus(std::optional<QString> value)
    {
        setField(status_, std::move(value), &PickDatabaseViewModel::statusChanged);
    }
    const std::optional<QString>& error() const { return error_; }
    void setError(std::optional<QString> value)
    {
        setField(error_, std::move(value), &PickDatabaseViewModel::errorChanged);
    }
    bool isDone() const { return isDone_; }

    platform::AsyncCommand* listCommand() const { return listCommand_; }
    platform::Command* listCancelCommand() const { return listCommand_->cancelCommand(); }
    platform::Command* tickAllCommand() const { return tickAllCommand_; }
    platform::AsyncCommand* pickCommand() const { return pickCommand_; }
    platform::Command* pickCancelCommand() const { return pickCommand_->cancelCommand(); }

    QCoro::Task<> listAsync(platform::CancelToken cancel);
    // Ticks every row, or clears them all when all are ticked.
    void tickAll();
    QCoro::Task<> pickAsync(platform::CancelToken cancel);

    // Whether the target may be handed back: it answers, or the user wants it anyway.
    QCoro::Task<bool> testAsync(sql::SqlTarget target, platform::CancelToken cancel);
    // The typed server with the given database. Windows sign-in and a trusted certificate are never used for
    // an Azure host, and Entra never trusts a certificate: its token would go to whoever answers.
    sql::SqlTarget serverTarget(const QString& database) const;
    // The text shown for a failure, with a hint where one helps.
    QString failure(const std::exception_ptr& exception, bool typeTheNameHint) const;
    // Hands a typed SQL-login password to the password cache; false, with the error set, when the pick or
    // listing cannot go on.
    bool takePassword();
    bool isSaved(const sql::SqlTarget& target) const;

    // Whether the name is an Azure SQL host: "tcp:" and a port after a comma are ignored, letter case too.
    static bool isAzureServer(const QString& name);

Q_SIGNALS:
    void isAzureChanged();
    void serverNameChanged();
    void useWindowsChanged();
    void useEntraChanged();
    void useSqlLoginChanged();
    void userNameChanged();
    void passwordChanged();
    void rememberPasswordChanged();
    void trustServerCertificateChanged();
    void databaseNameChanged();
    void isBusyChanged();
    void statusChanged();
    void errorChanged();
    void isDoneChanged();

private:
    // A listing and a test may overlap: the picker is busy until both have ended.
    void beginWork();
    void endWork();
    sql::SqlTarget masterTarget() const;
    // The sign-in of a target of the typed server: Entra when nothing else applies.
    sql::SqlSignIn serverSignIn() const;
    QCoro::Task<QList<sql::SqlTarget>> listAzureAsync(platform::CancelToken cancel);
    QCoro::Task<QList<sql::SqlTarget>> listServerAsync(platform::CancelToken cancel);
    QCoro::Task<> finishPick(QList<sql::SqlTarget> picked, platform::CancelToken cancel);

    VellamontServices& services_;
    QList<sql::SqlTarget> existing_;
    QString title_;
    DatabaseChoices* choices_;
    QList<sql::SqlTarget> picked_;

    bool isAzure_ = true;
    QString serverName_;
    bool useWindows_ = true;
    bool useEntra_ = false;
    bool useSqlLogin_ = false;
    QString userName_;
    QString password_;
    bool rememberPassword_ = false;
    bool trustServerCertificate_ = false;
    QString databaseName_;
    int works_ = 0;
    bool isBusy_ = false;
    std::optional<QString> status_;
    std::optional<QString> error_;
    bool isDone_ = false;

    platform::AsyncCommand* listCommand_;
    platform::Command* tickAllCommand_;
    platform::AsyncCommand* pickCommand_;
};

} // namespace quarlend::app
