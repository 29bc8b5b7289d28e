#include "sqlclient/kerberos_session.h"

#include "platform/loaded_library.h"

#include <QStringList>

#include <gssapi/gssapi.h>

#include <netdb.h>
#include <sys/socket.h>

namespace quarlend::sqlclient {

namespace {

// The GSSAPI functions this file calls, typed by their declarations. GSSAPI is opened when the first Windows
// sign-in needs it rather than when the program starts, as no other sign-in uses it.
struct Gssapi {
    platform::LoadedLibrary library{"libgssapi_krb5.so.2"};
#define QUARLEND_GSSAPI(name) decltype(&::name) name = library.resolve<decltype(::name)>(#name)
    QUARLEND_GSSAPI(gss_acquire_cred);
    QUARLEND_GSSAPI(gss_delete_sec_context);
    QUARLEND_GSSAPI(gss_display_status);
    QUARLEND_GSSAPI(gss_import_name);
    QUARLEND_GSSAPI(gss_init_sec_context);
    QUARLEND_GSSAPI(gss_release_buffer);
    QUARLEND_GSSAPI(gss_release_cred);
    QUARLEND_GSSAPI(gss_release_name);
#undef QUARLEND_GSSAPI
};

// Loaded once for the program; a library that cannot be loaded fails the sign-in being tried, and the next
// one tries again.
const Gssapi& gssapi()
{
    try {
        static const Gssapi functions;
        return functions;
    } catch (const platform::LibraryError& e) {
        throw KerberosError(KerberosError::Kind::Failed,
                            QStringLiteral("Kerberos could not be set up for Windows sign-in: %1").arg(e.message()));
    }
}

// The mechanisms' and name type's OIDs as GSSAPI compares them, by value: the library's own exported ones
// would need the library loaded to be named.
gss_OID_desc spnegoMechanism = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc krb5Mechanism = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
gss_OID_desc krb5PrincipalName = {10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01")};

// Every line GSSAPI gives for a status, major then minor, joined.
QString statusText(OM_uint32 major, OM_uint32 minor, gss_OID mechanism)
{
    QStringList lines;
    const Gssapi& gss = gssapi();
    auto collect = [&lines, &gss](OM_uint32 code, int type, gss_OID mech) {
        OM_uint32 context = 0;
        do {
            OM_uint32 ignored = 0;
            gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
            if (GSS_ERROR(gss.gss_display_status(&ignored, code, type, mech, &context, &text)))
                break;
            lines.append(QString::fromUtf8(static_cast<const char*>(text.value), qsizetype(text.length)));
            gss.gss_release_buffer(&ignored, &text);
        } while (context != 0);
    };
    collect(major, GSS_C_GSS_CODE, GSS_C_NO_OID);
    if (minor != 0)
        collect(minor, GSS_C_MECH_CODE, mechanism);
    return lines.join(u"; "_qs);
}

// A usable ticket in the cache, or the failure that tells the user to get one.
void checkTicket()
{
    const Gssapi& gss = gssapi();
    gss_OID_set_desc mechanisms = {1, &krb5Mechanism};
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    OM_uint32 minor = 0;
    OM_uint32 lifetime = 0;
    const OM_uint32 major = gss.gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms,
                                                 GSS_C_INITIATE, &credential, nullptr, &lifetime);
    const QString detail = statusText(major, minor, &krb5Mechanism);
    if (credential != GSS_C_NO_CREDENTIAL) {
        OM_uint32 ignored = 0;
        gss.gss_release_cred(&ignored, &credential);
    }
    if (GSS_ROUTINE_ERROR(major) == GSS_S_CREDENTIALS_EXPIRED || (!GSS_ERROR(major) && lifetime == 0)) {
        throw KerberosError(KerberosError::Kind::TicketExpired,
                            QStringLiteral("The Kerberos ticket for Windows sign-in has expired. Run kinit to "
                                           "renew it, then try again."));
    }
    if (GSS_ERROR(major)) {
        throw KerberosError(KerberosError::Kind::NoTicket,
                            QStringLiteral("No Kerberos ticket was found for Windows sign-in. Run kinit to get "
                                           "one, then try again. (%1)")
                                .arg(detail));
    }
}

} // namespace

QString canonicalHostName(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    QString canonical = host;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname && *found->ai_canonname)
            canonical = QString::fromUtf8(found->ai_canonname);
        ::freeaddrinfo(found);
    }
    if (canonical.endsWith(u'.'))
        canonical.chop(1);
    return canonical.toLower();
}

QString sqlServerSpn(const QString& host, quint16 port)
{
    return QStringLiteral("MSSQLSvc/%1:%2").arg(canonicalHostName(host), QString::number(port));
}

struct KerberosSession::State {
    gss_name_t target = GSS_C_NO_NAME;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    bool complete = false;

    ~State()
    {
        OM_uint32 ignored = 0;
        if (context != GSS_C_NO_CONTEXT)
            gssapi().gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
        if (target != GSS_C_NO_NAME)
            gssapi().gss_release_name(&ignored, &target);
    }
};

KerberosSession::KerberosSession(QString spn) : spn_(std::move(spn)), state_(std::make_unique<State>())
{
    checkTicket();
    // No realm: the KDC finds the server's realm (a referral), as it does for host-based names.
    QByteArray name = spn_.toUtf8();
    if (!name.contains('@'))
        name += '@';
    gss_buffer_desc buffer{size_t(name.size()), name.data()};
    OM_uint32 minor = 0;
    const OM_uint32 major = gssapi().gss_import_name(&minor, &buffer, &krb5PrincipalName, &state_->target);
    if (GSS_ERROR(major)) {
        throw KerberosError(KerberosError::Kind::Failed,
                            QStringLiteral("The server name %1 is not a Kerberos name: %2")
                                .arg(spn_, statusText(major, minor, GSS_C_NO_OID)));
    }
}

KerberosSession::~KerberosSession() = default;

QByteArray KerberosSession::step(QByteArrayView serverToken)
{
    if (state_->complete)
        throw KerberosError(KerberosError::Kind::Failed,
                            QStringLiteral("The server sent a Windows sign-in token after the exchange had ended."));
    gss_buffer_desc input{size_t(serverToken.size()), const_cast<char*>(serverToken.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    OM_uint32 minor = 0;
    OM_uint32 flags = 0;
    const Gssapi& gss = gssapi();
    const OM_uint32 major =
        gss.gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &state_->context, state_->target, &spnegoMechanism,
                                 GSS_C_MUTUAL_FLAG | GSS_C_SEQUENCE_FLAG, GSS_C_INDEFINITE,
                                 GSS_C_NO_CHANNEL_BINDINGS, serverToken.isEmpty() ? GSS_C_NO_BUFFER : &input,
                                 nullptr, &output, &flags, nullptr);
    QByteArray token(static_cast<const char*>(output.value), qsizetype(output.length));
    OM_uint32 ignored = 0;
    gss.gss_release_buffer(&ignored, &output);
    if (GSS_ERROR(major)) {
        throw KerberosError(KerberosError::Kind::Failed,
                            QStringLiteral("Kerberos could not sign in to %1: %2")
                                .arg(spn_, statusText(major, minor, GSS_C_NO_OID)));
    }
    state_->complete = major == GSS_S_COMPLETE;
    if (state_->complete && (flags & GSS_C_MUTUAL_FLAG) == 0)
        throw KerberosError(KerberosError::Kind::Failed,
                            QStringLiteral("The server %1 did not prove its identity.").arg(spn_));
    return token;
}

bool KerberosSession::isComplete() const
{
    return state_->complete;
}

} // namespace quarlend::sqlclient
