#include "app/composition.h"

#include "app/open_windows.h"
#include "app/services/list_store.h"
#include "app/services/vellamont_windows.h"
#include "app/viewmodels/main_view_model.h"
#include "app/views/main_window.h"
#include "app/views/run_view.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "core/identity/os_secret_store.h"
#include "core/identity/sign_in_service.h"
#include "desktop/account/account_view_model.h"
#include "desktop/assistant/assistant_dock.h"
#include "desktop/crash/crash_handler.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/settings/diagnostics_switch.h"
#include "desktop/settings/kept_number.h"
#include "desktop/settings/settings_store.h"
#include "desktop/settings/theme_switcher.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/menu_keys.h"
#include "platform/fire_and_forget.h"
#include "platform/store_reading.h"
#include "platform/thread_pool.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPointer>

namespace quarlend::app {

QString Composition::toolName()
{
    return QStringLiteral("Quarlend SQL Vellamont");
}

QString Composition::desktopFileName()
{
    return QStringLiteral("quarlend-sql-vellamont");
}

Composition::Reading::Reading(const QString& appDataFolder)
    : folder_(appDataFolder),
      lists_(platform::onThreadPool<std::unique_ptr<ListStore>>(
          [path = QDir(appDataFolder).filePath(QStringLiteral("vellamont-desktop.json"))] {
              return ListStore::open(path);
          }))
{
}

Composition::Reading::~Reading() = default;
Composition::Reading::Reading(Reading&&) noexcept = default;

std::unique_ptr<Composition> Composition::compose(const QString& appDataFolder)
{
    return compose(Reading(appDataFolder));
}

std::unique_ptr<Composition> Composition::compose(Reading reading)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return nullptr;
    // Every window shows the tool's icon; on Wayland the desktop finds it through the desktop entry's name.
    QApplication::setWindowIcon(desktop::QuarlendStyles::applicationIcon());
    QGuiApplication::setDesktopFileName(desktopFileName());
    const QDir folder(reading.folder_);
    std::unique_ptr<Composition> made(new Composition);
    Composition& c = *made;

    c.settings_ = desktop::SettingsStore::open(folder.filePath(QStringLiteral("desktop.json")));
    desktop::ThemeSwitcher::follow(*application, *c.settings_);
    desktop::CrashHandler::attach(toolName());
    desktop::DiagnosticsSwitch::follow(*c.settings_);
    auto signIn = std::make_unique<core::SignInService>(folder.filePath(QStringLiteral("account.json")), false);
    signIn->readRecord();
    c.signIn_ = std::move(signIn);
    c.account_ = std::make_unique<desktop::AccountViewModel>(*c.signIn_, *c.settings_);
    c.lists_ = reading.lists_.takeResult(); // waits for the read to end
    SqlServiceFactory sqlServiceFactory = [](std::shared_ptr<entra::TokenCredential> credential) {
        return std::make_shared<sql::SqlService>(std::move(credential), sql::SqlPasswords::shared());
    };
    c.openWindows_ = std::make_unique<OpenWindows>();
    const OpenWindows* openWindows = c.openWindows_.get();
    c.dialogs_ = std::make_unique<desktop::DialogService>([openWindows] { return openWindows->owner(); });
    c.windows_ = std::make_unique<VellamontWindows>([openWindows] { return openWindows->owner(); });
    c.assistant_ = std::make_unique<assistant::AssistantService>(
        assistant::AssistantSettingsStore::open(folder.filePath(QStringLiteral("assistant.json"))),
        assistant::AssistantSecrets(std::make_shared<core::OsSecretStore>()));
    c.services_ = std::make_unique<VellamontServices>(VellamontServices::Parts{
        .sqlServiceFactory = std::move(sqlServiceFactory),
        .account = c.account_.get(),
        .assistant = c.assistant_.get(),
        .settings = c.settings_.get(),
        .lists = c.lists_.get(),
        .dialogs = c.dialogs_.get(),
        .windows = c.windows_.get(),
        .passwords = &sql::SqlPasswords::shared(),
    });
    c.buildMainWindow(reading.folder_);
    return made;
}

Composition::~Composition()
{
    platform::StoreReading::onChange(nullptr);
}

QWidget* Composition::ownerWindow() const
{
    return openWindows_->owner();
}

QStringList Composition::startupProblems(const QString& folder) const
{
    const auto width = [](const QString& what, const QString& without) {
        return platform::StoreName{what, without, QString()};
    };
    const struct {
        QString file;
        platform::StoreName name;
    } stores[] = {
        {settings_->path(), desktop::SettingsStore::name()},
        {QDir(folder).filePath(QStringLiteral("account.json")), core::SignInService::name()},
        {lists_->path(), ListStore::name()},
        {assistant_->store().path(), assistant::AssistantSettingsStore::name()},
        {desktop::AssistantDock::widthFile(folder),
         width(QStringLiteral("The assistant's width"), QStringLiteral("so it starts at the usual width"))},
        {RunView::scriptPaneFile(folder),
         width(QStringLiteral("The script pane's width"), QStringLiteral("so it starts at the usual width"))},
        {RunView::databasesListFile(folder),
         width(QStringLiteral("The databases list's height"), QStringLiteral("so it starts at the usual height"))},
    };
    QStringList problems;
    for (const auto& store : stores) {
        if (const std::optional<platform::StoreProblem> problem = platform::StoreReading::problem(store.file))
            problems << platform::StoreReading::problemLine(store.name, *problem);
    }
    return problems;
}

QMainWindow* Composition::mainWindow() const
{
    return mainWindow_.get();
}

void Composition::buildMainWindow(const QString& folder)
{
    mainViewModel_ = std::make_unique<MainViewModel>(*services_);
    mainWindow_ = std::make_unique<MainWindow>(mainViewModel_.get(), folder);
    desktop::MenuKeys::attach(mainWindow_.get());
    // The splits are read when their view is first built, which may be later.
    desktop::KeptNumber::read(RunView::scriptPaneFile(folder));
    desktop::KeptNumber::read(RunView::databasesListFile(folder));
    mainWindow_->setStartupProblems(startupProblems(folder));
    // A line goes once it no longer holds (the next change replaced a damaged file), and a file read later that
    // could not be taken in gets its line then. Stores may read on other threads: the window asks on its own.
    QPointer<MainWindow> window = mainWindow_.get();
    platform::StoreReading::onChange([this, window, folder] {
        QMetaObject::invokeMethod(
            window.data(),
            [this, window, folder] {
                if (window)
                    window->setStartupProblems(startupProblems(folder));
            },
            Qt::QueuedConnection);
    });
    openWindows_->setMainWindow(mainWindow_.get());
    MainViewModel* viewModel = mainViewModel_.get();
    QMetaObject::invokeMethod(
        viewModel, [viewModel] { platform::startDetached(viewModel->startAsync()); }, Qt::QueuedConnection);
}

} // namespace quarlend::app
