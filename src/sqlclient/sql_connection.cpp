#include "sqlclient/sql_connection.h"

#include "platform/errors.h"
#include "sqlclient/byte_source.h"
#include "sqlclient/kerberos_session.h"
#include "sqlclient/login7.h"
#include "sqlclient/prelogin.h"
#include "sqlclient/sql_batch.h"
#include "sqlclient/tcp_socket.h"
#include "sqlclient/tds_packet.h"
#include "sqlclient/tds_protocol_error.h"
#include "sqlclient/tls_session.h"
#include "sqlclient/token_reader.h"

#include <QSysInfo>

#include <unistd.h>

namespace quarlend::sqlclient {

using platform::CancelToken;

namespace {

// How long a server gets to acknowledge an attention before the connection is given up.
constexpr auto attentionAckTimeout = std::chrono::seconds(10);

Deadline deadlineAfter(int seconds)
{
    return seconds <= 0 ? Deadline::max() : Clock::now() + std::chrono::seconds(seconds);
}

QString timeoutText()
{
    return QStringLiteral("Execution Timeout Expired. The timeout period elapsed prior to completion of the "
                          "operation or the server is not responding.");
}

} // namespace

ServerAddress ServerAddress::parse(const QString& server)
{
    QString text = server.trimmed();
    if (text.startsWith(u"tcp:", Qt::CaseInsensitive))
        text = text.mid(4).trimmed();
    ServerAddress address;
    const qsizetype comma = text.indexOf(u',');
    address.host = (comma < 0 ? text : text.left(comma)).trimmed();
    if (address.host.contains(u'\\'))
        throw platform::ArgumentError(
            QStringLiteral("Named instances are not supported: give the server's port instead (host,port)."),
            QStringLiteral("server"));
    if (address.host.isEmpty())
        throw platform::ArgumentError(QStringLiteral("The server name is empty."), QStringLiteral("server"));
    if (comma >= 0) {
        bool ok = false;
        const uint port = text.mid(comma + 1).trimmed().toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            throw platform::ArgumentError(QStringLiteral("The port in \"%1\" is not a number from 1 to 65535.")
                                              .arg(server.trimmed()),
                                          QStringLiteral("server"));
        address.port = quint16(port);
    }
    return address;
}

// ---------------------------------------------------------------------------------------------
// The connection's state: the socket, TLS once it is up, packet reassembly and the session values.

struct SqlConnection::State {
    SqlConnectionOptions options;
    ServerAddress address;
    TcpSocket socket;
    std::unique_ptr<TlsSession> tls;
    PacketAssembler assembler;
    int packetSize = DefaultPacketSize;
    quint64 transaction = 0;
    bool open = false;
    bool readerActive = false;
    QString serverVersion;
    QString database;
    std::function<void(const QList<SqlError>&)> infoHandler;

