#include "entra/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace quarlend::entra::detail {

namespace {

QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString randomUrlSafeText(int byteCount)
{
    QByteArray bytes;
    bytes.reserve(byteCount);
    while (bytes.size() < byteCount) {
        const quint32 word = QRandomGenerator::system()->generate();
        bytes.append(reinterpret_cast<const char*>(&word), std::min<qsizetype>(4, byteCount - bytes.size()));
    }
    return base64Url(bytes);
}

Pkce Pkce::create()
{
    Pkce pkce;
    pkce.verifier = randomUrlSafeText(32);
    pkce.challenge = challengeOf(pkce.verifier);
    return pkce;
}

QString Pkce::challengeOf(const QString& verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

} // namespace quarlend::entra::detail
