/*
 * Builds the name dialog and decides when it may close. The public constructors both delegate to
 * the private one, which lays out heading, box, hidden problem line and buttons. From then on
 * onOk() drives it: the box's text goes through the validator, and the result either ends the
 * dialog or fills the problem line for another try.
 */
#include "app/views/name_window.h"

#include "app/views/dialog_buttons.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/fixed_width.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarlend::app {

namespace {

constexpr int windowWidth = 420;

} // namespace

NameWindow::NameWindow(QWidget* parent)
    : NameWindow(QStringLiteral("List name"), QString(), QString(),
                 [](const QString&) { return std::optional<QString>(); }, parent)
{
}

// The heading doubles as the window title.
NameWindow::NameWindow(const QString& heading, const QString& initial, NameValidator validator, QWidget* parent)
    : NameWindow(heading, heading, initial, std::move(validator), parent)
{
}

NameWindow::NameWindow(const QString& title, const QString& heading, const QString& initial,
                       NameValidator validator, QWidget* parent)
    : QDialog(parent), validator_(std::move(validator))
{
    setWindowTitle(title);

    auto* headingText = new QLabel(heading, this);
    headingText->setObjectName(QStringLiteral("Heading"));
    headingText->setTextFormat(Qt::PlainText);
    headingText->setWordWrap(true);
    desktop::QuarlendStyles::setClasses(headingText, {QStringLiteral("heading")});

    nameBox_ = new QLineEdit(initial, this);
    nameBox_->setObjectName(QStringLiteral("NameBox"));
    nameBox_->setPlaceholderText(QStringLiteral("Such as Every shop"));

    problemText_ = new QLabel(this);
    problemText_->setObjectName(QStringLiteral("Problem"));
    problemText_->setTextFormat(Qt::PlainText);
    problemText_->setWordWrap(true);
    desktop::QuarlendStyles::setClasses(problemText_, {QStringLiteral("error")});
    // Hidden, it takes no room in the layout until onOk() has a problem to show.
    problemText_->hide();

    const DialogButtons buttons = okCancelRow(this);
    connect(buttons.ok, &QPushButton::clicked, this, &NameWindow::onOk);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(10);
    stack->addWidget(headingText);
    stack->addWidget(nameBox_);
    stack->addWidget(problemText_);
    stack->addLayout(buttons.row);

    nameBox_->setFocus();
    // Comes after the layout is filled, so that the size can follow from the contents.
    desktop::fixAtWidth(this, windowWidth);
}

void NameWindow::onOk()
{
    // Blanks alone become an empty name, which still goes to the validator; an unset validator
    // accepts whatever is typed.
    const QString candidate = nameBox_->text().trimmed();
    const std::optional<QString> problem = validator_ ? validator_(candidate) : std::nullopt;
    if (!problem) {
        // Stored before accept(), so code that runs on the dialog's acceptance already finds the
        // name.
        name_ = candidate;
        accept();
        return;
    }
    problemText_->setText(*problem);
    problemText_->show();
    // The problem line now needs height of its own, more when it wraps, so the size is fixed anew.
    desktop::fixAtWidth(this, windowWidth);
    nameBox_->setFocus();
}

void NameWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Typing replaces the name the box starts with.
    nameBox_->setFocus();
    nameBox_->selectAll();
}

} // namespace quarlend::app
