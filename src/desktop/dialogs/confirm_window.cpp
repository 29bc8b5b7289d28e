#include "desktop/dialogs/confirm_window.h"

#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/fixed_width.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarlend::desktop {

namespace {
constexpr int windowWidth = 480;
}

ConfirmWindow::ConfirmWindow(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Quarlend"));

    questionText_ = new QLabel(this);
    questionText_->setObjectName(QStringLiteral("QuestionText"));
    questionText_->setTextFormat(Qt::PlainText);
    questionText_->setWordWrap(true);
    QFont font = questionText_->font();
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(16);
    questionText_->setFont(font);

    detailText_ = new QLabel(this);
    detailText_->setObjectName(QStringLiteral("DetailText"));
    detailText_->setTextFormat(Qt::PlainText);
    detailText_->setWordWrap(true);
    QuarlendStyles::setClasses(detailText_, {QStringLiteral("muted")});

    auto* yes = new QPushButton(QStringLiteral("Yes"), this);
    yes->setObjectName(QStringLiteral("YesButton"));
    yes->setMinimumWidth(80);
    auto* no = new QPushButton(QStringLiteral("No"), this);
    no->setObjectName(QStringLiteral("NoButton"));
    no->setMinimumWidth(80);
    // The accent marks the safe answer, which Enter gives until the person moves the focus.
    QuarlendStyles::setClasses(no, {QStringLiteral("accent")});
    // Enter and the keypad's Enter press the button with the focus, whose ring shows it; with the focus on
    // neither, No.
    yes->setAutoDefault(true);
    no->setAutoDefault(true);
    no->setDefault(true);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(yes);
    buttons->addWidget(no);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    stack->addWidget(questionText_);
    stack->addWidget(detailText_);
    stack->addLayout(buttons);

    // The question usually leads to a change; the safe answer has the focus.
    no->setFocus();
    fixAtWidth(this, windowWidth);
}

void ConfirmWindow::setQuestion(const QString& question)
{
    questionText_->setText(question);
    fixAtWidth(this, windowWidth);
}

void ConfirmWindow::setDetail(const QString& detail)
{
    detailText_->setText(detail);
    fixAtWidth(this, windowWidth);
}

} // namespace quarlend::desktop
