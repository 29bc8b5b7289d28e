// A stand-in for the XDG desktop portal's Settings interface on the session bus, for the theme tests.
//
//   fake-color-scheme-portal <color-scheme> [--unwrapped]
//
// Read("org.freedesktop.appearance", "color-scheme") answers the given number (D-Bus "u") wrapped in one
// variant more than the value, as xdg-desktop-portal does; --unwrapped answers without that extra variant.
// Other settings are not found. The test tells it to change a setting with
// org.quarlend.test.FakePortal.Change(namespace, key, u value) on /org/quarlend/test/FakePortal, which
// emits SettingChanged. "ready" on standard output says the portal's name is taken.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <cstdio>

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

class FakeSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    FakeSettings(uint colorScheme, bool wrapped) : colorScheme_(colorScheme), wrapped_(wrapped) {}

public Q_SLOTS:
    QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        if (nameSpace != appearance || key != colorSchemeKey) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        const QDBusVariant value(QVariant::fromValue(colorScheme_));
        return wrapped_ ? QDBusVariant(QVariant::fromValue(value)) : value;
    }

private:
    friend class Control;
    uint colorScheme_;
    bool wrapped_;
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quarlend.test.FakePortal")

public:
    explicit Control(FakeSettings& settings) : settings_(settings) {}

public Q_SLOTS:
    void Change(const QString& nameSpace, const QString& key, uint value)
    {
        if (nameSpace == appearance && key == colorSchemeKey)
            settings_.colorScheme_ = value;
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        QDBusConnection::sessionBus().send(signal);
    }

private:
    FakeSettings& settings_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool isNumber = false;
    const uint colorScheme = arguments.value(1).toUInt(&isNumber);
    if (!isNumber) {
        std::fprintf(stderr, "usage: fake-color-scheme-portal <color-scheme> [--unwrapped]\n");
        return 2;
    }
    FakeSettings settings(colorScheme, !arguments.contains(QStringLiteral("--unwrapped")));
    Control control(settings);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(portalPath, &settings, QDBusConnection::ExportAllSlots) ||
        !bus.registerObject(QStringLiteral("/org/quarlend/test/FakePortal"), &control,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake-color-scheme-portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_color_scheme_portal.moc"
