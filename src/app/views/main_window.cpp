#include "app/views/main_window.h"

#include "app/services/vellamont_services.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "app/views/run_view.h"
#include "desktop/account/account_menu.h"
#include "desktop/account/account_view_model.h"
#include "desktop/assistant/assistant_dock.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/dialogs/about_window.h"
#include "desktop/settings/settings_window.h"
#include "desktop/status/status_bar.h"
#include "desktop/status/status_note.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/binding.h"
#include "platform/fire_and_forget.h"

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quarlend::app {

using desktop::QuarlendStyles;

namespace {

QLabel* mutedText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    QuarlendStyles::setClasses(label, {QStringLiteral("muted")});
    return label;
}

// A pane heading: the text at the left and a compact "+" button at the right.
QWidget* heading(const QString& text, platform::Command* command, const QString& tip, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text, row);
    QuarlendStyles::setClasses(label, {QStringLiteral("column")});
    layout->addWidget(label, 1, Qt::AlignVCenter);
    auto* add = new QToolButton(row);
    add->setText(QStringLiteral("+"));
    QFont font = add->font();
    font.setPixelSize(16);
    add->setFont(font);
    add->setToolTip(tip);
    desktop::bindCommand(add, command);
    layout->addWidget(add);
    return row;
}

// The empty state of a pane: an explanation above a centred button.
QWidget* emptyState(const QString& text, QPushButton* button, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(mutedText(text, box));
    button->setParent(box);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QAction* separator(QObject* parent)
{
    auto* action = new QAction(parent);
    action->setSeparator(true);
    return action;
}

// A key that works only while the list box has the focus, where no menu item holds the same key.
QAction* boxKey(QListView* box, const QKeySequence& key, const QString& text, platform::Command* command)
{
    auto* action = new QAction(text, box);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
    desktop::bindCommand(action, command);
    return action;
}

// A row of a pane: the name in semibold above the description in the muted colour, both cut with an ellipsis.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        item.text.clear();
        QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

        const QRect box = option.rect.adjusted(padding, padding, -padding, -padding);
        const QFont nameFont = this->nameFont(option.font);
        const QFont noteFont = this->noteFont(option.font);
        const int nameHeight = QFontMetrics(nameFont).height();
        // On the highlight both lines take its text colour, also while a run disables the box, or they fade into it.
        const bool selected = option.state & QStyle::State_Selected;
        const QColor highlighted = option.palette.color(QPalette::Active, QPalette::HighlightedText);
        painter->save();
        painter->setFont(nameFont);
        painter->setPen(selected ? highlighted : option.palette.color(QPalette::Text));
        painter->drawText(QRect(box.left(), box.top(), box.width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            box.width()));
        painter->setFont(noteFont);
        painter->setPen(selected ? highlighted
                                 : QuarlendStyles::colour(desktop::ColourKey::SystemControlForegroundBaseMediumBrush,
                                                          QuarlendStyles::current()));
        painter->drawText(QRect(box.left(), box.top() + nameHeight + gap, box.width(),
                                QFontMetrics(noteFont).height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(noteFont).elidedText(index.data(DatabaseRows::DescriptionRole).toString(),
                                                            Qt::ElideRight, box.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const int height = QFontMetrics(nameFont(option.font)).height() + gap +
                           QFontMetrics(noteFont(option.font)).height() + 2 * padding;
        // No width of its own: the row takes the box's and cuts its texts to it, so the box never scrolls sideways.
        return {0, height};
    }

private:
    static constexpr int padding = 6;
    static constexpr int gap = 2;

    static QFont nameFont(QFont font)
    {
        font.setWeight(QFont::DemiBold);
        return font;
    }
    static QFont noteFont(QFont font)
    {
        font.setPixelSize(12);
        return font;
    }
};

} // namespace

QString MainWindow::title()
{
    return QStringLiteral("Quarlend SQL Vellamont");
}

QString MainWindow::aboutNote()
{
    return QStringLiteral("Quarlend signs in as you: your Quarlend account for Azure SQL, or your Windows account "
                          "for SQL Server on your network. A SQL login's password is kept only in the system's "
                          "secure store, and only if you ask.");
}

QString MainWindow::closeRefusedText()
{
    return QStringLiteral("Stop the run, or wait for it to finish, before closing.");
}

MainWindow::MainWindow(MainViewModel* viewModel, QWidget* parent)
    : MainWindow(viewModel, desktop::AssistantDock::defaultFolder(), parent)
{
}

MainWindow::MainWindow(MainViewModel* viewModel, const QString& folder, QWidget* parent)
    : QMainWindow(parent)
    , viewModel_(viewModel)
    , folder_(folder)
{
    setWindowTitle(title());
    // Under a title bar it still fits a 1366 x 768 screen with a panel; a smaller screen makes it smaller as it
    // first shows.
    resize(1280, 680);
    setMinimumHeight(minimumHeight_);
    // Each part is made inside its parent: a widget that changes parents is restyled with all it holds.
    setMenuWidget(buildHeader());

    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildProblems(content));
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    stack->addLayout(body, 1);
    // The window's least width holds with the assistant open too: the run view scrolls sideways instead, and the
    // dock may be dragged only as wide as leaves the rest that width.
    stack->addItem(new QSpacerItem(minimumWidth_, 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    leftPane_ = buildLeftPane(content);
    body->addWidget(leftPane_);
    body->addWidget(buildCentre(content), 1);
    dock_ = new desktop::AssistantDock(folder, content);
    dock_->setAssistant(viewModel_->assistant());
    // Where the window cannot widen (a maximised one, or at the screen's edge), the dock narrows first: what is
    // left of the dock's least width then goes to the run view, which scrolls sideways only past that.
    dock_->setRoomBeside([this] {
        const auto* view = qobject_cast<RunView*>(centreView_.data());
        if (!view)
            return 0;
        return centre_->mapTo(this, QPoint(0, 0)).x() + centre_->width() - view->width() + view->leastWidth();
    });
    desktop::bindVisible(dock_, viewModel_, &MainViewModel::showAssistant, &MainViewModel::showAssistantChanged);
    connect(viewModel_, &MainViewModel::showAssistantChanged, this, &MainWindow::fitAssistant);
    // Showing the docked assistant leads straight to typing a question.
    connect(viewModel_, &MainViewModel::showAssistantChanged, this, [this] {
        if (!viewModel_->showAssistant() || !dock_->isVisible())
            return;
        if (auto* question = dock_->panel()->findChild<QWidget*>(QStringLiteral("Question")))
            question->setFocus(Qt::ShortcutFocusReason);
    });
    body->addWidget(dock_);
    statusBar_ = buildStatusBar(content);
    stack->addWidget(statusBar_);
    setCentralWidget(content);
    // Why a close was refused holds only while the run does.
    connect(viewModel_, &MainViewModel::isRunningChanged, this, [this] {
        if (viewModel_->isRunning() || viewModel_->message() != closeRefusedText())
            return;
        // Named: g++ 12 takes an empty temporary moved in here for one read before it is set, and warns.
        std::optional<QString> none;
        viewModel_->setMessage(std::move(none));
    });
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::buildProblems(QWidget* parent)
{
    problemsBar_ = new QWidget(parent);
    problemsBar_->setObjectName(QStringLiteral("StartupProblems"));
    auto* row = new QHBoxLayout(problemsBar_);
    row->setContentsMargins(12, 12, 12, 0);
    row->setSpacing(8);
    problems_ = new QLabel(problemsBar_);
    problems_->setObjectName(QStringLiteral("StartupProblemsText"));
    problems_->setTextFormat(Qt::PlainText);
    problems_->setWordWrap(true);
    problems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QuarlendStyles::setClasses(problems_, {QStringLiteral("error")});
    row->addWidget(problems_, 1);
    // Once read, the note may go: what it says stays true, and the next start says it again while it does.
    auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), problemsBar_);
    dismiss->setObjectName(QStringLiteral("DismissProblems"));
    dismiss->setToolTip(QStringLiteral("Hide this note"));
    row->addWidget(dismiss, 0, Qt::AlignTop);
    connect(dismiss, &QPushButton::clicked, problemsBar_, &QWidget::hide);
    problemsBar_->hide();
    return problemsBar_;
}

void MainWindow::setStartupProblems(const QStringList& problems)
{
    // A note put away comes back only for something it did not say yet.
    const bool news = std::any_of(problems.begin(), problems.end(),
                                  [this](const QString& line) { return !shownProblems_.contains(line); });
    shownProblems_ = problems;
    problems_->setText(problems.join(u'\n'));
    if (problems.isEmpty())
        problemsBar_->hide();
    else if (news)
        problemsBar_->show();
}

QMenuBar* MainWindow::buildMenus(QWidget* header)
{
    MainViewModel* vm = viewModel_;
    auto* bar = new QMenuBar(header);
    auto item = [](QMenu* menu, const QString& text, const QKeySequence& key, platform::Command* command) {
        QAction* action = menu->addAction(text);
        action->setShortcut(key);
        desktop::bindCommand(action, command);
        return action;
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    newList_ = item(file, QStringLiteral("&New list..."), Qt::CTRL | Qt::Key_N, vm->newListCommand());
    item(file, QStringLiteral("&Open project..."), Qt::CTRL | Qt::Key_O, vm->openProjectCommand());
    saveProject_ = item(file, QStringLiteral("Save &as project..."), Qt::CTRL | Qt::SHIFT | Qt::Key_S,
                        vm->saveProjectCommand());
    file->addSeparator();
    connect(file->addAction(QStringLiteral("&Settings...")), &QAction::triggered, this, &MainWindow::onSettings);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("E&xit")), &QAction::triggered, this, &QWidget::close);

    QMenu* run = bar->addMenu(QStringLiteral("&Run"));
    item(run, QStringLiteral("&Run"), Qt::Key_F5, vm->runCommand());
    item(run, QStringLiteral("&Stop"), Qt::SHIFT | Qt::Key_F5, vm->stopCommand());
    run->addSeparator();
    item(run, QStringLiteral("&Open script..."), Qt::CTRL | Qt::SHIFT | Qt::Key_O, vm->openScriptCommand());
    item(run, QStringLiteral("Save results as &CSV..."), Qt::CTRL | Qt::Key_S, vm->saveCsvCommand());
    run->addSeparator();
    addDatabases_ = item(run, QStringLiteral("&Add databases..."), Qt::CTRL | Qt::Key_E, vm->addDatabasesCommand());
    renameList_ = item(run, QStringLiteral("Re&name list..."), Qt::Key_F2, vm->renameListCommand());
    item(run, QStringLiteral("R&emove list"), {}, vm->removeListCommand());
    run->addSeparator();
    forgetPassword_ = item(run, QStringLiteral("&Forget saved password"), {}, vm->forgetPasswordCommand());

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    item(view, QStringLiteral("AI &Assistant"), Qt::CTRL | Qt::SHIFT | Qt::Key_A, vm->toggleAssistantCommand());

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    connect(help->addAction(QStringLiteral("&About Quarlend SQL Vellamont")), &QAction::triggered, this,
            &MainWindow::onAbout);
    bar->setObjectName(QStringLiteral("MainMenu"));
    return bar;
}

