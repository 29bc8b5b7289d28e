#include "sqlclient/login7.h"

#include "platform/errors.h"
#include "sqlclient/wire_format.h"

namespace quarlend::sqlclient {

namespace {

constexpr qsizetype FixedPartSize = 94;

void checkLength(QStringView text, qsizetype max, const char* name)
{
    if (text.size() > max)
        throw platform::ArgumentError(
            QStringLiteral("The login's %1 is longer than %2 characters.").arg(QLatin1String(name)).arg(max),
            QStringLiteral("Login7.%1").arg(QLatin1String(name)));
}

// Each byte of the UTF-16 password has its nibbles swapped and is then XORed with 0xA5.
QByteArray scrambled(QStringView password)
{
    QByteArray bytes;
    wire::putUtf16(bytes, password);
    for (char& c : bytes) {
        const auto b = quint8(c);
        c = char(quint8(((b << 4) | (b >> 4)) ^ 0xA5));
    }
    return bytes;
}

QByteArray featureBlock(const std::vector<FeatureExtension>& features)
{
    QByteArray block;
    for (const FeatureExtension& f : features) {
        wire::putU8(block, f.featureId);
        wire::putU32(block, quint32(f.data.size()));
        block.append(f.data);
    }
    wire::putU8(block, FeatureId::Terminator);
    return block;
}

// Lays out the variable part: each field gets the current offset and its length.
class VariablePart {
public:
    explicit VariablePart(QByteArray& header) : header_(header) {}

    void text(QStringView s)
    {
        offsetAndLength(s.size());
        wire::putUtf16(data_, s);
    }

    void bytes(const QByteArray& b, quint16 length)
    {
        offsetAndLength(length);
        data_.append(b);
    }

    qsizetype offset() const { return FixedPartSize + data_.size(); }
    QByteArray& data() { return data_; }

private:
    void offsetAndLength(qsizetype length)
    {
        wire::putU16(header_, quint16(offset()));
        wire::putU16(header_, quint16(length));
    }

    QByteArray& header_;
    QByteArray data_;
};

void checkLengths(const Login7& l)
{
    checkLength(l.hostName, 128, "hostName");
    checkLength(l.userName, 128, "userName");
    checkLength(l.password, 128, "password");
    checkLength(l.appName, 128, "appName");
    checkLength(l.serverName, 128, "serverName");
    checkLength(l.clientInterfaceName, 128, "clientInterfaceName");
    checkLength(l.language, 128, "language");
    checkLength(l.database, 128, "database");
    checkLength(l.attachDbFile, 260, "attachDbFile");
    checkLength(l.changePassword, 128, "changePassword");
}

} // namespace

FeatureExtension fedAuthFeature(FedAuthLibrary library, bool echo, QByteArrayView libraryData)
{
    FeatureExtension f{FeatureId::FedAuth, {}};
    wire::putU8(f.data, quint8((quint8(library) << 1) | (echo ? 1 : 0)));
    f.data.append(libraryData.data(), libraryData.size());
    return f;
}

FeatureExtension utf8SupportFeature()
{
    return {FeatureId::Utf8Support, {}};
}

QByteArray buildLogin7(const Login7& l)
{
    checkLengths(l);
    const bool extension = !l.features.empty();
    QByteArray offsets;
    VariablePart v(offsets);
    v.text(l.hostName);
    v.text(l.userName);
    v.bytes(scrambled(l.password), quint16(l.password.size()));
    v.text(l.appName);
    v.text(l.serverName);
    // The extension field points at a four-byte offset, which points at the feature block.
    qsizetype extensionPointer = -1;
    if (extension) {
        extensionPointer = v.data().size();
        v.bytes(QByteArray(4, '\0'), 4);
    } else {
        v.bytes({}, 0);
    }
    v.text(l.clientInterfaceName);
    v.text(l.language);
    v.text(l.database);
    for (quint8 b : l.clientId)
        wire::putU8(offsets, b);
    const bool longSspi = l.sspi.size() >= 0xFFFF;
    v.bytes(l.sspi, longSspi ? quint16(0xFFFF) : quint16(l.sspi.size()));
    v.text(l.attachDbFile);
    v.text(l.changePassword);
    wire::putU32(offsets, longSspi ? quint32(l.sspi.size()) : 0);
    if (extension) {
        const quint32 blockOffset = quint32(v.offset());
        QByteArray pointer;
        wire::putU32(pointer, blockOffset);
        v.data().replace(extensionPointer, 4, pointer);
        v.data().append(featureBlock(l.features));
    }

    QByteArray out;
    out.reserve(FixedPartSize + v.data().size());
    wire::putU32(out, quint32(FixedPartSize + v.data().size()));
    wire::putU32(out, l.tdsVersion);
    wire::putU32(out, l.packetSize);
    wire::putU32(out, l.clientProgramVersion);
    wire::putU32(out, l.clientProcessId);
    wire::putU32(out, l.connectionId);
    wire::putU8(out, l.optionFlags1);
    wire::putU8(out, l.optionFlags2);
    wire::putU8(out, l.typeFlags);
    wire::putU8(out, quint8(l.optionFlags3 | (extension ? Login7Flags::Extension : 0)));
    wire::putU32(out, quint32(l.clientTimeZone));
    wire::putU32(out, l.clientLcid);
    out.append(offsets);
    out.append(v.data());
    return out;
}

QByteArray buildFedAuthToken(QStringView accessToken, QByteArrayView nonce)
{
    QByteArray token;
    wire::putUtf16(token, accessToken);
    QByteArray out;
    wire::putU32(out, quint32(4 + token.size() + nonce.size()));
    wire::putU32(out, quint32(token.size()));
    out.append(token);
    out.append(nonce.data(), nonce.size());
    return out;
}

} // namespace quarlend::sqlclient
