#pragma once

#include "app/services/vellamont_services.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>

class QMainWindow;

namespace quarlend::assistant {
class AssistantService;
}
namespace quarlend::core {
class ISignInService;
}
namespace quarlend::desktop {
class AccountViewModel;
class DialogService;
class SettingsStore;
} // namespace quarlend::desktop

namespace quarlend::app {

class ListStore;
class MainViewModel;
class MainWindow;
class OpenWindows;
class VellamontWindows;

// Every long-lived object of the tool, built once on the UI thread in a fixed order, and the main window.
// Lives until the process ends; the application object outlives it.
class Composition {
public:
    // The display name the crash reports and the main window carry.
    static QString toolName();
    // The name of the installed desktop entry and icon, which is also the program's.
    static QString desktopFileName();

    // The largest store of the application data folder being read on a thread. Made before the application
    // object, the read goes on while the application connects to the display.
    class Reading {
    public:
        explicit Reading(const QString& appDataFolder);
        ~Reading();
        Reading(Reading&&) noexcept;

    private:
        friend class Composition;
        QString folder_;
        QFuture<std::unique_ptr<ListStore>> lists_;
    };

    // Builds everything over the stores of the application data folder; none, and nothing built, when the
    // application is not a desktop one (a QApplication). The main window is built but not shown.
    static std::unique_ptr<Composition> compose(Reading reading);
    static std::unique_ptr<Composition> compose(const QString& appDataFolder);
    ~Composition();

    VellamontServices& services() const { return *services_; }
    QMainWindow* mainWindow() const;
    MainViewModel& mainViewModel() const { return *mainViewModel_; }
    // The window to own a modal dialog now.
    QWidget* ownerWindow() const;
    // One line for each store that could not be read at start, as the main window shows them.
    QStringList startupProblems(const QString& folder) const;

private:
    Composition() = default;
    void buildMainWindow(const QString& folder);

    std::unique_ptr<desktop::SettingsStore> settings_;
    std::unique_ptr<core::ISignInService> signIn_;
    std::unique_ptr<desktop::AccountViewModel> account_;
    std::unique_ptr<ListStore> lists_;
    std::unique_ptr<OpenWindows> openWindows_;
    std::unique_ptr<desktop::DialogService> dialogs_;
    std::unique_ptr<VellamontWindows> windows_;
    std::unique_ptr<assistant::AssistantService> assistant_;
    std::unique_ptr<VellamontServices> services_;
    std::unique_ptr<MainViewModel> mainViewModel_;
    std::unique_ptr<MainWindow> mainWindow_;
};

} // namespace quarlend::app
