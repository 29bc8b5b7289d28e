#pragma once
// The tool's Secret Service item as another program sees it, through secret-tool (libsecret-tools).
// Only for tests that run on a private session bus (test.sh starts one): they read, damage and clear
// the item of whatever keyring is on the bus.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace quarlend::testing {

class SecretServiceItem {
public:
    // Why the tests must not run here, or an empty text when the bus is the one test.sh made for `kind`
    // ("private": a throw-away keyring; "none": a bus without any Secret Service).
    static QString notOnTestBus(const char* kind)
    {
        const QByteArray actual = qgetenv("QUARLEND_TEST_SECRET_SERVICE");
        if (actual == kind)
            return {};
        return QStringLiteral("needs QUARLEND_TEST_SECRET_SERVICE=%1 (a private session bus from test.sh), not '%2'")
            .arg(QLatin1StringView(kind), QString::fromLocal8Bit(actual));
    }

    // The item's secret text (Base64), or none when there is no item.
    static std::optional<QByteArray> lookup()
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), QStringList{QStringLiteral("lookup")} + attributes());
        tool.waitForFinished(30000);
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput();
    }

    // The item's content decoded from Base64.
    static std::optional<QByteArray> content()
    {
        const std::optional<QByteArray> text = lookup();
        if (!text)
            return std::nullopt;
        return QByteArray::fromBase64(*text);
    }

    // Replaces the item's secret text as another program would. xdg:schema is given as the tool's own
    // store sets it, so the item is replaced rather than a second one made beside it.
    static bool store(const QByteArray& secretText)
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   QStringList{QStringLiteral("store"), QStringLiteral("--label=Quarlend saved secrets")} + attributes() +
                       QStringList{QStringLiteral("xdg:schema"), QStringLiteral("com.quarlend.secrets")});
        tool.write(secretText);
        tool.closeWriteChannel();
        tool.waitForFinished(30000);
        return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    static void clear()
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), QStringList{QStringLiteral("clear")} + attributes());
        tool.waitForFinished(30000);
    }

private:
    static QStringList attributes()
    {
        return {QStringLiteral("Product"), QStringLiteral("Quarlend"), QStringLiteral("Kind"),
                QStringLiteral("Saved secrets")};
    }
};

} // namespace quarlend::testing