// The header band: the menu bar, the account's error and the account menu. The menu bar sits inside the band,
// so a desktop that takes the menu into its own bar leaves the account where it was.
QWidget* MainWindow::buildHeader()
{
    auto* header = new QFrame(this);
    QuarlendStyles::setClasses(header, {QStringLiteral("header")});
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(buildMenus(header), 0, Qt::AlignVCenter);

    desktop::AccountViewModel* account = &viewModel_->account();
    auto* error = new QLabel(header);
    error->setObjectName(QStringLiteral("AccountErrorText"));
    error->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QuarlendStyles::setClasses(error, {QStringLiteral("error")});
    desktop::bindText(error, account, &desktop::AccountViewModel::error, &desktop::AccountViewModel::errorChanged);
    desktop::bindVisible(error, account, [](const desktop::AccountViewModel* a) { return a->error().has_value(); },
                         &desktop::AccountViewModel::errorChanged);
    layout->addWidget(error, 1, Qt::AlignVCenter);

    accountMenu_ = new desktop::AccountMenu(account, header);
    connect(accountMenu_, &desktop::AccountMenu::settingsClicked, this, &MainWindow::onSettings);
    layout->addWidget(accountMenu_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* MainWindow::buildLeftPane(QWidget* parent)
{
    MainViewModel* vm = viewModel_;
    auto* pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("LeftPane"));
    pane->setFixedWidth(300);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);

    QWidget* listsHeading = heading(QStringLiteral("LISTS"), vm->newListCommand(),
                                    QStringLiteral("New list (Ctrl+N)"), pane);
    desktop::bindVisible(listsHeading, vm, [](const MainViewModel* m) { return !m->isEmpty(); },
                         &MainViewModel::isEmptyChanged);
    layout->addWidget(listsHeading);

    auto* error = new QLabel(pane);
    error->setObjectName(QStringLiteral("ErrorText"));
    QuarlendStyles::setClasses(error, {QStringLiteral("error")});
    error->setWordWrap(true);
    desktop::bindText(error, vm, &MainViewModel::error, &MainViewModel::errorChanged);
    desktop::bindVisible(error, vm, [](const MainViewModel* m) { return m->error().has_value(); },
                         &MainViewModel::errorChanged);
    layout->addWidget(error);

    // The window has a status bar, so the note's text shows there as the window's message.
    auto* note = new desktop::StatusNote(pane);
    QuarlendStyles::setClasses(note, {QStringLiteral("muted")});
    auto showMessage = [note, vm] { note->setText(vm->message().value_or(QString())); };
    showMessage();
    connect(vm, &MainViewModel::messageChanged, note, showMessage);
    layout->addWidget(note);

    auto* newList = new QPushButton(QStringLiteral("New list..."), pane);
    newList->setObjectName(QStringLiteral("EmptyNewListButton"));
    QuarlendStyles::setClasses(newList, {QStringLiteral("accent")});
    desktop::bindCommand(newList, vm->newListCommand());
    QWidget* empty = emptyState(QStringLiteral("A list is the databases a script runs on, on one server or many. "
                                               "Run a .sql file on all of them at once and see what each one did."),
                                newList, pane);
    empty->setObjectName(QStringLiteral("ListsEmptyState"));
    desktop::bindVisible(empty, vm, &MainViewModel::isEmpty, &MainViewModel::isEmptyChanged);
    layout->addWidget(empty, 1);
    layout->addWidget(buildListsGrid(pane), 1);
    return pane;
}