    void send(PacketType type, QByteArrayView payload, Deadline deadline, const CancelToken& cancel);
    void sendRaw(QByteArrayView bytes, Deadline deadline, const CancelToken& cancel);
    // One whole packet, or TimedOut/Cancelled. A closed or broken stream throws IoError.
    WaitResult readPacket(QByteArray& packet, Deadline deadline, const CancelToken& cancel);
    void applyEnvChange(const EnvChange& change);
    void markBroken();
};

void SqlConnection::State::sendRaw(QByteArrayView bytes, Deadline deadline, const CancelToken& cancel)
{
    if (tls && tls->isEstablished()) {
        const QByteArray records = tls->encrypt(bytes);
        socket.writeAll(records.constData(), size_t(records.size()), deadline, cancel);
    } else {
        socket.writeAll(bytes.data(), size_t(bytes.size()), deadline, cancel);
    }
}

void SqlConnection::State::send(PacketType type, QByteArrayView payload, Deadline deadline, const CancelToken& cancel)
{
    sendRaw(framePackets(type, payload, packetSize), deadline, cancel);
}

WaitResult SqlConnection::State::readPacket(QByteArray& packet, Deadline deadline, const CancelToken& cancel)
{
    for (;;) {
        if (std::optional<QByteArray> whole = assembler.takePacket()) {
            packet = std::move(*whole);
            return WaitResult::Ready;
        }
        char buffer[65536];
        size_t received = 0;
        const WaitResult waited = socket.readSome(buffer, sizeof buffer, received, deadline, cancel);
        if (waited != WaitResult::Ready)
            return waited;
        if (received == 0)
            throw platform::IoError(QStringLiteral("The server closed the connection."));
        if (tls && tls->isEstablished()) {
            QByteArray plain;
            if (!tls->decrypt(QByteArrayView(buffer, qsizetype(received)), plain))
                throw platform::IoError(QStringLiteral("The server ended the encrypted session."));
            assembler.append(plain);
        } else {
            assembler.append(QByteArrayView(buffer, qsizetype(received)));
        }
    }
}

void SqlConnection::State::applyEnvChange(const EnvChange& change)
{
    switch (change.type) {
    case EnvChangeType::Database:
        database = change.newText;
        break;
    case EnvChangeType::PacketSize:
        packetSize = std::clamp(change.packetSize(), MinPacketSize, MaxPacketSize);
        break;
    case EnvChangeType::BeginTransaction:
        transaction = change.newTransactionDescriptor();
        break;
    case EnvChangeType::CommitTransaction:
    case EnvChangeType::RollbackTransaction:
    case EnvChangeType::DefectTransaction:
    case EnvChangeType::TransactionEnded:
        transaction = 0;
        break;
    default:
        break;
    }
}

void SqlConnection::State::markBroken()
{
    open = false;
    readerActive = false;
    transaction = 0;
    socket.close();
}

// ---------------------------------------------------------------------------------------------
// Reading one reply: tokens, messages, time-outs and attention.

struct SqlDataReader::State {
    std::shared_ptr<SqlConnection::State> connection;
    int timeoutSeconds = 0;
    CancelToken cancel;
    std::function<void(qint64)> statementCompleted;

    Deadline deadline = Deadline::max();
    enum class Attention { None, Timeout, Cancel } attention = Attention::None;
    Deadline attentionDeadline = Deadline::max();

    std::unique_ptr<PacketSource> source;
    std::unique_ptr<TokenReader> tokens;
    bool inResult = false;
    bool metadataWaiting = false; // a result set's columns were met while moving past the current one
    bool finished = false;
    bool rowDecoded = false;
    std::vector<Column> columns;
    QList<SqlError> pending; // messages that belong to an error not yet thrown
    qint64 recordsAffected = -1;

