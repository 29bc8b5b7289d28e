/*
 * Creates the font load and the store reading before the application object, waits for the fonts
 * once it exists, then composes, shows the main window and runs the event loop. Declared after the
 * application, the composition is destroyed before it.
 */
#include "app/composition.h"
#include "core/application_identity.h"
#include "core/quarlend_paths.h"
#include "desktop/crash/quarlend_application.h"
#include "desktop/styles/font_configuration_load.h"

#include <QMainWindow>

int main(int argc, char* argv[])
{
    using namespace quarlend;
    core::identifyApplication();
    desktop::FontConfigurationLoad fonts;
    app::Composition::Reading reading(core::QuarlendPaths::appDataFolder());
    desktop::QuarlendApplication application(argc, argv);
    fonts.wait();
    QApplication::setApplicationName(app::Composition::toolName());
    QApplication::setApplicationVersion(core::applicationVersion());

    const std::unique_ptr<app::Composition> composition =
        app::Composition::compose(std::move(reading));
    composition->mainWindow()->show();
    return application.exec();
}