QWidget* MainWindow::buildListsGrid(QWidget* pane)
{
    MainViewModel* vm = viewModel_;
    // Made in its pane: shown on its own first, it would flash up as a window.
    auto* grid = new QWidget(pane);
    grid->setObjectName(QStringLiteral("ListsGrid"));
    desktop::bindVisible(grid, vm, [](const MainViewModel* m) { return !m->isEmpty(); },
                         &MainViewModel::isEmptyChanged);
    auto* layout = new QVBoxLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto notRunning = [](const MainViewModel* m) { return !m->isRunning(); };

    listsView_ = new QListView(grid);
    listsView_->setObjectName(QStringLiteral("ListsBox"));
    listsView_->setModel(vm->lists());
    listsView_->setSelectionModel(vm->lists()->selection());
    listsView_->setMaximumHeight(260);
    listsView_->setItemDelegate(new RowDelegate(listsView_));
    // Every row is as tall as the next, so the box measures one row, not hundreds.
    listsView_->setUniformItemSizes(true);
    desktop::bindEnabled(listsView_, vm, notRunning, &MainViewModel::isRunningChanged);
    // F2 is the menu's key already; a second F2 here would make Qt ignore both.
    listsView_->setContextMenuPolicy(Qt::ActionsContextMenu);
    listsView_->addActions({addDatabases_, renameList_, saveProject_, separator(listsView_),
                            boxKey(listsView_, Qt::Key_Delete, QStringLiteral("Remove list"),
                                   vm->removeListCommand())});
    layout->addWidget(listsView_);

    QWidget* databasesHeading = heading(QStringLiteral("DATABASES"), vm->addDatabasesCommand(),
                                        QStringLiteral("Add databases to the list (Ctrl+E)"), grid);
    desktop::bindVisible(databasesHeading, vm, &MainViewModel::hasList, &MainViewModel::selectedChanged);
    layout->addWidget(databasesHeading);

    auto* area = new QWidget(grid);
    desktop::bindVisible(area, vm, &MainViewModel::hasList, &MainViewModel::selectedChanged);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    auto* add = new QPushButton(QStringLiteral("Add databases..."), area);
    desktop::bindCommand(add, vm->addDatabasesCommand());
    QWidget* empty = emptyState(QStringLiteral("No databases yet."), add, area);
    empty->setObjectName(QStringLiteral("DatabasesEmptyState"));
    areaLayout->addWidget(empty);

    databasesView_ = new QListView(area);
    databasesView_->setObjectName(QStringLiteral("DatabasesBox"));
    databasesView_->setModel(vm->databases());
    databasesView_->setSelectionModel(vm->databases()->selection());
    databasesView_->setItemDelegate(new RowDelegate(databasesView_));
    databasesView_->setUniformItemSizes(true);
    desktop::bindEnabled(databasesView_, vm, notRunning, &MainViewModel::isRunningChanged);
    databasesView_->setContextMenuPolicy(Qt::ActionsContextMenu);
    databasesView_->addActions({forgetPassword_, separator(databasesView_),
                                boxKey(databasesView_, Qt::Key_Delete, QStringLiteral("Remove from list"),
                                       vm->removeDatabaseCommand())});
    areaLayout->addWidget(databasesView_);

    DatabaseRows* rows = vm->databases();
    auto swap = [rows, empty, box = databasesView_] {
        desktop::showOrHide(empty, rows->count() == 0);
        desktop::showOrHide(box, rows->count() > 0);
    };
    swap();
    connect(rows, &QAbstractItemModel::modelReset, area, swap);
    connect(rows, &QAbstractItemModel::rowsInserted, area, swap);
    connect(rows, &QAbstractItemModel::rowsRemoved, area, swap);
    layout->addWidget(area, 1);
    // Without a list on show the lists box keeps to the top rather than the middle of the pane.
    layout->addStretch(0);
    return grid;
}