    void sendRequest(PacketType type, const QByteArray& payload);
    void startMessage();
    QByteArray nextPacket();
    TokenKind nextToken();
    void onMessage(const ServerMessage& message);
    void onDone(const DoneToken& done);
    bool acknowledged(TokenKind kind);
    [[noreturn]] void throwPending();
    [[noreturn]] void finishAttention();
    [[noreturn]] void fail(std::exception_ptr failure);
    void beginCall();
};

// A request that cannot be sent is a broken connection, as a reply that cannot be read is.
void SqlDataReader::State::sendRequest(PacketType type, const QByteArray& payload)
{
    try {
        connection->send(type, payload, deadline, cancel);
    } catch (...) {
        fail(std::current_exception()); // a request cut off half-way leaves the stream unusable
    }
    connection->readerActive = true;
    startMessage();
}

void SqlDataReader::State::startMessage()
{
    tokens.reset();
    source = std::make_unique<PacketSource>([this] { return nextPacket(); });
    tokens = std::make_unique<TokenReader>(*source);
}

void SqlDataReader::State::beginCall()
{
    deadline = deadlineAfter(timeoutSeconds);
}

// Waits for the next packet; a time-out or cancel sends an attention and goes on reading until the
// server acknowledges it, within a bound of its own.
QByteArray SqlDataReader::State::nextPacket()
{
    for (;;) {
        QByteArray packet;
        const bool waitingForAck = attention != Attention::None;
        const WaitResult waited = connection->readPacket(packet, waitingForAck ? attentionDeadline : deadline,
                                                         waitingForAck ? CancelToken() : cancel);
        if (waited == WaitResult::Ready)
            return packet;
        if (waitingForAck) {
            connection->markBroken();
            throw platform::IoError(QStringLiteral("The server did not acknowledge the request to stop."));
        }
        attention = waited == WaitResult::TimedOut ? Attention::Timeout : Attention::Cancel;
        attentionDeadline = Clock::now() + attentionAckTimeout;
        connection->sendRaw(attentionPacket(), attentionDeadline, CancelToken());
    }
}

void SqlDataReader::State::onMessage(const ServerMessage& message)
{
    const SqlError error = SqlError::from(message);
    if (message.isError() || !pending.isEmpty()) {
        pending.append(error);
        return;
    }
    if (connection->infoHandler)
        connection->infoHandler({error});
}

void SqlDataReader::State::onDone(const DoneToken& done)
{
    if (done.hasCount() && statementCompleted)
        statementCompleted(qint64(done.rowCount));
}

// While an attention is out: true at its acknowledgement.
bool SqlDataReader::State::acknowledged(TokenKind kind)
{
    if (kind == TokenKind::Done)
        return tokens->done().isAttentionAck();
    if (kind == TokenKind::End)
        startMessage(); // the acknowledgement follows as a message of its own
    return false;
}

void SqlDataReader::State::throwPending()
{
    // Read the rest of the reply, and the acknowledgement of an attention sent on the way, so the connection is
    // ready for the next request; its messages join.
    while (!finished) {
        const TokenKind kind = tokens->next();
        if (kind == TokenKind::Message)
            pending.append(SqlError::from(tokens->message()));
        else if (kind == TokenKind::EnvChange)
            connection->applyEnvChange(tokens->envChange());
        else if (attention != Attention::None)
            finished = acknowledged(kind);
        else if (kind == TokenKind::End)
            finished = true;
    }
    recordsAffected = tokens->recordsAffected();
    inResult = false;
    connection->readerActive = false;
    QList<SqlError> errors = std::move(pending);
    pending.clear();
    // SQL Server ends the session after an error of severity 20 or more.
    if (std::any_of(errors.cbegin(), errors.cend(), [](const SqlError& e) { return e.errorClass >= 20; }))
        connection->markBroken();
    throw SqlException(std::move(errors));
}

void SqlDataReader::State::finishAttention()
{
    finished = true;
    inResult = false;
    connection->readerActive = false;
    if (attention == Attention::Cancel)
        throw platform::OperationCancelledError();
    throw SqlException::clientFailure(ClientErrorNumber::Timeout, timeoutText());
}

void SqlDataReader::State::fail(std::exception_ptr failure)
{
    finished = true;
    inResult = false;
    connection->markBroken();
    try {
        std::rethrow_exception(failure);
    } catch (const SqlException&) {
        throw;
    } catch (const platform::OperationCancelledError&) {
        throw;
    } catch (...) {
        throw SqlException::clientFailure(
            ClientErrorNumber::ConnectionFailed,
            QStringLiteral("A transport-level error has occurred when receiving results from the server: %1")
                .arg(platform::messageOf(failure)),
            failure);
    }
}

// The next token the reader's caller acts on: a result set's columns, a row, or the end of the reply.
TokenKind SqlDataReader::State::nextToken()
{
    try {
        for (;;) {
            const TokenKind kind = tokens->next();
            const bool stopping = attention != Attention::None;
            switch (kind) {
            case TokenKind::ColumnMetadata:
            case TokenKind::Row:
                if (!stopping)
                    return kind;
                break;
            case TokenKind::Done:
                if (stopping && acknowledged(kind))
                    finishAttention();
                if (!stopping) {
                    onDone(tokens->done());
                    if (!pending.isEmpty())
                        throwPending();
                }
                break;
            case TokenKind::Message:
                if (!stopping)
                    onMessage(tokens->message());
                break;
            case TokenKind::EnvChange:
                connection->applyEnvChange(tokens->envChange());
                break;
            case TokenKind::End:
                if (stopping) {
                    acknowledged(kind);
                    break;
                }
                recordsAffected = tokens->recordsAffected();
                if (!pending.isEmpty())
                    throwPending();
                finished = true;
                connection->readerActive = false;
                return kind;
            default:
                break;
            }
        }
    } catch (const SqlException&) {
        throw;
    } catch (const platform::OperationCancelledError&) {
        throw;
    } catch (...) {
        fail(std::current_exception());
    }
}

SqlDataReader::SqlDataReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

SqlDataReader::~SqlDataReader()
{
    if (state_->finished)
        return;
    try {
        close();
    } catch (...) {
        // A reply that cannot be read to its end leaves the connection unusable.
        state_->connection->markBroken();
    }
}

int SqlDataReader::fieldCount() const
{
    return state_->inResult ? int(state_->columns.size()) : 0;
}

QString SqlDataReader::name(int column) const
{
    return this->column(column).name;
}

const Column& SqlDataReader::column(int column) const
{
    if (column < 0 || column >= fieldCount())
        throw platform::ArgumentError(QStringLiteral("There is no column %1.").arg(column), QStringLiteral("column"));
    return state_->columns[size_t(column)];
}

bool SqlDataReader::read()
{
    State& s = *state_;
    if (!s.inResult || s.finished)
        return false;
    s.beginCall();
    for (;;) {
        const TokenKind kind = s.nextToken();
        if (kind == TokenKind::Row) {
            s.rowDecoded = false;
            return true;
        }
        s.inResult = false;
        s.metadataWaiting = kind == TokenKind::ColumnMetadata;
        return false;
    }
}

bool SqlDataReader::nextResult()
{
    State& s = *state_;
    if (s.finished)
        return false;
    s.beginCall();
    if (!s.metadataWaiting) {
        TokenKind kind;
        do {
            kind = s.nextToken();
        } while (kind == TokenKind::Row);
        if (kind == TokenKind::End) {
            s.inResult = false;
            return false;
        }
    }
    s.metadataWaiting = false;
    s.inResult = true;
    s.columns = s.tokens->columns();
    return true;
}

const std::vector<SqlValue>& SqlDataReader::values()
{
    State& s = *state_;
    if (!s.inResult)
        throw platform::InvalidOperationError(QStringLiteral("There is no row to read."));
    try {
        const std::vector<SqlValue>& row = s.tokens->readRow();
        s.rowDecoded = true;
        return row;
    } catch (const platform::InvalidOperationError&) {
        throw;
    } catch (...) {
        s.fail(std::current_exception());
    }
}

const SqlValue& SqlDataReader::value(int column)
{
    const std::vector<SqlValue>& row = values();
    if (column < 0 || column >= int(row.size()))
        throw platform::ArgumentError(QStringLiteral("There is no column %1.").arg(column), QStringLiteral("column"));
    return row[size_t(column)];
}

bool SqlDataReader::isNull(int column)
{
    return value(column).isNull();
}

void SqlDataReader::close()
{
    State& s = *state_;
    s.beginCall();
    while (!s.finished)
        s.nextToken();
    s.inResult = false;
}

bool SqlDataReader::isClosed() const
{
    return state_->finished;
}

qint64 SqlDataReader::recordsAffected() const
{
    return state_->recordsAffected;
}

// ---------------------------------------------------------------------------------------------
// Opening: TCP, pre-login, TLS inside pre-login packets, then the login over TLS, and the same again
// wherever the server routes the login.

namespace {

// The MSAL workflow byte of the FEDAUTH feature: the token comes from an interactive sign-in.
constexpr char MsalWorkflowInteractive = 0x03;
// Rounds of a Windows sign-in exchange after the login; Kerberos needs none, other mechanisms a few.
constexpr int MaxSspiRounds = 8;

// Where one attempt of the login goes: the server first, then wherever it routes the login.
struct LoginTarget {
    QString host;
    quint16 port = 1433;
};

// What one message of the server said during the login.
struct LoginReply {
    bool acknowledged = false;
    bool fedAuthAcknowledged = false;
    std::optional<RoutingTarget> routing;
    QByteArray sspi;
    std::optional<FedAuthInfo> fedAuthInfo;
    QList<SqlError> errors;

