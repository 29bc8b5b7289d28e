// The application's two small dialogs: the password prompt with its reason line and a typed password, and the
// list-name dialog after the name was refused.
#include "style_gallery.h"

#include "app/views/name_window.h"
#include "app/views/password_window.h"

#include <QLineEdit>

namespace quarlend::desktop::gallery {

QUARLEND_GALLERY_SAMPLE(passwordWindow)
{
    auto* window = new app::PasswordWindow(QStringLiteral("sql01.contoso.example"), QStringLiteral("report_reader"),
                                           QStringLiteral("The server refused the password. Type it again."));
    // As typed: shown first, so that the focus arriving in the box does not select what it holds.
    window->show();
    window->findChild<QLineEdit*>(QStringLiteral("PasswordBox"))->insert(QStringLiteral("Tr0ub4dor&3"));
    return window;
}

QUARLEND_GALLERY_SAMPLE(nameWindowRefused)
{
    auto* window = new app::NameWindow(QStringLiteral("Rename the list"), QStringLiteral("Every shop"),
                                       [](const QString& name) -> std::optional<QString> {
                                           return QStringLiteral("A list named \"") + name +
                                                  QStringLiteral("\" exists already. Choose another name.");
                                       });
    window->onOk();
    return window;
}

} // namespace quarlend::desktop::gallery
