#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace quarlend::desktop {

// Whether the desktop prefers dark colours: the org.freedesktop.appearance color-scheme setting of the XDG
// desktop portal (Qt 6.4 has no API for it). Without a bus or a portal the answer is light.
class SystemColorScheme : public QObject {
    Q_OBJECT

public:
    // Asks the portal on the bus without waiting for its answer, and follows the setting's changes.
    explicit SystemColorScheme(const QDBusConnection& bus, QObject* parent = nullptr);

    bool prefersDark() const { return prefersDark_; }

Q_SIGNALS:
    // After the portal's first answer or its failure, and after each change of the setting.
    void updated();

private Q_SLOTS:
    void readFinished(QDBusPendingCallWatcher* call);
    void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection bus_;
    bool prefersDark_ = false;
};

} // namespace quarlend::desktop
