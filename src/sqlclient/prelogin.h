#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>

namespace quarlend::sqlclient {

// The encryption option of a pre-login message.
enum class PreloginEncryption : quint8 {
    Off = 0x00,         // encrypt the login packet only
    On = 0x01,          // encrypt everything
    NotSupported = 0x02,
    Required = 0x03,
};

// VERSION: major and minor byte, build number (big-endian), sub-build.
struct PreloginVersion {
    quint8 major = 0;
    quint8 minor = 0;
    quint16 build = 0;
    quint16 subBuild = 0;
    friend bool operator==(const PreloginVersion&, const PreloginVersion&) = default;
};

// What the client sends first. Options left empty are not sent; VERSION and ENCRYPTION always are.
struct PreloginRequest {
    PreloginVersion version;
    PreloginEncryption encryption = PreloginEncryption::On;
    std::optional<QByteArray> instance = QByteArray(); // sent with its terminating zero byte
    std::optional<quint32> threadId;
    std::optional<bool> mars = false;
    std::optional<std::array<quint8, 36>> traceId; // connection id (16) + activity id (16) + sequence (4)
    std::optional<bool> fedAuthRequired;
};

// The payload of a PRELOGIN message (frame it with PacketType::PreLogin).
QByteArray buildPrelogin(const PreloginRequest& request);

struct PreloginResponse {
    PreloginVersion version;
    PreloginEncryption encryption = PreloginEncryption::NotSupported;
    std::optional<quint8> instance;       // 0 when the server accepted the instance name
    bool mars = false;
    std::optional<bool> fedAuthRequired;
    QByteArray nonce;                     // 32 bytes when the server sent one
};

// Reads the server's pre-login payload. Unknown options are ignored; an option table that runs
// past the payload, or data outside it, throws TdsProtocolError.
PreloginResponse parsePreloginResponse(QByteArrayView payload);

} // namespace quarlend::sqlclient
