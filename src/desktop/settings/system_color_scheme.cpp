#include "desktop/settings/system_color_scheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quarlend::desktop {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read answers with the value wrapped in one more variant than SettingChanged carries.
QVariant unwrapped(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// 1 is "prefer dark"; 0 (no preference), 2 (prefer light) and anything unknown mean light.
bool isDark(const QVariant& colorScheme)
{
    switch (colorScheme.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        return colorScheme.toLongLong() == 1;
    default:
        return false;
    }
}

} // namespace

SystemColorScheme::SystemColorScheme(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus)
{
    // QtDBus finds the slot's parameter types by name, which Qt 6.4 knows for QDBusVariant only once it is
    // registered; without it the subscription silently fails. Subscribed before asking, so that no change
    // between the answer and the subscription is missed.
    qRegisterMetaType<QDBusVariant>();
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString,QString,QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearance << colorSchemeKey;
    // Asynchronous, so a portal that never answers cannot hold up the start.
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    // Without a bus the call fails at once, and the watcher never says so.
    if (call->isFinished())
        QMetaObject::invokeMethod(this, [this, call] { readFinished(call); }, Qt::QueuedConnection);
    else
        connect(call, &QDBusPendingCallWatcher::finished, this, &SystemColorScheme::readFinished);
}

void SystemColorScheme::readFinished(QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (!reply.isError())
        prefersDark_ = isDark(unwrapped(reply.value().variant()));
    Q_EMIT updated();
}

void SystemColorScheme::settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
{
    if (nameSpace != appearance || key != colorSchemeKey)
        return;
    prefersDark_ = isDark(unwrapped(value.variant()));
    Q_EMIT updated();
}

} // namespace quarlend::desktop
