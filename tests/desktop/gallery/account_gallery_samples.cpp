// The account menu in the gallery: its button beside its open menu, signed in through the browser, through
// az login, and signed out.
#include "no_sign_in.h"
#include "style_gallery.h"

#include "desktop/account/account_menu.h"
#include "desktop/account/account_view_model.h"
#include "desktop/settings/settings_store.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarlend::desktop::gallery {
namespace {

struct State {
    const char* accountText;
    const char* initials;
    const char* tenantText;
    bool signedIn;
};

// The button, and beside it a picture of its menu as it opens below the button.
QWidget* openMenu(QWidget* owner, const State& state)
{
    static NoSignIn signIn;
    auto* settings = new SettingsStore(QDir::temp().filePath(QStringLiteral("quarlend-gallery-desktop.json")), owner);
    auto* model = new AccountViewModel(signIn, *settings, owner);
    model->setAccountText(QString::fromUtf8(state.accountText));
    if (state.initials)
        model->setInitials(QString::fromUtf8(state.initials));
    if (state.tenantText)
        model->setTenantText(QString::fromUtf8(state.tenantText));
    model->setIsSignedIn(state.signedIn);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* menu = new AccountMenu(model);
    layout->addWidget(menu, 0, Qt::AlignTop);
    menu->menu()->popup(QPoint(0, 0));
    auto* picture = new QLabel;
    picture->setPixmap(menu->menu()->grab());
    menu->menu()->hide();
    layout->addWidget(picture, 0, Qt::AlignTop);
    layout->addStretch();
    return row;
}

} // namespace

QUARLEND_GALLERY_SAMPLE(accountMenu)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    layout->addWidget(openMenu(page, {"Signed in as ann.lee@contoso.example", "AL",
                                      "Tenant 72f988bf-86f1-41af-91ab-2d7cd011db47", true}));
    layout->addWidget(openMenu(page, {"Signed in through az login", nullptr, nullptr, true}));
    layout->addWidget(openMenu(page, {"Not signed in", nullptr, nullptr, false}));
    page->setMinimumWidth(560);
    return page;
}

} // namespace quarlend::desktop::gallery