    bool failed() const
    {
        return std::any_of(errors.begin(), errors.end(), [](const SqlError& e) { return e.errorClass > 10; });
    }
};

[[noreturn]] void throwSignInFailure(QString message, std::exception_ptr inner = nullptr)
{
    throw SqlException::clientFailure(ClientErrorNumber::SignInFailed, std::move(message), std::move(inner));
}

// A routed host may come as "host\instance"; the port names the instance already.
LoginTarget routedTarget(const RoutingTarget& routing)
{
    const QString host = routing.server.section(u'\\', 0, 0).trimmed().toLower();
    if (routing.protocol != 0 || routing.port == 0 || host.isEmpty())
        throw TdsProtocolError(QStringLiteral("The server routed the login to an address this client cannot use."));
    return {host, routing.port};
}

class LoginFlow {
public:
    LoginFlow(SqlConnection::State& state, Deadline deadline, const CancelToken& cancel)
        : s_(state), deadline_(deadline), cancel_(cancel)
    {
    }

    void run()
    {
        if (s_.options.authentication == SqlAuthentication::AccessToken && !s_.options.accessTokenCallback)
            throw platform::InvalidOperationError(
                QStringLiteral("An access-token sign-in needs an access-token callback."));
        LoginTarget target{s_.address.host, s_.address.port};
        for (int hop = 0;; ++hop) {
            const std::optional<LoginTarget> next = attempt(target);
            if (!next)
                return;
            if (hop == SqlConnection::MaxRoutingHops)
                throw SqlException::clientFailure(
                    ClientErrorNumber::ConnectionFailed,
                    QStringLiteral("The server routed the login more than %1 times; the last hop named %2,%3.")
                        .arg(QString::number(SqlConnection::MaxRoutingHops), next->host.left(200),
                             QString::number(next->port)));
            target = *next;
        }
    }

private:
    // One connection and login; the address the server routes the login to, if it does.
    std::optional<LoginTarget> attempt(const LoginTarget& target)
    {
        resetTransport();
        // Kerberos comes first: without a ticket for the server there is no point in contacting it.
        std::unique_ptr<KerberosSession> kerberos;
        QByteArray securityToken;
        if (s_.options.authentication == SqlAuthentication::Integrated) {
            kerberos = std::make_unique<KerberosSession>(sqlServerSpn(target.host, target.port));
            securityToken = kerberos->step({});
        }
        s_.socket = TcpSocket::connect(target.host, target.port, deadline_, cancel_);
        prelogin();
        handshake(target.host);
        return login(kerberos.get(), securityToken);
    }

