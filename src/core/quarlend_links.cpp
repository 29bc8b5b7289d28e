#include "core/quarlend_links.h"

#include <QByteArray>

#ifndef QUARLEND_SUPPORT_MAIL
#error "QUARLEND_SUPPORT_MAIL must be defined by the build (see src/core/CMakeLists.txt)."
#endif
#if !defined(QUARLEND_WEBSITE) || !defined(QUARLEND_WEBSITE_TEXT)
#error "QUARLEND_WEBSITE and QUARLEND_WEBSITE_TEXT must be defined by the build (see src/core/CMakeLists.txt)."
#endif

namespace quarlend::core {

QString QuarlendLinks::supportAddress()
{
    return QStringLiteral(QUARLEND_SUPPORT_MAIL);
}

QString QuarlendLinks::supportMail(const QString& subject)
{
    QString link = QStringLiteral("mailto:") + supportAddress();
    const QString trimmed = subject.trimmed();
    if (trimmed.isEmpty())
        return link;
    // QByteArray::toPercentEncoding keeps exactly A-Z a-z 0-9 - . _ ~ and writes upper-case hex digits.
    const QByteArray encoded = trimmed.toUtf8().toPercentEncoding();
    return link + QStringLiteral("?subject=") + QString::fromLatin1(encoded);
}

QString QuarlendLinks::website()
{
    return QStringLiteral(QUARLEND_WEBSITE);
}

QString QuarlendLinks::websiteText()
{
    return QStringLiteral(QUARLEND_WEBSITE_TEXT);
}

} // namespace quarlend::core
