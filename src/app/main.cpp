#include "core/application_identity.h"
#include "core/quarlend_paths.h"
#include "desktop/crash_handler.h"
#include "desktop/quarlend_application.h"
#include "desktop/settings_store.h"
#include "desktop/theme_switcher.h"

#include <QDir>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    using namespace quarlend;
    core::identifyApplication();
    desktop::QuarlendApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarlend SQL Vellamont"));
    QApplication::setApplicationVersion(core::applicationVersion());

    const auto settings =
        desktop::SettingsStore::open(QDir(core::QuarlendPaths::appDataFolder()).filePath(QStringLiteral("desktop.json")));
    desktop::ThemeSwitcher::follow(app, *settings);
    desktop::CrashHandler::attach(QStringLiteral("Quarlend SQL Vellamont"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quarlend SQL Vellamont"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
