/*
 * Makes both buttons through one helper, gives each its role, and returns them with their row for
 * the caller to place.
 */
#include "app/views/dialog_buttons.h"

#include "desktop/styles/quarlend_styles.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace quarlend::app {

namespace {

QPushButton* button(const QString& name, const QString& text, QDialog* dialog)
{
    auto* made = new QPushButton(text, dialog);
    made->setObjectName(name);
    // Only OK answers Enter, wherever the focus is.
    made->setAutoDefault(false);
    made->setStyleSheet(QStringLiteral("QPushButton { padding: 5px 16px; }"));
    return made;
}

} // namespace

DialogButtons okCancelRow(QDialog* dialog)
{
    QPushButton* ok = button(QStringLiteral("OkButton"), QStringLiteral("OK"), dialog);
    desktop::QuarlendStyles::setClasses(ok, {QStringLiteral("accent")});
    ok->setDefault(true);
    QPushButton* cancel = button(QStringLiteral("CancelButton"), QStringLiteral("Cancel"), dialog);
    // Only Cancel is connected here; what a click on OK does is left to the caller, through the
    // returned pointer.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    // Made without a parent, so the caller must add it to a layout, which then owns it; the
    // buttons already belong to the dialog.
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return {row, ok, cancel};
}

} // namespace quarlend::app