    void resetTransport()
    {
        s_.socket.close();
        s_.tls.reset();
        s_.assembler = PacketAssembler();
        s_.packetSize = DefaultPacketSize;
        s_.serverVersion.clear();
        s_.database.clear();
        s_.transaction = 0;
    }

    QByteArray readPacket()
    {
        QByteArray packet;
        const WaitResult waited = s_.readPacket(packet, deadline_, cancel_);
        if (waited == WaitResult::Cancelled)
            throw platform::OperationCancelledError();
        if (waited == WaitResult::TimedOut)
            throw platform::TimeoutError(QStringLiteral("The server did not answer in time."));
        return packet;
    }

    void prelogin()
    {
        PreloginRequest request;
        request.version = {1, 0, 0, 0};
        request.encryption = PreloginEncryption::On;
        request.threadId = quint32(::getpid());
        if (s_.options.authentication == SqlAuthentication::AccessToken)
            request.fedAuthRequired = true;
        s_.send(PacketType::PreLogin, buildPrelogin(request), deadline_, cancel_);
        PacketSource source([this] { return readPacket(); });
        prelogin_ = parsePreloginResponse(readWholeMessage(source, 64 * 1024));
        if (prelogin_.encryption != PreloginEncryption::On && prelogin_.encryption != PreloginEncryption::Required)
            throw TlsError(QStringLiteral("The server does not offer encryption; signing in without it would send "
                                          "the login in the clear."),
                           false);
    }

    // TLS records travel as the payload of PRELOGIN packets until the handshake is done.
    void handshake(const QString& host)
    {
        s_.tls = std::make_unique<TlsSession>(TlsOptions{host, s_.options.trustServerCertificate});
        QByteArray out = s_.tls->handshake({});
        while (!s_.tls->isEstablished()) {
            if (!out.isEmpty())
                s_.send(PacketType::PreLogin, out, deadline_, cancel_);
            const QByteArray packet = readPacket();
            const PacketHeader header = parsePacketHeader(packet);
            if (header.length != packet.size())
                throw TdsProtocolError(QStringLiteral("A pre-login packet's length does not match its header."));
            out = s_.tls->handshake(QByteArrayView(packet).sliced(PacketHeader::Size));
        }
        if (!out.isEmpty())
            s_.send(PacketType::PreLogin, out, deadline_, cancel_);
    }

