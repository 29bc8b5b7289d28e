#include "vellamont/count_text.h"

#include <QLocale>

namespace quarlend::vellamont {

namespace {

QString grouped(QLocale locale, qint64 value)
{
    // The C locale leaves group separators out by default; the invariant culture it stands for groups.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(value);
}

} // namespace

QString invariantCount(qint64 value)
{
    return grouped(QLocale::c(), value);
}

QString cultureCount(qint64 value)
{
    return grouped(QLocale(), value);
}

} // namespace quarlend::vellamont
