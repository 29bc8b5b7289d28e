#include "desktop/assistant/assistant_window.h"

#include "desktop/assistant/assistant_panel.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace quarlend::desktop {

AssistantWindow::AssistantWindow(QWidget* owner)
    : QWidget(owner, Qt::Window)
{
    setWindowTitle(QStringLiteral("Quarlend AI Assistant"));
    setMinimumSize(320, 400);
    resize(sizeHint());

    panel_ = new AssistantPanel(this);
    panel_->setObjectName(QStringLiteral("Panel"));
    panel_->setCanDock(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel_);

    connect(panel_, &AssistantPanel::dockRequested, this, &QWidget::close);
}

AssistantWindow::~AssistantWindow() = default;

QSize AssistantWindow::sizeHint() const
{
    // Under a title bar it still fits a 1366 x 768 screen with a panel.
    return {520, 680};
}

void AssistantWindow::setVisible(bool visible)
{
    // Before the window maps, so the desktop never shows it anywhere else first.
    if (visible && !isVisible() && !testAttribute(Qt::WA_Moved) && parentWidget()) {
        const QRect owner = parentWidget()->window()->geometry();
        setGeometry(QRect(owner.topLeft() + QPoint((owner.width() - width()) / 2, (owner.height() - height()) / 2),
                          size())); // the inside of both: frames are the desktop's
    }
    QWidget::setVisible(visible);
}

void AssistantWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}

} // namespace quarlend::desktop