    // The server name stays the one the user gave, also on a routed hop: a gateway's node expects it.
    Login7 loginMessage(const QByteArray& securityToken) const
    {
        Login7 login;
        login.packetSize = quint32(std::clamp(s_.options.packetSize, MinPacketSize, MaxPacketSize));
        login.clientProcessId = quint32(::getpid());
        login.hostName = QSysInfo::machineHostName().left(128);
        login.appName = s_.options.applicationName.left(128);
        login.serverName = s_.address.host.left(128);
        login.clientInterfaceName = QStringLiteral("Quarlend");
        login.database = s_.options.database;
        switch (s_.options.authentication) {
        case SqlAuthentication::SqlLogin:
            login.userName = s_.options.userName;
            login.password = s_.options.password;
            break;
        case SqlAuthentication::Integrated:
            login.optionFlags2 |= Login7Flags::IntegratedSecurity;
            login.sspi = securityToken;
            break;
        case SqlAuthentication::AccessToken:
            login.features.push_back(fedAuthFeature(FedAuthLibrary::Msal, prelogin_.fedAuthRequired.value_or(false),
                                                    QByteArray(1, MsalWorkflowInteractive)));
            break;
        }
        return login;
    }

    LoginReply readLoginReply()
    {
        LoginReply reply;
        PacketSource source([this] { return readPacket(); });
        TokenReader tokens(source);
        for (TokenKind kind = tokens.next(); kind != TokenKind::End; kind = tokens.next()) {
            switch (kind) {
            case TokenKind::LoginAck:
                reply.acknowledged = true;
                s_.serverVersion = tokens.loginAck().serverVersion();
                break;
            case TokenKind::EnvChange:
                if (tokens.envChange().type == EnvChangeType::Routing)
                    reply.routing = tokens.envChange().routing;
                else
                    s_.applyEnvChange(tokens.envChange());
                break;
            case TokenKind::Message:
                reply.errors.append(SqlError::from(tokens.message()));
                break;
            case TokenKind::Sspi:
                reply.sspi = tokens.sspi();
                break;
            case TokenKind::FedAuthInfo:
                reply.fedAuthInfo = tokens.fedAuthInfo();
                break;
            case TokenKind::FeatureExtAck:
                for (const FeatureAck& ack : tokens.featureAcks())
                    reply.fedAuthAcknowledged = reply.fedAuthAcknowledged || ack.featureId == FeatureId::FedAuth;
                break;
            default:
                break;
            }
        }
        return reply;
    }

    // Sends the login, then answers what the server asks for (security tokens, an access token) until it
    // accepts, refuses or routes the login.
    std::optional<LoginTarget> login(KerberosSession* kerberos, const QByteArray& securityToken)
    {
        s_.send(PacketType::Login7, buildLogin7(loginMessage(securityToken)), deadline_, cancel_);
        bool tokenSent = false;
        for (int round = 0;; ++round) {
            LoginReply reply = readLoginReply();
            if (reply.failed())
                throw SqlException(reply.errors);
            if (reply.routing)
                return routedTarget(*reply.routing);
            if (!reply.sspi.isEmpty() && answerSspi(kerberos, reply, round))
                continue;
            if (reply.acknowledged) {
                if (s_.options.authentication == SqlAuthentication::AccessToken && !reply.fedAuthAcknowledged)
                    throwSignInFailure(QStringLiteral("The server did not confirm the Entra sign-in."));
                return std::nullopt;
            }
            if (reply.fedAuthInfo && s_.options.authentication == SqlAuthentication::AccessToken && !tokenSent) {
                sendAccessToken(*reply.fedAuthInfo);
                tokenSent = true;
                continue;
            }
            if (reply.errors.isEmpty())
                reply.errors.append(SqlError{0, 0, 20, QStringLiteral("The server did not accept the login."), {}, {}, 0});
            throw SqlException(reply.errors);
        }
    }

    // Feeds the server's security token to Kerberos; true when the answer went back and the server speaks next.
    bool answerSspi(KerberosSession* kerberos, const LoginReply& reply, int round)
    {
        if (!kerberos)
            throw TdsProtocolError(QStringLiteral("The server sent a Windows sign-in token to a login without one."));
        if (round >= MaxSspiRounds)
            throw TdsProtocolError(QStringLiteral("The server's Windows sign-in exchange does not end."));
        const QByteArray answer = kerberos->step(reply.sspi);
        if (reply.acknowledged)
            return false;
        if (answer.isEmpty())
            throw KerberosError(KerberosError::Kind::Failed,
                                QStringLiteral("The server asked for more of the Windows sign-in exchange than "
                                               "Kerberos had to give."));
        s_.send(PacketType::Sspi, answer, deadline_, cancel_);
        return true;
    }

