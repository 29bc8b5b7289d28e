#include "sqlclient/tls_session.h"

#include "platform/loaded_library.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace quarlend::sqlclient {

namespace {

// The OpenSSL functions this file calls, typed by their declarations. OpenSSL is opened when the first
// session needs it rather than when the program starts, as only encrypted connections use it. libssl's
// handle finds libcrypto's functions too, as it depends on that library.
struct OpenSsl {
    platform::LoadedLibrary library{"libssl.so.3"};
#define QUARLEND_OPENSSL(name) decltype(&::name) name = library.resolve<decltype(::name)>(#name)
    QUARLEND_OPENSSL(BIO_free);
    QUARLEND_OPENSSL(BIO_new_bio_pair);
    QUARLEND_OPENSSL(BIO_read);
    QUARLEND_OPENSSL(BIO_write);
    QUARLEND_OPENSSL(ERR_clear_error);
    QUARLEND_OPENSSL(ERR_error_string_n);
    QUARLEND_OPENSSL(ERR_get_error);
    QUARLEND_OPENSSL(SSL_CTX_ctrl);
    QUARLEND_OPENSSL(SSL_CTX_free);
    QUARLEND_OPENSSL(SSL_CTX_new);
    QUARLEND_OPENSSL(SSL_CTX_set_default_verify_paths);
    QUARLEND_OPENSSL(SSL_CTX_set_verify);
    QUARLEND_OPENSSL(SSL_CTX_up_ref);
    QUARLEND_OPENSSL(SSL_ctrl);
    QUARLEND_OPENSSL(SSL_do_handshake);
    QUARLEND_OPENSSL(SSL_free);
    QUARLEND_OPENSSL(SSL_get0_param);
    QUARLEND_OPENSSL(SSL_get_error);
    QUARLEND_OPENSSL(SSL_get_verify_result);
    QUARLEND_OPENSSL(SSL_new);
    QUARLEND_OPENSSL(SSL_read);
    QUARLEND_OPENSSL(SSL_set_bio);
    QUARLEND_OPENSSL(SSL_set_connect_state);
    QUARLEND_OPENSSL(SSL_write);
    QUARLEND_OPENSSL(TLS_client_method);
    QUARLEND_OPENSSL(X509_VERIFY_PARAM_set1_host);
    QUARLEND_OPENSSL(X509_VERIFY_PARAM_set1_ip_asc);
    QUARLEND_OPENSSL(X509_VERIFY_PARAM_set_hostflags);
    QUARLEND_OPENSSL(X509_get_default_cert_dir_env);
    QUARLEND_OPENSSL(X509_get_default_cert_file_env);
    QUARLEND_OPENSSL(X509_verify_cert_error_string);
#undef QUARLEND_OPENSSL
};

// Loaded once for the program; a library that cannot be loaded fails the session being set up, and the next
// one tries again.
const OpenSsl& openSsl()
{
    try {
        static const OpenSsl functions;
        return functions;
    } catch (const platform::LibraryError& e) {
        throw TlsError(QStringLiteral("TLS could not be set up: %1.").arg(e.message()), false);
    }
}

QString openSslErrors()
{
    const OpenSsl& openssl = openSsl();
    QString text;
    while (const unsigned long code = openssl.ERR_get_error()) {
        char buffer[256];
        openssl.ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += u"; "_qs;
        text += QString::fromLatin1(buffer);
    }
    return text.isEmpty() ? u"unknown TLS failure"_qs : text;
}

// A new context with one reference, the caller's.
SSL_CTX* makeContext(bool verify)
{
    const OpenSsl& openssl = openSsl();
    SSL_CTX* context = openssl.SSL_CTX_new(openssl.TLS_client_method());
    if (!context)
        throw TlsError(QStringLiteral("TLS could not be set up: %1.").arg(openSslErrors()), false);
    // SSL_CTX_set_min_proto_version, a macro, spelled out: a macro has no symbol to load.
    openssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    if (verify) {
        // Honours SSL_CERT_FILE and SSL_CERT_DIR, then the system store.
        openssl.SSL_CTX_set_default_verify_paths(context);
        openssl.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    } else {
        openssl.SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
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
        const OpenSsl& openssl = openSsl();
        std::string certificates;
        if (verify)
            certificates = environment(openssl.X509_get_default_cert_file_env()) + '\n'
                + environment(openssl.X509_get_default_cert_dir_env());
        Entry& entry = verify ? checking_ : trusting_;
        std::lock_guard guard(lock_);
        if (!entry.context || entry.certificates != certificates) {
            SSL_CTX* made = makeContext(verify);
            if (entry.context)
                openssl.SSL_CTX_free(entry.context);
            entry = {made, std::move(certificates)};
        }
        openssl.SSL_CTX_up_ref(entry.context);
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
        if (!context)
            return; // OpenSSL was never reached, so nothing of it is held
        const OpenSsl& openssl = openSsl();
        if (ssl)
            openssl.SSL_free(ssl); // frees its own end of the pair
        if (network)
            openssl.BIO_free(network);
        openssl.SSL_CTX_free(context);
    }
};

TlsSession::TlsSession(const TlsOptions& options) : state_(std::make_unique<State>())
{
    const bool verify = !options.trustServerCertificate;
    state_->context = SharedContexts::instance().acquire(verify);
    const OpenSsl& openssl = openSsl();
    state_->ssl = openssl.SSL_new(state_->context);
    BIO* internal = nullptr;
    if (!state_->ssl || openssl.BIO_new_bio_pair(&internal, 0, &state_->network, 0) != 1)
        throw TlsError(QStringLiteral("TLS could not be set up: %1.").arg(openSslErrors()), false);
    openssl.SSL_set_bio(state_->ssl, internal, internal);
    openssl.SSL_set_connect_state(state_->ssl);

    const QByteArray host = options.hostName.toUtf8();
    const bool isAddress = isIpAddress(host);
    if (!isAddress) // SSL_set_tlsext_host_name, spelled out as above
        openssl.SSL_ctrl(state_->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(host.constData()));
    if (verify) {
        X509_VERIFY_PARAM* param = openssl.SSL_get0_param(state_->ssl);
        openssl.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = isAddress
            ? openssl.X509_VERIFY_PARAM_set1_ip_asc(param, host.constData())
            : openssl.X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size()));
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
        const int n = openSsl().BIO_read(state_->network, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

QByteArray TlsSession::handshake(QByteArrayView fromServer)
{
    const OpenSsl& openssl = openSsl();
    QByteArray out;
    do {
        // The BIO pair holds a bounded amount; a large certificate chain is fed in pieces.
        if (!fromServer.isEmpty()) {
            const int written = openssl.BIO_write(state_->network, fromServer.data(), int(fromServer.size()));
            if (written <= 0)
                throw TlsError(QStringLiteral("TLS handshake data could not be taken in."), false);
            fromServer = fromServer.sliced(written);
        }
        const int rc = openssl.SSL_do_handshake(state_->ssl);
        out += drainOutput();
        if (rc == 1) {
            state_->established = true;
            return out;
        }
        const int error = openssl.SSL_get_error(state_->ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            throwHandshakeFailure();
    } while (!fromServer.isEmpty());
    return out;
}

void TlsSession::throwHandshakeFailure()
{
    const OpenSsl& openssl = openSsl();
    const long verify = openssl.SSL_get_verify_result(state_->ssl);
    if (verify != X509_V_OK) {
        openssl.ERR_clear_error();
        throw TlsError(QStringLiteral("The server's certificate was not accepted: %1.")
                           .arg(QString::fromLatin1(openssl.X509_verify_cert_error_string(verify))), true);
    }
    throw TlsError(QStringLiteral("The TLS handshake with the server failed: %1.").arg(openSslErrors()), false);
}

QByteArray TlsSession::encrypt(QByteArrayView plain)
{
    const OpenSsl& openssl = openSsl();
    QByteArray out;
    while (!plain.isEmpty()) {
        const int n = openssl.SSL_write(state_->ssl, plain.data(), int(std::min<qsizetype>(plain.size(), 16384)));
        if (n <= 0)
            throw TlsError(QStringLiteral("TLS could not encrypt: %1.").arg(openSslErrors()), false);
        plain = plain.sliced(n);
        out += drainOutput();
    }
    return out;
}

bool TlsSession::decrypt(QByteArrayView records, QByteArray& plain)
{
    const OpenSsl& openssl = openSsl();
    while (!records.isEmpty()) {
        const int written = openssl.BIO_write(state_->network, records.data(), int(records.size()));
        if (written <= 0)
            throw TlsError(QStringLiteral("TLS records could not be taken in."), false);
        records = records.sliced(written);
        char buffer[16384];
        for (;;) {
            const int n = openssl.SSL_read(state_->ssl, buffer, sizeof buffer);
            if (n > 0) {
                plain.append(buffer, n);
                continue;
            }
            const int error = openssl.SSL_get_error(state_->ssl, n);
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
