#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QMargins>
#include <QRect>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QAction;
class QLabel;
class QListView;
class QMenuBar;
class QToolButton;

namespace quarlend::desktop {
class AccountMenu;
class AssistantDock;
} // namespace quarlend::desktop

namespace quarlend::app {

class MainViewModel;

// The tool's one main window, a view over the main view model: the menus and their keys, the header with the
// account, the lists and databases panes, the list on show in the centre, the assistant dock and the status bar.
// Of its own it only refuses to close during a run, opens the settings and about dialogs, and closes for Exit.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static QString title();
    static QString aboutNote();
    static QString closeRefusedText();

    // The view model must outlive the window. The assistant dock keeps its width in the application folder, or
    // in the given folder.
    explicit MainWindow(MainViewModel* viewModel, QWidget* parent = nullptr);
    MainWindow(MainViewModel* viewModel, const QString& folder, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainViewModel* viewModel() const { return viewModel_; }
    QListView* listsView() const { return listsView_; }
    QListView* databasesView() const { return databasesView_; }
    QToolButton* assistantToggle() const { return assistantToggle_; }
    desktop::AssistantDock* assistantDock() const { return dock_; }
    desktop::AccountMenu* accountMenu() const { return accountMenu_; }
    // What the centre shows of the list on show; none while no list is on show.
    QWidget* centreView() const { return centreView_; }

    // Lines about stores that could not be read at start, above the panes; none hides them.
    void setStartupProblems(const QStringList& problems);

    // Opens the settings dialog over this window and completes when it closes.
    QCoro::Task<> showSettingsAsync();
    void onSettings();
    void onAbout();

Q_SIGNALS:
    // Every close request, after the closing rule; refused ones come with cancelled set.
    void closing(bool cancelled);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Tab and Shift+Tab go in reading order: the header, the lists pane, the centre, the dock, the status bar.
    bool focusNextPrevChild(bool next) override;

private:
    QMenuBar* buildMenus(QWidget* header);
    QWidget* buildHeader();
    QWidget* buildLeftPane(QWidget* parent);
    QWidget* buildListsGrid(QWidget* pane);
    QWidget* buildCentre(QWidget* parent);
    QWidget* buildStatusBar(QWidget* parent);
    QWidget* buildProblems(QWidget* parent);
    // Fills the centre with a view of the list on show; the placeholder stands while none is.
    void showCurrent();
    // The widgets Tab stops at now, in reading order.
    QList<QWidget*> tabStops() const;
    void fitScreen();
    // Makes room for the assistant as it opens, and gives the room back as it closes.
    void fitAssistant();
    void widenForAssistant();
    void giveBackWidth();

    // The window's place (of its frame) and size before the assistant opened, and after it widened the window.
    struct Widening {
        QRect before;
        QRect after;
    };

    static constexpr int minimumWidth_ = 1040;
    static constexpr int minimumHeight_ = 480;
    // The borders and title bar of a common desktop's window frame.
    static constexpr QMargins assumedFrame_{8, 40, 8, 8};

    MainViewModel* viewModel_;
    // Where the window's parts keep what the user sized.
    QString folder_;
    QListView* listsView_ = nullptr;
    QListView* databasesView_ = nullptr;
    QToolButton* assistantToggle_ = nullptr;
    desktop::AssistantDock* dock_ = nullptr;
    desktop::AccountMenu* accountMenu_ = nullptr;
    QWidget* leftPane_ = nullptr;
    QWidget* centre_ = nullptr;
    QWidget* statusBar_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* problemsBar_ = nullptr;
    QStringList shownProblems_;
    QLabel* problems_ = nullptr;
    QPointer<QWidget> centreView_;
    std::optional<Widening> widening_;
    bool shown_ = false;
    QAction* newList_ = nullptr;
    QAction* saveProject_ = nullptr;
    QAction* addDatabases_ = nullptr;
    QAction* renameList_ = nullptr;
    QAction* forgetPassword_ = nullptr;
};

} // namespace quarlend::app
