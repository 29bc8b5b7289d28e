#include "desktop/account/account_menu.h"

#include "desktop/account/account_view_model.h"
#include "desktop/styles/path_geometry.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/binding.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace quarlend::desktop {

AccountMenu::AccountMenu(AccountViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), button_(new QPushButton(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);

    button_->setAccessibleName(QStringLiteral("Account"));
    button_->setIconSize(QSize(16, 16));
    connect(button_, &QPushButton::clicked, this, &AccountMenu::onButtonClicked);
    connect(model_, &AccountViewModel::initialsChanged, button_, [this] { showContent(); });
    connect(model_, &AccountViewModel::isSignedInChanged, button_, [this] { showContent(); });
    connect(model_, &AccountViewModel::isSignedInChanged, button_, [this] { showAccent(); });
    bindToolTip(button_, model_, &AccountViewModel::accountText, &AccountViewModel::accountTextChanged);
    showContent();
    showAccent();
}

QMenu* AccountMenu::menu()
{
    if (!menu_)
        buildMenu();
    return menu_;
}

void AccountMenu::buildMenu()
{
    menu_ = new QMenu(this);
    auto signedIn = &AccountViewModel::isSignedIn;
    auto signedInChanged = &AccountViewModel::isSignedInChanged;
    QWidgetAction* line = accountLine();
    menu_->addAction(line);
    bindVisible(line, model_, signedIn, signedInChanged);
    bindVisible(menu_->addSeparator(), model_, signedIn, signedInChanged);

    QAction* signIn = menu_->addAction(QStringLiteral("Sign in"));
    bindCommand(signIn, model_->signInCommand());
    bindVisible(signIn, model_, [](AccountViewModel* m) { return !m->isSignedIn(); }, signedInChanged);

    QAction* cancel = menu_->addAction(QStringLiteral("Cancel sign in"));
    bindCommand(cancel, model_->signInCancelCommand());
    bindVisible(cancel, model_, &AccountViewModel::isBusy, &AccountViewModel::isBusyChanged);

    QAction* settings = menu_->addAction(QStringLiteral("Settings..."));
    connect(settings, &QAction::triggered, this, &AccountMenu::onSettings);

    QAction* signOut = menu_->addAction(QStringLiteral("Sign out"));
    bindCommand(signOut, model_->signOutCommand());
    bindVisible(signOut, model_, signedIn, signedInChanged);
}

QString AccountMenu::accountIconData()
{
    return QStringLiteral(
        "M7.5,7 A4.5,4.5 0 1 0 16.5,7 A4.5,4.5 0 1 0 7.5,7 Z M3,21 C3,16.5 7,14 12,14 C17,14 21,16.5 21,21 Z");
}

// A bold account text over the tenant at 12 pixels; the item is not one to pick.
QWidgetAction* AccountMenu::accountLine()
{
    auto* header = new QWidget;
    auto* stack = new QVBoxLayout(header);
    stack->setSpacing(2);
    // The texts line up with the items' texts, which the menu style draws after its check and icon column.
    stack->setContentsMargins(28, 6, 12, 6);
    auto* account = new QLabel;
    account->setObjectName(QStringLiteral("accountText"));
    QFont bold = account->font();
    bold.setWeight(QFont::DemiBold);
    account->setFont(bold);
    bindText(account, model_, &AccountViewModel::accountText, &AccountViewModel::accountTextChanged);
    auto* tenant = new QLabel;
    tenant->setObjectName(QStringLiteral("tenantText"));
    QFont small = tenant->font();
    small.setPixelSize(12);
    tenant->setFont(small);
    bindText(tenant, model_, &AccountViewModel::tenantText, &AccountViewModel::tenantTextChanged);
    bindVisible(tenant, model_, [](AccountViewModel* m) { return m->tenantText().has_value(); },
                &AccountViewModel::tenantTextChanged);
    stack->addWidget(account);
    stack->addWidget(tenant);

    auto* line = new QWidgetAction(menu_);
    line->setDefaultWidget(header);
    line->setEnabled(false);
    return line;
}

// The initials while there are some, otherwise the icon, in the accent button's text colour while signed in.
void AccountMenu::showContent()
{
    const std::optional<QString> initials = model_->initials();
    button_->setText(initials.value_or(QString()));
    if (initials) {
        button_->setIcon(QIcon());
        return;
    }
    // The accent text colour is the same in both themes.
    const QColor colour = model_->isSignedIn() ? QuarlendStyles::colour(ColourKey::AccentButtonText, Theme::Light)
                                               : QColor();
    button_->setIcon(QuarlendStyles::icon(parsePathData(accountIconData()), colour));
}

void AccountMenu::showAccent()
{
    QStringList classes{QStringLiteral("account")};
    if (model_->isSignedIn())
        classes.append(QStringLiteral("accent"));
    QuarlendStyles::setClasses(button_, classes);
}

// A menu set on the button would run in an event loop of its own inside the click (QMenu::exec); popup() shows
// it and returns, and places it where asked.
void AccountMenu::onButtonClicked()
{
    QMenu* shown = menu();
    shown->ensurePolished();
    const QPoint corner = button_->mapToGlobal(QPoint(button_->width(), button_->height()));
    shown->popup(QPoint(corner.x() - shown->sizeHint().width(), corner.y()));
}

void AccountMenu::onSettings()
{
    Q_EMIT settingsClicked();
}

} // namespace quarlend::desktop
