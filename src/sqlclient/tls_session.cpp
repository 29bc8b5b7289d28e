#include "sqlclient/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace quarlend::sqlclient {

namespace {

QString openSslErrors()
{
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += u"; "_qs;
        text += QString::fromLatin1(buffer);
    }
    return text.isEmpty() ? u"unknown TLS failure"_qs : text;
}

// A new context with one reference, the caller's.
SSL_CTX* makeContext(bool verify)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        throw TlsError(QStringLiteral("TLS could not be set up: %1.").arg(openSslErrors()), false);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (verify) {
        // Honours SSL_CERT_FILE and SSL_CERT_DIR, then the system store.
        SSL_CTX_set_default_verify_paths(context);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    }
    return context;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Setting up a context (above all reading the trusted certificates) costs more than a handshake, so every
// session shares one context per verification setting. A context is not changed once made, which makes it
// safe to use from several threads. The checking one is made again when SSL_CERT_FILE or SSL_CERT_DIR
// point elsewhere; sessions keep the one they were made with by their own reference.
class SharedContexts {
public:
    // A reference to the context for the setting, for the caller to free.
    SSL_CTX* acquire(bool verify)
    {
        std::string certificates;
        if (verify)
            certificates = environment(X509_get_default_cert_file_env()) + '\n'
                + environment(X509_get_default_cert_dir_env());
        Entry& entry = verify ? checking_ : trusting_;
        std::lock_guard guard(lock_);
        if (!entry.context || entry.certificates != certificates) {
            SSL_CTX* made = makeContext(verify);
            if (entry.context)
                SSL_CTX_free(entry.context);
            entry = {made, std::move(certificates)};
        }
        SSL_CTX_up_ref(entry.context);
        return entry.context;
    }

    // Never destroyed: OpenSSL may have cleaned up by the time static objects go.
    static SharedContexts& instance()
    {
        static SharedContexts* contexts = new SharedContexts;
        return *contexts;
    }

private:
    struct Entry {
        SSL_CTX* context = nullptr;
        std::string certificates; // where the checking context read the trusted certificates from
    };
    std::mutex lock_;
    Entry checking_;
    Entry trusting_;
};

bool isIpAddress(const QByteArray& host)
{
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.constData(), address) == 1 || ::inet_pton(AF_INET6, host.constData(), address) == 1;
}

} // namespace

struct TlsSession::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* network = nullptr; // our end of the BIO pair: what the server sends goes in, what we send comes out
    bool established = false;

    ~State()
    {
        if (ssl)
            SSL_free(ssl); // frees its own end of the pair
        if (network)
            BIO_free(network);
        if (context)
            SSL_CTX_free(context);
    }
};

TlsSession::TlsSession(const TlsOptions& options) : state_(std::make_unique<State>())
{
    const bool verify = !options.trustServerCertificate;
    state_->context = SharedContexts::instance().acquire(verify);
    state_->ssl = SSL_new(state_->context);
    BIO* internal = nullptr;
    if (!state_->ssl || BIO_new_bio_pair(&internal, 0, &state_->network, 0) != 1)
        throw TlsError(QStringLiteral("TLS could not be set up: %1.").arg(openSslErrors()), false);
    SSL_set_bio(state_->ssl, internal, internal);
    SSL_set_connect_state(state_->ssl);

    const QByteArray host = options.hostName.toUtf8();
    const bool isAddress = isIpAddress(host);
    if (!isAddress)
        SSL_set_tlsext_host_name(state_->ssl, host.constData());
    if (verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(state_->ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.constData())
                                  : X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size()));
        if (set != 1)
            throw TlsError(QStringLiteral("The server name %1 cannot be checked against a certificate.")
                               .arg(options.hostName), true);
    }
}

TlsSession::~TlsSession() = default;

bool TlsSession::isEstablished() const
{
    return state_->established;
}

QByteArray TlsSession::drainOutput()
{
    QByteArray out;
    char buffer[16384];
    for (;;) {
        const int n = BIO_read(state_->network, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

QByteArray TlsSession::handshake(QByteArrayView fromServer)
{
    QByteArray out;
    do {
        // The BIO pair holds a bounded amount; a large certificate chain is fed in pieces.
        if (!fromServer.isEmpty()) {
            const int written = BIO_write(state_->network, fromServer.data(), int(fromServer.size()));
            if (written <= 0)
                throw TlsError(QStringLiteral("TLS handshake data could not be taken in."), false);
            fromServer = fromServer.sliced(written);
        }
        const int rc = SSL_do_handshake(state_->ssl);
        out += drainOutput();
        if (rc == 1) {
            state_->established = true;
            return out;
        }
        const int error = SSL_get_error(state_->ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            throwHandshakeFailure();
    } while (!fromServer.isEmpty());
    return out;
}

void TlsSession::throwHandshakeFailure()
{
    const long verify = SSL_get_verify_result(state_->ssl);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        throw TlsError(QStringLiteral("The server's certificate was not accepted: %1.")
                           .arg(QString::fromLatin1(X509_verify_cert_error_string(verify))), true);
    }
    throw TlsError(QStringLiteral("The TLS handshake with the server failed: %1.").arg(openSslErrors()), false);
}

QByteArray TlsSession::encrypt(QByteArrayView plain)
{
    QByteArray out;
    while (!plain.isEmpty()) {
        const int n = SSL_write(state_->ssl, plain.data(), int(std::min<qsizetype>(plain.size(), 16384)));
        if (n <= 0)
            throw TlsError(QStringLiteral("TLS could not encrypt: %1.").arg(openSslErrors()), false);
        plain = plain.sliced(n);
        out += drainOutput();
    }
    return out;
}

bool TlsSession::decrypt(QByteArrayView records, QByteArray& plain)
{
    while (!records.isEmpty()) {
        const int written = BIO_write(state_->network, records.data(), int(records.size()));
        if (written <= 0)
            throw TlsError(QStringLiteral("TLS records could not be taken in."), false);
        records = records.sliced(written);
        char buffer[16384];
        for (;;) {
            const int n = SSL_read(state_->ssl, buffer, sizeof buffer);
            if (n > 0) {
                plain.append(buffer, n);
                continue;
            }
            const int error = SSL_get_error(state_->ssl, n);
            if (error == SSL_ERROR_WANT_READ)
                break;
            if (error == SSL_ERROR_ZERO_RETURN)
                return false;
            throw TlsError(QStringLiteral("TLS could not decrypt: %1.").arg(openSslErrors()), false);
        }
    }
    return true;
}

} // namespace quarlend::sqlclient