    void sendAccessToken(const FedAuthInfo& info)
    {
        const AccessTokenRequest request{info.spn, info.stsUrl};
        if (const std::optional<QString> refusal = AccessTokenPolicy(s_.options.authorityHost).refusal(request))
            throwSignInFailure(*refusal);
        const QString token = accessToken(request);
        if (Clock::now() >= deadline_)
            throw platform::TimeoutError(QStringLiteral("The access token came after the connect time-out."));
        s_.send(PacketType::FederatedAuthToken, buildFedAuthToken(token, prelogin_.nonce), deadline_, cancel_);
    }

    // The callback's token; a routed hop that asks the same gets the same token.
    QString accessToken(const AccessTokenRequest& request)
    {
        if (token_ && token_->first == request)
            return token_->second;
        SqlAccessToken token;
        try {
            token = s_.options.accessTokenCallback(request, cancel_);
        } catch (const platform::OperationCancelledError&) {
            throw;
        } catch (...) {
            throwSignInFailure(QStringLiteral("Entra sign-in to %1 failed: no access token was given: %2")
                                   .arg(s_.options.server.trimmed(), platform::messageOf(std::current_exception())),
                               std::current_exception());
        }
        cancel_.throwIfCancelled();
        if (token.token.isEmpty())
            throwSignInFailure(QStringLiteral("Entra sign-in to %1 failed: the access token is empty.")
                                   .arg(s_.options.server.trimmed()));
        token_.emplace(request, token.token);
        return token.token;
    }

    SqlConnection::State& s_;
    Deadline deadline_;
    CancelToken cancel_;
    PreloginResponse prelogin_;
    std::optional<std::pair<AccessTokenRequest, QString>> token_;
};

} // namespace

SqlConnection::SqlConnection(SqlConnectionOptions options) : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
}

SqlConnection::~SqlConnection()
{
    close();
}

void SqlConnection::open(const CancelToken& cancel)
{
    State& s = *state_;
    if (s.open)
        throw platform::InvalidOperationError(QStringLiteral("The connection is already open."));
    s.address = ServerAddress::parse(s.options.server);
    const Deadline deadline = deadlineAfter(s.options.connectTimeoutSeconds);
    try {
        LoginFlow(s, deadline, cancel).run();
        s.open = true;
    } catch (const SqlException&) {
        s.markBroken();
        throw;
    } catch (const platform::OperationCancelledError&) {
        s.markBroken();
        throw;
    } catch (const platform::TimeoutError&) {
        s.markBroken();
        throw SqlException::clientFailure(
            ClientErrorNumber::Timeout,
            QStringLiteral("Connection Timeout Expired. The timeout period elapsed while connecting to %1.")
                .arg(s.options.server.trimmed()),
            std::current_exception());
    } catch (const TlsError& e) {
        s.markBroken();
        throw SqlException::clientFailure(ClientErrorNumber::ConnectionFailed,
                                          QStringLiteral("A secure connection to %1 could not be made: %2")
                                              .arg(s.options.server.trimmed(), e.message()),
                                          std::current_exception());
    } catch (const KerberosError& e) {
        s.markBroken();
        throw SqlException::clientFailure(ClientErrorNumber::SignInFailed, e.message(), std::current_exception());
    } catch (const platform::ArgumentError&) {
        s.markBroken();
        throw;
    } catch (const platform::InvalidOperationError&) {
        s.markBroken();
        throw;
    } catch (const std::exception&) {
        s.markBroken();
        throw SqlException::clientFailure(ClientErrorNumber::ConnectionFailed,
                                          QStringLiteral("Could not connect to %1: %2")
                                              .arg(s.options.server.trimmed(),
                                                   platform::messageOf(std::current_exception())),
                                          std::current_exception());
    }
}

bool SqlConnection::isOpen() const
{
    return state_->open;
}

void SqlConnection::close()
{
    state_->markBroken();
}

QString SqlConnection::serverVersion() const
{
    return state_->serverVersion;
}

QString SqlConnection::database() const
{
    return state_->database;
}

void SqlConnection::setInfoMessageHandler(std::function<void(const QList<SqlError>&)> handler)
{
    state_->infoHandler = std::move(handler);
}

namespace {

void checkReady(const SqlConnection::State& s)
{
    if (!s.open)
        throw platform::InvalidOperationError(QStringLiteral("The connection is not open."));
    if (s.readerActive)
        throw platform::InvalidOperationError(
            QStringLiteral("The connection is still reading an earlier reply; close its reader first."));
}

} // namespace

