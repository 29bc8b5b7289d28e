#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <vector>

namespace quarlend::sqlclient {

// TDS versions as a LOGIN7 message carries them.
constexpr quint32 TdsVersion74 = 0x74000004;

// Bits of the LOGIN7 option bytes that this client uses.
namespace Login7Flags {
constexpr quint8 UseDb = 0x20;            // OptionFlags1: the server tells us the database it switched to
constexpr quint8 InitDbFatal = 0x40;      // OptionFlags1: the login fails when the database cannot be used
constexpr quint8 SetLang = 0x80;          // OptionFlags1: language changes are reported
constexpr quint8 InitLangFatal = 0x01;    // OptionFlags2
constexpr quint8 Odbc = 0x02;             // OptionFlags2: ODBC-style session settings (ANSI options on)
constexpr quint8 IntegratedSecurity = 0x80; // OptionFlags2
constexpr quint8 ReadOnlyIntent = 0x20;   // TypeFlags
constexpr quint8 UnknownCollationHandling = 0x08; // OptionFlags3
constexpr quint8 Extension = 0x10;        // OptionFlags3: a feature extension block follows
} // namespace Login7Flags

// Feature ids of the LOGIN7 feature extension block and of FEATUREEXTACK.
namespace FeatureId {
constexpr quint8 SessionRecovery = 0x01;
constexpr quint8 FedAuth = 0x02;
constexpr quint8 ColumnEncryption = 0x04;
constexpr quint8 GlobalTransactions = 0x05;
constexpr quint8 AzureSqlSupport = 0x08;
constexpr quint8 DataClassification = 0x09;
constexpr quint8 Utf8Support = 0x0A;
constexpr quint8 AzureSqlDnsCaching = 0x0B;
constexpr quint8 Terminator = 0xFF;
} // namespace FeatureId

struct FeatureExtension {
    quint8 featureId = 0;
    QByteArray data;
};

// Libraries a FEDAUTH feature names.
enum class FedAuthLibrary : quint8 {
    SecurityToken = 0x01, // the token is in the login itself
    Msal = 0x02,          // the server answers with FEDAUTHINFO, the client then sends the token
};

// FEDAUTH feature: options byte (library << 1 | echo of the server's pre-login FEDAUTHREQUIRED)
// followed by `libraryData` (for Msal: the workflow byte; for SecurityToken: the token block).
FeatureExtension fedAuthFeature(FedAuthLibrary library, bool echo, QByteArrayView libraryData = {});

// UTF8_SUPPORT feature: asks the server to send UTF-8 collations as they are.
FeatureExtension utf8SupportFeature();

// A LOGIN7 message. Texts go out as UTF-16; the password is scrambled as the protocol wants,
// which hides nothing: the message must travel inside TLS. Neither this struct nor the built
// payload may ever be logged.
struct Login7 {
    quint32 tdsVersion = TdsVersion74;
    quint32 packetSize = 4096;
    quint32 clientProgramVersion = 0;
    quint32 clientProcessId = 0;
    quint32 connectionId = 0;
    quint8 optionFlags1 = Login7Flags::UseDb | Login7Flags::InitDbFatal | Login7Flags::SetLang;
    quint8 optionFlags2 = Login7Flags::InitLangFatal | Login7Flags::Odbc;
    quint8 typeFlags = 0;
    quint8 optionFlags3 = Login7Flags::UnknownCollationHandling;
    qint32 clientTimeZone = 0;
    quint32 clientLcid = 0x0409;
    QString hostName;
    QString userName;
    QString password;
    QString appName;
    QString serverName;
    QString clientInterfaceName;
    QString language;
    QString database;
    std::array<quint8, 6> clientId{};
    QByteArray sspi;
    QString attachDbFile;
    QString changePassword;
    // When not empty, the extension flag is set and the block is written after the other data.
    std::vector<FeatureExtension> features;
};

// The payload of a LOGIN7 message (frame it with PacketType::Login7). Throws ArgumentError when a
// text is longer than the protocol allows (128 characters; 260 for the attach file name).
QByteArray buildLogin7(const Login7& login);

// The payload of a federated authentication token message (PacketType::FederatedAuthToken):
// the access token as UTF-16 and, when the server sent one in pre-login, its 32-byte nonce.
QByteArray buildFedAuthToken(QStringView accessToken, QByteArrayView nonce = {});

} // namespace quarlend::sqlclient
