/*
 * Builds the settings dialog and runs it for one showing. The constructor stacks blocks of
 * controls and binds them to the view model, so edits reach the store only through the save
 * command. showAsync() owns both the view model and the window and waits for the dialog to finish.
 * The handlers for browsing and for opening the logs folder are coroutines started detached from
 * button clicks, so what they touch after a wait depends on what still exists by then.
 */
#include "desktop/settings/settings_window.h"

#include "desktop/widgets/dialog_layout.h"

#include "desktop/settings/logs_folder.h"
#include "desktop/settings/settings_view_model.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/binding.h"
#include "desktop/widgets/elided_label.h"
#include "desktop/widgets/desktop_launcher.h"
#include "desktop/widgets/fixed_width.h"
#include "desktop/widgets/plain_text.h"
#include "platform/fire_and_forget.h"

#include <qcoro/qcorosignal.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quarlend::desktop {

namespace {

constexpr int windowWidth = 560;

// Adds a nested column to the stack, which takes ownership of it. The spacing of 6 keeps a
// heading, its control and its hint together, against the 16 the constructor puts between blocks.
QVBoxLayout* block(QVBoxLayout* stack)
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(6);
    stack->addLayout(layout);
    return layout;
}

} // namespace

SettingsWindow::SettingsWindow(SettingsViewModel* viewModel, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel)
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    QVBoxLayout* tenant = block(stack);
    QLabel* tenantHeading = headingLabel(QStringLiteral("&Tenant"), this);
    tenant->addWidget(tenantHeading);
    auto* tenantBox = new QLineEdit(this);
    // The buddy gives the heading's mnemonic its target: Alt+T moves the focus to this box. The
    // letters in this window (T, R, B, H, A, D, O, S, C) are all different, and a new control
    // needs one that is still free.
    tenantHeading->setBuddy(tenantBox);
    tenantBox->setObjectName(QStringLiteral("TenantBox"));
    tenantBox->setPlaceholderText(QStringLiteral("Your home tenant"));
    bindEdit(tenantBox, viewModel, &SettingsViewModel::tenantId, &SettingsViewModel::setTenantId,
             &SettingsViewModel::tenantIdChanged);
    tenant->addWidget(tenantBox);
    tenant->addWidget(mutedLabel(QStringLiteral("Tenant id to search for vaults. Leave empty for your home tenant."), this));

    QVBoxLayout* rules = block(stack);
    QLabel* rulesHeading = headingLabel(QStringLiteral("&Rules file"), this);
    rules->addWidget(rulesHeading);
    auto* rulesBox = new QLineEdit(this);
    rulesHeading->setBuddy(rulesBox);
    rulesBox->setObjectName(QStringLiteral("RulesFileBox"));
    rulesBox->setPlaceholderText(QStringLiteral("None"));
    bindEdit(rulesBox, viewModel, &SettingsViewModel::rulesFile, &SettingsViewModel::setRulesFile,
             &SettingsViewModel::rulesFileChanged);
    auto* browse = namedButton(QStringLiteral("BrowseButton"), QStringLiteral("&Browse..."), this);
    // A signal cannot await the task that onBrowse() returns, so the task is started detached. The
    // click handler returns at the picker's first wait.
    connect(browse, &QPushButton::clicked, this, [this] { platform::startDetached(onBrowse()); });
    rules->addLayout(rowWithButton(rulesBox, browse));
    rules->addWidget(
        mutedLabel(QStringLiteral("A quarlend.json file. New values are checked against it before saving."), this));

    QVBoxLayout* theme = block(stack);
    QLabel* themeHeading = headingLabel(QStringLiteral("T&heme"), this);
    theme->addWidget(themeHeading);
    auto* themeBox = new QComboBox(this);
    themeHeading->setBuddy(themeBox);
    themeBox->setObjectName(QStringLiteral("ThemeBox"));
    themeBox->setMinimumWidth(200);
    // The items go in before the index is bound. An empty combo box cannot take an index, and
    // adding the first item selects index 0, which a binding already in place could pass on as a
    // choice of Light.
    themeBox->addItems(viewModel->themeNames());
    bindCurrentIndex(themeBox, viewModel, &SettingsViewModel::themeIndex, &SettingsViewModel::setThemeIndex,
                     &SettingsViewModel::themeIndexChanged);
    theme->addWidget(themeBox, 0, Qt::AlignLeft);
    theme->addWidget(mutedLabel(QStringLiteral("System follows your computer's light or dark setting."), this));

    QVBoxLayout* signIn = block(stack);
    auto* azureCliBox = new QCheckBox(QStringLiteral("Use &az login"), this);
    azureCliBox->setObjectName(QStringLiteral("UseAzureCliBox"));
    bindChecked(azureCliBox, viewModel, &SettingsViewModel::useAzureCli, &SettingsViewModel::setUseAzureCli,
                &SettingsViewModel::useAzureCliChanged);
    signIn->addWidget(azureCliBox);
    signIn->addWidget(mutedLabel(QStringLiteral("Sign in through your existing az login instead of the browser."), this));

    QVBoxLayout* diagnostics = block(stack);
    auto* diagnosticsBox = new QCheckBox(QStringLiteral("Write a &diagnostics log"), this);
    diagnosticsBox->setObjectName(QStringLiteral("DiagnosticsBox"));
    bindChecked(diagnosticsBox, viewModel, &SettingsViewModel::diagnostics, &SettingsViewModel::setDiagnostics,
                &SettingsViewModel::diagnosticsChanged);
    diagnostics->addWidget(diagnosticsBox);
    diagnostics->addWidget(mutedLabel(
        QStringLiteral("A debug log of what Quarlend does, for finding out why something went wrong. Passwords, "
                       "connection strings, tokens and your data are never written. The last ten logs, and any "
                       "crash reports, are kept in the logs folder."),
        this));
    auto* logsFolderText = new ElidedLabel(this);
    logsFolderText->setObjectName(QStringLiteral("LogsFolderText"));
    // Read once, so the label and the tool tip show the same path. The tool tip carries it in full
    // where the label has to shorten it. Opening the folder works the path out again.
    const QString logsFolder = viewModel->logsFolder();
    logsFolderText->setText(logsFolder);
    logsFolderText->setToolTip(plainToolTip(logsFolder));
    logsFolderText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The font goes before the classes: set after them, it would be lost at the label's next polish.
    QFont small = logsFolderText->font();
    small.setPixelSize(12);
    logsFolderText->setFont(small);
    QuarlendStyles::setClasses(logsFolderText, {QStringLiteral("muted")});
    auto* openLogs = namedButton(QStringLiteral("OpenLogsButton"), QStringLiteral("&Open logs folder"), this);
    connect(openLogs, &QPushButton::clicked, this, [this] { platform::startDetached(onOpenLogs()); });
    diagnostics->addLayout(rowWithButton(logsFolderText, openLogs));

    auto* errorText = new QLabel(this);
    errorText->setObjectName(QStringLiteral("ErrorText"));
    errorText->setWordWrap(true);
    QuarlendStyles::setClasses(errorText, {QStringLiteral("error")});
    bindText(errorText, viewModel, [](const SettingsViewModel* m) { return m->error().value_or(QString()); },
             &SettingsViewModel::errorChanged);
    // A hidden label takes no room in the layout, so there is no gap above the buttons until the
    // first error. After that the label stays, because setError() can replace a message but not
    // remove it.
    bindVisible(errorText, viewModel, [](const SettingsViewModel* m) { return m->error().has_value(); },
                &SettingsViewModel::errorChanged);
    stack->addWidget(errorText);

    auto* save = namedButton(QStringLiteral("SaveButton"), QStringLiteral("&Save"), this);
    QuarlendStyles::setClasses(save, {QStringLiteral("accent")});
    // Enter in one of the text boxes saves as well.
    save->setDefault(true);
    bindCommand(save, viewModel->saveCommand());
    auto* cancel = namedButton(QStringLiteral("CancelButton"), QStringLiteral("&Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &SettingsWindow::onCancel);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    stack->addLayout(buttons);

    // The Save button only runs the command. Closing hangs on saved(), so a refused or failed save
    // leaves the window open with the edits in place.
    connect(viewModel, &SettingsViewModel::saved, this, &QDialog::accept);
    // The error shows and grows the window, whose height always fits its content.
    connect(viewModel, &SettingsViewModel::errorChanged, this, [this] { fixAtWidth(this, windowWidth); });
    // The first fit comes after all controls are in the layout; any earlier, it would measure an
    // unfinished window.
    fixAtWidth(this, windowWidth);
}

QCoro::Task<bool> SettingsWindow::showAsync(SettingsStore& store, QWidget* owner)
{
    // Lives in the coroutine's frame and so lasts through the wait below. The window holds a plain
    // pointer to it, which is why the window is deleted before this function returns.
    SettingsViewModel viewModel(store);
    QPointer<SettingsWindow> window = new SettingsWindow(&viewModel, owner);
    // open() shows the dialog and returns at once, where exec() would run a nested event loop. The
    // waiting is done by the co_await.
    window->open();
    // The result arrives through a queued signal of the window, which must still exist then: it is deleted
    // only afterwards, here, rather than when it closes.
    const int result = co_await qCoro(window.data(), &QDialog::finished);
    // The result has been copied out, so the window is no longer needed. Had it been deleted
    // elsewhere, the QPointer would give null, and deleting null does nothing.
    delete window.data();
    co_return result == QDialog::Accepted;
}

QCoro::Task<> SettingsWindow::onBrowse()
{
    QPointer<QFileDialog> picker = new QFileDialog(this, QStringLiteral("Choose a quarlend.json rules file"), QString(),
                                                   QStringLiteral("Rules file (*.json)"));
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    // Limits the answer to one existing file, so the first URL is the whole choice. save() checks
    // the path again, since it can also be typed or the file can disappear in between.
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->open();
    // The picker is this window's child: while it is there to answer, so are the window and its view model.
    const int result = co_await qCoro(picker.data(), &QDialog::finished);
    // The list is a copy taken while the picker still exists, because the next line deletes it.
    const QList<QUrl> chosen = picker->selectedUrls();
    delete picker.data();
    // The empty check has to come before first(), which needs an element. A URL that is not local
    // would give an empty path and so wipe the rules file already entered.
    if (result != QDialog::Accepted || chosen.isEmpty() || !chosen.first().isLocalFile())
        co_return;
    // Going through the setter lets the bound text box follow the change. The choice is not stored
    // until the user saves.
    viewModel_->setRulesFile(chosen.first().toLocalFile());
}

QCoro::Task<> SettingsWindow::onOpenLogs()
{
    // Taken before the wait, because afterwards this may already point to a deleted window. The
    // member access below is allowed only once self has been tested.
    QPointer<SettingsWindow> self(this);
    const std::optional<QString> failure =
        co_await DesktopLauncher::whyNotOpened(LogsFolder::openAsync(this), QStringLiteral("the logs folder"));
    // The window, and with it the view model it was given, may be gone by the launcher's answer.
    if (self && failure)
        viewModel_->setError(*failure);
}

// There is nothing to undo: the edits live in the view model, which showAsync() drops along with
// the window. Rejecting makes showAsync() return false.
void SettingsWindow::onCancel()
{
    reject();
}

} // namespace quarlend::desktop
