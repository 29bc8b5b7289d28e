/*
 * Keeps two header buttons in step with what the host allows and passes their clicks on as
 * signals.
 */
#include "desktop/assistant_panel.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace quarlend::desktop {

AssistantPanel::AssistantPanel(QWidget* parent)
    : QWidget(parent)
{
    setMinimumWidth(280);
    auto* layout = new QHBoxLayout(this);
    popOut_ = new QToolButton(this);
    popOut_->setAccessibleName(QStringLiteral("Pop out"));
    popOut_->setToolTip(QStringLiteral("Pop out: show the assistant in a window of its own"));
    // Hidden explicitly, to match canPopOut_ starting false: otherwise the button would appear
    // along with the panel.
    popOut_->setVisible(false);
    dock_ = new QToolButton(this);
    dock_->setAccessibleName(QStringLiteral("Dock"));
    dock_->setToolTip(QStringLiteral("Dock: put the assistant back beside the tool"));
    dock_->setVisible(false);
    layout->addWidget(popOut_);
    layout->addWidget(dock_);
    // Signal to signal: a click changes no state here.
    connect(popOut_, &QToolButton::clicked, this, &AssistantPanel::popOutRequested);
    connect(dock_, &QToolButton::clicked, this, &AssistantPanel::dockRequested);
}

AssistantPanel::~AssistantPanel() = default;

void AssistantPanel::setAssistant(AssistantViewModel* assistant)
{
    assistant_ = assistant;
}

void AssistantPanel::setCanPopOut(bool can)
{
    canPopOut_ = can;
    // With true while the panel is still hidden, the button appears only once the panel does.
    popOut_->setVisible(can);
}

void AssistantPanel::setCanDock(bool can)
{
    canDock_ = can;
    dock_->setVisible(can);
}

} // namespace quarlend::desktop
