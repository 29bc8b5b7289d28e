#include "sqlclient/tokens.h"

#include "sqlclient/wire_format.h"

namespace quarlend::sqlclient {

namespace {

quint64 descriptorOf(const QByteArray& bytes)
{
    return bytes.size() == 8 ? wire::loadU64(bytes.constData()) : 0;
}

} // namespace

int EnvChange::packetSize() const
{
    bool ok = false;
    const int size = newText.toInt(&ok);
    return ok ? size : 0;
}

Collation EnvChange::collation() const
{
    return newBytes.size() == 5 ? Collation::fromBytes(newBytes.constData()) : Collation{};
}

quint64 EnvChange::newTransactionDescriptor() const
{
    return descriptorOf(newBytes);
}

quint64 EnvChange::oldTransactionDescriptor() const
{
    return descriptorOf(oldBytes);
}

QString LoginAck::serverVersion() const
{
    return QStringLiteral("%1.%2.%3")
        .arg(majorVersion, 2, 10, QLatin1Char('0'))
        .arg(minorVersion, 2, 10, QLatin1Char('0'))
        .arg(buildNumber, 4, 10, QLatin1Char('0'));
}

} // namespace quarlend::sqlclient
