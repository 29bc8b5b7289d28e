#pragma once

#include "app/services/saved_list.h"
#include "app/viewmodels/database_item_view_model.h"
#include "app/viewmodels/item_rows.h"
#include "app/viewmodels/list_item_view_model.h"
#include "assistant/assistant_message.h"
#include "platform/cancel.h"
#include "platform/command.h"
#include "platform/view_model_base.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quarlend::desktop {
class AccountViewModel;
class AssistantViewModel;
} // namespace quarlend::desktop

namespace quarlend::app {

class RunViewModel;
class VellamontServices;

using ListRows = ItemRows<ListItemViewModel>;
using DatabaseRows = ItemRows<DatabaseItemViewModel>;

// The main window's view model: the lists pane, the databases pane of the selected list, the run view model on
// show in the centre, the assistant of the dock, the status texts and every command of the menus, panes and
// keys. Every change of a list is written to the lists file at once. UI thread only.
class MainViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(bool hasList READ hasList NOTIFY selectedChanged)
    Q_PROPERTY(bool isSqlLogin READ isSqlLogin NOTIFY selectedDatabaseChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QString> message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool showAssistant READ showAssistant WRITE setShowAssistant NOTIFY showAssistantChanged)

public:
    // The services must outlive the view model. Fills the lists pane; nothing is selected.
    explicit MainViewModel(VellamontServices& services, QObject* parent = nullptr);
    ~MainViewModel() override;

    VellamontServices& services() const { return services_; }
    desktop::AccountViewModel& account() const;
    desktop::AssistantViewModel* assistant() const { return assistant_; }

    // In the store's order; the rows are new after every reload, the selection follows by name.
    ListRows* lists() const { return lists_; }
    // The selected list's databases, in its order.
    DatabaseRows* databases() const { return databases_; }

    ListItemViewModel* selected() const { return selected_; }
    // Outside a reload of the lists pane, shows the row's list.
    void setSelected(ListItemViewModel* row);
    DatabaseItemViewModel* selectedDatabase() const { return selectedDatabase_; }
    void setSelectedDatabase(DatabaseItemViewModel* row);
    // The run view model on show, owned by this view model; kept while it runs.
    RunViewModel* current() const { return current_; }

    bool hasList() const { return selected_ != nullptr; }
    bool isSqlLogin() const;
    bool isRunning() const;
    bool isEmpty() const { return isEmpty_; }
    const std::optional<QString>& error() const { return error_; }
    void setError(std::optional<QString> text) { setField(error_, std::move(text), &MainViewModel::errorChanged); }
    // The main window also sets it, when it refuses to close during a run.
    const std::optional<QString>& message() const { return message_; }
    void setMessage(std::optional<QString> text)
    {
        setField(message_, std::move(text), &MainViewModel::messageChanged);
    }
    bool showAssistant() const { return showAssistant_; }
    void setShowAssistant(bool on) { setField(showAssistant_, on, &MainViewModel::showAssistantChanged); }

    // Shows the remembered account; never fails, its failure becomes the account's error. Started once after
    // start-up and again after every settings save.
    QCoro::Task<> startAsync();
    // What the user is looking at, for each question to the assistant.
    assistant::AssistantContext assistantContext() const;

    // A project file's suggested name: the characters no file name may hold become "_".
    static QString safeName(const QString& text);

    platform::Command* toggleAssistantCommand() const { return toggleAssistantCommand_; }
    platform::AsyncCommand* newListCommand() const { return newListCommand_; }
    platform::AsyncCommand* renameListCommand() const { return renameListCommand_; }
    platform::AsyncCommand* removeListCommand() const { return removeListCommand_; }
    platform::AsyncCommand* addDatabasesCommand() const { return addDatabasesCommand_; }
    platform::Command* removeDatabaseCommand() const { return removeDatabaseCommand_; }
    platform::Command* forgetPasswordCommand() const { return forgetPasswordCommand_; }
    platform::AsyncCommand* openProjectCommand() const { return openProjectCommand_; }
    platform::AsyncCommand* saveProjectCommand() const { return saveProjectCommand_; }
    platform::AsyncCommand* runCommand() const { return runCommand_; }
    platform::Command* stopCommand() const { return stopCommand_; }
    platform::AsyncCommand* openScriptCommand() const { return openScriptCommand_; }
    platform::AsyncCommand* saveCsvCommand() const { return saveCsvCommand_; }

Q_SIGNALS:
    void selectedChanged();
    void selectedDatabaseChanged();
    void currentChanged();
    void isRunningChanged();
    void isEmptyChanged();
    void errorChanged();
    void messageChanged();
    void showAssistantChanged();

private:
    void loadLists();
    void showSelected(ListItemViewModel* row);
    void loadDatabases(const SavedList* list);
    void setCurrent(RunViewModel* run);
    void onCurrentChanged(RunViewModel* old);
    void onCurrentProperty(const char* name);
    void notifyCurrentCommands();
    void notifyChangeCommands();
    // Runs the command of the run view model on show, if any.
    QCoro::Task<> forwardAsync(platform::AsyncCommand* (RunViewModel::*command)() const);
    // What the store holds under the list's name, else the list: the commands change what is stored, as it is once
    // their dialogs have closed, since the assistant may change the list while one is open.
    SavedList latest(const SavedList& list) const;
    std::optional<SavedList> storedNamed(const QString& name) const;
    void show(const SavedList& list);
    ListItemViewModel* rowNamed(const QString& name) const;
    bool tryStore(const std::function<void()>& write);

    QCoro::Task<> newListAsync();
    QCoro::Task<> renameListAsync();
    QCoro::Task<> removeListAsync();
    QCoro::Task<> addDatabasesAsync();
    void removeDatabase();
    void forgetPassword();
    QCoro::Task<> openProjectAsync(platform::CancelToken cancel);
    QCoro::Task<> saveProjectAsync(platform::CancelToken cancel);

    bool canChange() const;
    bool canChangeSelected() const { return selected_ && canChange(); }

    VellamontServices& services_;
    ListRows* lists_;
    DatabaseRows* databases_;
    desktop::AssistantViewModel* assistant_ = nullptr;
    ListItemViewModel* selected_ = nullptr;
    DatabaseItemViewModel* selectedDatabase_ = nullptr;
    RunViewModel* current_ = nullptr;
    bool isEmpty_ = true;
    std::optional<QString> error_;
    std::optional<QString> message_;
    bool showAssistant_ = false;
    bool reloading_ = false;

    platform::Command* toggleAssistantCommand_;
    platform::AsyncCommand* newListCommand_;
    platform::AsyncCommand* renameListCommand_;
    platform::AsyncCommand* removeListCommand_;
    platform::AsyncCommand* addDatabasesCommand_;
    platform::Command* removeDatabaseCommand_;
    platform::Command* forgetPasswordCommand_;
    platform::AsyncCommand* openProjectCommand_;
    platform::AsyncCommand* saveProjectCommand_;
    platform::AsyncCommand* runCommand_;
    platform::Command* stopCommand_;
    platform::AsyncCommand* openScriptCommand_;
    platform::AsyncCommand* saveCsvCommand_;
};

} // namespace quarlend::app
