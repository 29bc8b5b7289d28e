#include "entra/azure_cli_credential.h"

#include "entra/identity_exceptions.h"
#include "platform/errors.h"
#include "platform/json.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace quarlend::entra {

using platform::CancelToken;

namespace {

const QString defaultSuffix = QStringLiteral("/.default");

struct CliOutcome {
    int exitCode = 0;
    QByteArray output;
    QByteArray complaint;
};

// The process and everything it started: az is a wrapper that starts Python.
void killGroup(QProcess& process)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    process.kill();
    process.waitForFinished(-1);
}

QString timeoutText(std::chrono::milliseconds timeout)
{
    const qint64 ms = timeout.count();
    if (ms % 1000 != 0)
        return QString::number(ms) + QStringLiteral(" milliseconds");
    return ms == 1000 ? QStringLiteral("1 second") : QString::number(ms / 1000) + QStringLiteral(" seconds");
}

CliOutcome runCli(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
                  const CancelToken& cancel)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QDir::rootPath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([]() { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted(-1))
        throw AuthenticationFailedException(QStringLiteral("The Azure CLI could not be started: ")
                                            + process.errorString());
    {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        const platform::CancelRegistration registration = cancel.onCancel(
            [l = &loop]() { QMetaObject::invokeMethod(l, &QEventLoop::quit, Qt::QueuedConnection); });
        deadline.start(timeout);
        if (process.state() != QProcess::NotRunning && !cancel.isCancellationRequested())
            loop.exec();
    }
    if (process.state() != QProcess::NotRunning) {
        killGroup(process);
        cancel.throwIfCancelled();
        throw AuthenticationFailedException(
            QStringLiteral("The Azure CLI did not answer within ") + timeoutText(timeout) + u'.',
            std::make_exception_ptr(platform::TimeoutError(QStringLiteral("The Azure CLI timed out."))));
    }
    cancel.throwIfCancelled();
    const int exitCode = process.exitStatus() == QProcess::CrashExit ? 128 + process.exitCode() : process.exitCode();
    return {exitCode, process.readAllStandardOutput(), process.readAllStandardError()};
}

// The line of the CLI's complaint that says what went wrong: its first "ERROR:" line, else its first line.
QString complaintLine(const QByteArray& complaint)
{
    QString first;
    for (const QString& raw : QString::fromUtf8(complaint).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"ERROR:"))
            return line;
        if (first.isEmpty())
            first = line;
    }
    return first;
}

[[noreturn]] void throwCliFailure(const CliOutcome& outcome)
{
    const QString line = complaintLine(outcome.complaint);
    const QString text = QString::fromUtf8(outcome.complaint);
    if (text.contains(u"az login") || text.contains(u"az account set"))
        throw CredentialUnavailableException(
            line.isEmpty() ? QStringLiteral("The Azure CLI is not logged in. Run az login.") : line);
    if (line.isEmpty())
        throw AuthenticationFailedException(QStringLiteral("The Azure CLI failed with exit code %1.")
                                                .arg(outcome.exitCode));
    throw AuthenticationFailedException(QStringLiteral("The Azure CLI could not get a token: ") + line);
}

QDateTime expiryOf(const platform::JsonValueRef& root)
{
    if (const std::optional<platform::JsonValueRef> epoch = root.find(u"expires_on")) {
        const qint64 seconds = epoch->isNumber() ? epoch->int64() : epoch->string().toLongLong();
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    }
    // Older CLIs give only the local time, as "2024-05-01 14:36:22.000000".
    const QString local = root.member(u"expiresOn").string().left(19);
    return QDateTime::fromString(local, QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUTC();
}

AccessToken readToken(const QByteArray& output)
{
    AccessToken token;
    try {
        const platform::JsonDocument document = platform::JsonDocument::parse(output);
        const platform::JsonValueRef root = document.root();
        root.requireObject();
        token.token = root.member(u"accessToken").string();
        token.expiresOn = expiryOf(root);
    } catch (const platform::JsonError&) {
        // The failure's text says where, not what: still, the answer itself is never repeated.
        throw AuthenticationFailedException(QStringLiteral("The Azure CLI's answer could not be read as a token."),
                                            std::current_exception());
    }
    if (token.token.isEmpty() || !token.expiresOn.isValid())
        throw AuthenticationFailedException(QStringLiteral("The Azure CLI's answer could not be read as a token."));
    return token;
}

} // namespace

AzureCliCredential::AzureCliCredential(AzureCliCredentialOptions options) : options_(std::move(options)) {}

QStringList AzureCliCredential::arguments(const TokenRequestContext& context) const
{
    // What the CLI is given can never read as one of its options, whatever the caller passes.
    static const QRegularExpression scopePattern(QStringLiteral("^[0-9A-Za-z_.:/][0-9A-Za-z_.:/-]*$"));
    static const QRegularExpression tenantPattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.-]*$"));
    if (context.scopes.size() != 1)
        throw platform::ArgumentError(QStringLiteral("The Azure CLI gets a token for exactly one scope."),
                                      QStringLiteral("context"));
    const QString scope = context.scopes.front().trimmed();
    if (!scopePattern.match(scope).hasMatch() || scope == defaultSuffix)
        throw platform::ArgumentError(QStringLiteral("The scope cannot be passed to the Azure CLI."),
                                      QStringLiteral("context"));
    QStringList arguments{u"account"_qs, u"get-access-token"_qs, u"--output"_qs, u"json"_qs};
    if (scope.endsWith(defaultSuffix))
        arguments << u"--resource"_qs << scope.chopped(defaultSuffix.size());
    else
        arguments << u"--scope"_qs << scope;

    const QString asked = context.tenantId.value_or(QString()).trimmed();
    const QString& own = options_.tenantId;
    const QStringList& allowed = options_.additionallyAllowedTenants;
    if (!asked.isEmpty() && !own.isEmpty() && asked.compare(own, Qt::CaseInsensitive) != 0
        && !allowed.contains(u"*"_qs) && !allowed.contains(asked, Qt::CaseInsensitive))
        throw AuthenticationFailedException(QStringLiteral("The Azure CLI sign-in may not get tokens for tenant ")
                                            + asked
                                            + QStringLiteral(". Add the tenant to the additionally allowed "
                                                             "tenants, or \"*\" to allow any tenant."));
    const QString tenant = asked.isEmpty() ? own : asked;
    if (!tenant.isEmpty()) {
        if (!tenantPattern.match(tenant).hasMatch())
            throw platform::ArgumentError(QStringLiteral("The tenant id cannot be passed to the Azure CLI."),
                                          QStringLiteral("context"));
        arguments << u"--tenant"_qs << tenant;
    }
    return arguments;
}

AccessToken AzureCliCredential::getToken(const TokenRequestContext& context, const CancelToken& cancel)
{
    cancel.throwIfCancelled();
    const QStringList cliArguments = arguments(context);
    const QString program = QStandardPaths::findExecutable(QStringLiteral("az"));
    if (program.isEmpty())
        throw CredentialUnavailableException(QStringLiteral(
            "The Azure CLI (az) is not installed, or not on the PATH. Install it and run az login."));
    const CliOutcome outcome = runCli(program, cliArguments, options_.processTimeout, cancel);
    if (outcome.exitCode != 0)
        throwCliFailure(outcome);
    return readToken(outcome.output);
}

} // namespace quarlend::entra