QWidget* MainWindow::buildCentre(QWidget* parent)
{
    centre_ = new QWidget(parent);
    auto* layout = new QVBoxLayout(centre_);
    // The left pane's right margin stands between the two; the other three edges keep the pane's 12.
    layout->setContentsMargins(0, 12, 12, 12);
    placeholder_ = mutedText(QStringLiteral("Pick a list to open its script and run it."), centre_);
    placeholder_->setObjectName(QStringLiteral("CentrePlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder_);
    showCurrent();
    connect(viewModel_, &MainViewModel::currentChanged, this, &MainWindow::showCurrent);
    return centre_;
}

// Each list on show gets a run view of its own, over its run view model.
void MainWindow::showCurrent()
{
    delete centreView_;
    RunViewModel* current = viewModel_->current();
    placeholder_->setVisible(current == nullptr);
    if (!current)
        return;
    auto* view = new RunView(folder_, centre_);
    view->setObjectName(QStringLiteral("RunView"));
    view->setModel(current);
    centreView_ = view;
    centre_->layout()->addWidget(centreView_);
}

void MainWindow::showEvent(QShowEvent* event)
{
    if (!shown_) {
        shown_ = true;
        fitScreen();
    }
    QMainWindow::showEvent(event);
}

// The window's first size, as far as the free area of the screen it opens on holds it with the desktop's frame
// around it, centred there. Only a screen smaller than the window's least size leaves part of it off.
void MainWindow::fitScreen()
{
    if (isMaximized() || isFullScreen() || !screen())
        return;
    const QRect free = screen()->availableGeometry();
    // Until the window manager has framed the window its frame is unknown: room is kept for a common one.
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        frame = assumedFrame_;
    resize(size().boundedTo(free.size().shrunkBy(frame)));
    const QSize outer = size().grownBy(frame);
    move(free.left() + std::max(0, (free.width() - outer.width()) / 2),
         free.top() + std::max(0, (free.height() - outer.height()) / 2));
}

void MainWindow::fitAssistant()
{
    if (dock_->isVisible())
        widenForAssistant();
    else
        giveBackWidth();
}

// The window widens by what the run view lacks beside the dock for its roomy width, as far as the screen it is on
// has room for, and moves left where its right edge would leave the screen. A window the desktop sizes is left as
// it is.
void MainWindow::widenForAssistant()
{
    widening_.reset();
    const auto* view = qobject_cast<RunView*>(centreView_.data());
    if (!view || !isVisible() || isMaximized() || isFullScreen() || !screen())
        return;
    // The dock was just shown: lay it out now to learn what it takes from the run view.
    centralWidget()->layout()->invalidate();
    centralWidget()->layout()->activate();
    const int dockWidth = static_cast<int>(std::lround(dock_->dockWidth()));
    const int lack = view->roomyWidth() - view->width() + dockWidth - dock_->width();
    const QRect frame = frameGeometry();
    const QRect free = screen()->availableGeometry();
    const int border = frame.width() - width();
    const int widened = std::min(width() + lack, free.width() - border);
    if (widened <= width())
        return;
    const int left = std::min(frame.left(), std::max(free.left(), free.right() + 1 - (widened + border)));
    const QRect before(pos(), size());
    move(left, frame.top());
    resize(widened, height());
    widening_ = Widening{before, QRect(QPoint(left, frame.top()), QSize(widened, height()))};
}

// Gives back the width opening the assistant took, and the place, unless the person has sized or moved the window
// since: what they did is kept.
void MainWindow::giveBackWidth()
{
    const std::optional<Widening> widening = std::exchange(widening_, std::nullopt);
    if (!widening || isMaximized() || isFullScreen() || size() != widening->after.size())
        return;
    if (pos() == widening->after.topLeft())
        move(widening->before.topLeft());
    resize(widening->before.size());
}

QWidget* MainWindow::buildStatusBar(QWidget* parent)
{
    auto* bar = new desktop::StatusBar(parent);
    assistantToggle_ = new QToolButton(bar);
    assistantToggle_->setObjectName(QStringLiteral("AssistantToggle"));
    assistantToggle_->setCheckable(true);
    assistantToggle_->setIcon(QuarlendStyles::icon(desktop::IconKey::IconAssistant));
    assistantToggle_->setToolTip(
        QStringLiteral("Ask about the script, the databases and how the last run went (Ctrl+Shift+A)"));
    assistantToggle_->setAccessibleName(QStringLiteral("AI Assistant"));
    MainViewModel* vm = viewModel_;
    QToolButton* toggle = assistantToggle_;
    auto follow = [vm, toggle] { toggle->setChecked(vm->showAssistant()); };
    follow();
    connect(vm, &MainViewModel::showAssistantChanged, toggle, follow);
    connect(toggle, &QAbstractButton::toggled, vm, [vm](bool on) { vm->setShowAssistant(on); });
    bar->setTools(assistantToggle_);
    return bar;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    const RunViewModel* current = viewModel_->current();
    if (current && current->isBusy()) {
        event->ignore();
        viewModel_->setMessage(closeRefusedText());
        Q_EMIT closing(true);
        return;
    }
    Q_EMIT closing(false);
    // Hiding the dock with the window closes a popped-out assistant too.
    QMainWindow::closeEvent(event);
}

// Qt's Tab order is the order the widgets were made in, and the list on show, its results and the dock's entries
// are made long after the status bar: each part is taken in its place on screen, and Qt's order within it.
QList<QWidget*> MainWindow::tabStops() const
{
    QList<QWidget*> stops;
    for (const QWidget* part : {menuWidget(), leftPane_, centre_, static_cast<QWidget*>(dock_), statusBar_}) {
        if (!part || !part->isVisibleTo(this))
            continue;
        for (QWidget* widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
            if (part->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()
                && widget->isEnabled() && widget->isVisibleTo(this))
                stops.append(widget);
        }
    }
    return stops;
}

bool MainWindow::focusNextPrevChild(bool next)
{
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty())
        return QMainWindow::focusNextPrevChild(next);
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    const qsizetype to = at < 0 ? (next ? 0 : stops.size() - 1) : (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QCoro::Task<> MainWindow::showSettingsAsync()
{
    co_await desktop::SettingsWindow::showAsync(viewModel_->services().settings(), this);
}

void MainWindow::onSettings()
{
    platform::startDetached(showSettingsAsync());
}

void MainWindow::onAbout()
{
    auto* about = new desktop::AboutWindow(title(), aboutNote(), this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

} // namespace quarlend::app
