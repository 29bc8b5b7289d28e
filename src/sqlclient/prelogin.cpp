#include "sqlclient/prelogin.h"

#include "sqlclient/tds_protocol_error.h"
#include "sqlclient/wire_format.h"

#include <vector>

namespace quarlend::sqlclient {

namespace {

enum Option : quint8 {
    Version = 0x00,
    Encryption = 0x01,
    InstOpt = 0x02,
    ThreadId = 0x03,
    Mars = 0x04,
    TraceId = 0x05,
    FedAuthRequired = 0x06,
    Nonce = 0x07,
    Terminator = 0xFF,
};

struct OptionData {
    quint8 token;
    QByteArray data;
};

std::vector<OptionData> requestOptions(const PreloginRequest& r)
{
    std::vector<OptionData> options;
    QByteArray version;
    wire::putU8(version, r.version.major);
    wire::putU8(version, r.version.minor);
    wire::putU16BE(version, r.version.build);
    wire::putU16BE(version, r.version.subBuild);
    options.push_back({Version, version});
    options.push_back({Encryption, QByteArray(1, char(r.encryption))});
    if (r.instance)
        options.push_back({InstOpt, *r.instance + '\0'});
    if (r.threadId) {
        QByteArray id;
        wire::putU32(id, *r.threadId);
        options.push_back({ThreadId, id});
    }
    if (r.mars)
        options.push_back({Mars, QByteArray(1, char(*r.mars ? 1 : 0))});
    if (r.traceId)
        options.push_back({TraceId, QByteArray(reinterpret_cast<const char*>(r.traceId->data()), 36)});
    if (r.fedAuthRequired)
        options.push_back({FedAuthRequired, QByteArray(1, char(*r.fedAuthRequired ? 1 : 0))});
    return options;
}

} // namespace

QByteArray buildPrelogin(const PreloginRequest& request)
{
    const std::vector<OptionData> options = requestOptions(request);
    QByteArray table;
    QByteArray data;
    const qsizetype tableSize = qsizetype(options.size()) * 5 + 1;
    for (const OptionData& o : options) {
        wire::putU8(table, o.token);
        wire::putU16BE(table, quint16(tableSize + data.size()));
        wire::putU16BE(table, quint16(o.data.size()));
        data.append(o.data);
    }
    wire::putU8(table, Terminator);
    return table + data;
}

namespace {

void readOption(PreloginResponse& r, quint8 token, wire::SpanReader data)
{
    switch (token) {
    case Version:
        r.version.major = data.u8();
        r.version.minor = data.u8();
        r.version.build = data.u16be();
        r.version.subBuild = data.u16be();
        break;
    case Encryption:
        r.encryption = PreloginEncryption(data.u8());
        break;
    case InstOpt:
        r.instance = data.atEnd() ? quint8(0) : data.u8();
        break;
    case Mars:
        r.mars = data.u8() != 0;
        break;
    case FedAuthRequired:
        r.fedAuthRequired = data.u8() != 0;
        break;
    case Nonce:
        r.nonce = QByteArray(data.take(32), 32);
        break;
    default:
        break;
    }
}

} // namespace

PreloginResponse parsePreloginResponse(QByteArrayView payload)
{
    PreloginResponse response;
    wire::SpanReader table(payload.data(), payload.size(), "the pre-login reply is cut short");
    for (;;) {
        const quint8 token = table.u8();
        if (token == Terminator)
            break;
        const quint16 offset = table.u16be();
        const quint16 length = table.u16be();
        if (offset + length > payload.size())
            throwProtocolError("a pre-login option lies outside the reply");
        readOption(response, token,
                   wire::SpanReader(payload.data() + offset, length, "a pre-login option is too short"));
    }
    return response;
}

} // namespace quarlend::sqlclient
