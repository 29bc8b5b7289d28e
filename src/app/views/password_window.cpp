/*
 * Builds the password question and turns OK into its answer. The constructor lays out the widgets;
 * a click on OK goes to onOk, which refuses an empty box, else stores the password with the
 * remember tick in answer_ and accepts. Accepting and rejecting both end in done, which empties
 * the box, so the answer has to be read out of it before that. A rejected dialog leaves answer_ as
 * none.
 */
#include "app/views/password_window.h"

#include "app/views/dialog_buttons.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/dialog_layout.h"
#include "desktop/widgets/fixed_width.h"
#include "desktop/widgets/password_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarlend::app {

namespace {

constexpr int windowWidth = 460;

} // namespace

PasswordWindow::PasswordWindow(const QString& server, const QString& userName, const std::optional<QString>& reason,
                               QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Password"));

    QLabel* heading =
        desktop::wrappedLabel(QStringLiteral("Heading"),
                              QStringLiteral("Password for ") + userName + QStringLiteral(" on ") + server,
                              {QStringLiteral("heading")}, this);
    QLabel* reasonText =
        desktop::wrappedLabel(QStringLiteral("Reason"), reason.value_or(QString()), {QStringLiteral("error")}, this);
    // No reason and a reason of blanks only both hide the label, and the layout gives a hidden
    // label no room.
    reasonText->setVisible(reason && !reason->trimmed().isEmpty());

    passwordBox_ = new QLineEdit(this);
    passwordBox_->setObjectName(QStringLiteral("PasswordBox"));
    passwordBox_->setPlaceholderText(QStringLiteral("Password"));
    desktop::hideTyping(passwordBox_, QChar(0x2022));
    desktop::addRevealButton(passwordBox_)->setObjectName(QStringLiteral("RevealButton"));

    rememberBox_ = new QCheckBox(QStringLiteral("Remember it in the system's secure store"), this);
    rememberBox_->setObjectName(QStringLiteral("RememberBox"));

    auto* note = new QLabel(QStringLiteral("Quarlend gives it to SQL Server only. Without Remember, it is kept until "
                                           "the app closes. It is never written to a file or log."),
                            this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    // The font goes before the class: set after it, it would be lost at the label's next polish.
    QFont small = note->font();
    small.setPixelSize(12);
    note->setFont(small);
    desktop::QuarlendStyles::setClasses(note, {QStringLiteral("muted")});

    const DialogButtons buttons = okCancelRow(this);
    connect(buttons.ok, &QPushButton::clicked, this, &PasswordWindow::onOk);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(10);
    stack->addWidget(heading);
    stack->addWidget(reasonText);
    stack->addWidget(passwordBox_);
    stack->addWidget(rememberBox_);
    stack->addWidget(note);
    stack->addLayout(buttons.row);

    passwordBox_->setFocus();
    desktop::fixAtWidth(this, windowWidth);
}

void PasswordWindow::onOk()
{
    const QString password = passwordBox_->text();
    if (password.isEmpty()) {
        passwordBox_->setFocus();
        return;
    }
    // Set before accept(), which runs done() and clears the box: whoever reacts to the closing
    // finds the answer in place.
    answer_ = SqlPasswordAnswer{password, rememberBox_->checkState() == Qt::Checked};
    accept();
}

void PasswordWindow::done(int result)
{
    // Cleared before the base call, which hides the dialog and emits its finished signal: slots on
    // that signal already see an empty box.
    passwordBox_->clear();
    QDialog::done(result);
}

void PasswordWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Asked for again on showing, so typing goes to the password whichever widget had the focus
    // when the dialog was last hidden.
    passwordBox_->setFocus();
}

} // namespace quarlend::app