std::unique_ptr<SqlDataReader> SqlConnection::executeReader(const SqlCommand& command, const CancelToken& cancel)
{
    State& s = *state_;
    checkReady(s);
    cancel.throwIfCancelled();
    auto reader = std::make_unique<SqlDataReader::State>();
    reader->connection = state_;
    reader->timeoutSeconds = command.commandTimeoutSeconds;
    reader->cancel = cancel;
    reader->statementCompleted = command.statementCompleted;
    reader->beginCall();
    reader->sendRequest(PacketType::SqlBatch, buildSqlBatch(command.text, s.transaction));
    std::unique_ptr<SqlDataReader> result(new SqlDataReader(std::move(reader)));
    result->nextResult();
    return result;
}

std::unique_ptr<SqlTransaction> SqlConnection::beginTransaction(const CancelToken& cancel)
{
    State& s = *state_;
    checkReady(s);
    auto reader = std::make_unique<SqlDataReader::State>();
    reader->connection = state_;
    reader->timeoutSeconds = s.options.connectTimeoutSeconds;
    reader->cancel = cancel;
    reader->beginCall();
    reader->sendRequest(PacketType::TransactionManager, buildBeginTransaction(s.transaction));
    SqlDataReader(std::move(reader)).close();
    if (s.transaction == 0)
        throw SqlException::clientFailure(0, QStringLiteral("The server did not begin a transaction."));
    return std::unique_ptr<SqlTransaction>(new SqlTransaction(this, s.transaction));
}

// ---------------------------------------------------------------------------------------------

SqlTransaction::SqlTransaction(SqlConnection* connection, quint64 descriptor)
    : connection_(connection), descriptor_(descriptor)
{
}

SqlTransaction::~SqlTransaction()
{
    if (finished_ || isZombied())
        return;
    try {
        rollback();
    } catch (...) {
        // rollback() already closed a connection that could not finish it
    }
}

bool SqlTransaction::isZombied() const
{
    if (finished_)
        return false;
    const SqlConnection::State& s = *connection_->state_;
    return !s.open || s.transaction != descriptor_;
}

SqlConnection* SqlTransaction::connection() const
{
    return finished_ || isZombied() ? nullptr : connection_;
}

namespace {

// Sends COMMIT or ROLLBACK; its reply is read with readReply.
std::unique_ptr<SqlDataReader::State> sendEndTransaction(const std::shared_ptr<SqlConnection::State>& state,
                                                         bool commit, const CancelToken& cancel)
{
    SqlConnection::State& s = *state;
    auto reader = std::make_unique<SqlDataReader::State>();
    reader->connection = state;
    reader->timeoutSeconds = s.options.connectTimeoutSeconds;
    reader->cancel = cancel;
    reader->beginCall();
    reader->sendRequest(PacketType::TransactionManager,
                        commit ? buildCommitTransaction(s.transaction) : buildRollbackTransaction(s.transaction));
    return reader;
}

void readReply(SqlDataReader::State& reader)
{
    while (!reader.finished)
        reader.nextToken();
}

} // namespace

void SqlTransaction::commit(const CancelToken& cancel)
{
    if (finished_ || isZombied())
        throw platform::InvalidOperationError(
            QStringLiteral("This transaction has ended; it can no longer be committed."));
    const SqlConnection::State& s = *connection_->state_;
    checkReady(s);
    // A COMMIT that could not be sent dies with the session of the broken connection, and one the server answered
    // with an error leaves the transaction open to a rollback. One whose answer was lost with the connection may
    // have been carried out: the transaction ends here, neither committed nor rolled back as far as anyone knows.
    const std::unique_ptr<SqlDataReader::State> reply = sendEndTransaction(connection_->state_, true, cancel);
    try {
        readReply(*reply);
    } catch (...) {
        finished_ = !s.open;
        throw;
    }
    finished_ = true;
}

void SqlTransaction::rollback()
{
    if (finished_ || isZombied())
        throw platform::InvalidOperationError(
            QStringLiteral("This transaction has ended; it can no longer be rolled back."));
    checkReady(*connection_->state_);
    finished_ = true;
    try {
        readReply(*sendEndTransaction(connection_->state_, false, CancelToken()));
    } catch (...) {
        // A rollback that did not finish in time leaves the connection in an unknown state.
        connection_->state_->markBroken();
        throw;
    }
}

} // namespace quarlend::sqlclient
