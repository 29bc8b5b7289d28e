/*
 * Puts a pane and the dock side by side in one row without gaps, so that the dock's width can be
 * tested against that of a window.
 */
#include "assistant_host_window.h"

#include "desktop/assistant/assistant_dock.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quarlend::desktop::testing {

AssistantHostWindow::AssistantHostWindow(const QString& folder, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quarlend SQL Vellamont"));
    auto* central = new QWidget(this);
    auto* pane = new QLabel(QStringLiteral("The run view"), central);
    pane->setObjectName(QStringLiteral("Pane"));
    pane->setAlignment(Qt::AlignCenter);
    pane->setMinimumWidth(200);
    dock_ = new AssistantDock(folder, central);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Only the pane stretches: it takes up whatever width the dock leaves or gives back.
    row->addWidget(pane, 1);
    row->addWidget(dock_);
    setCentralWidget(central);
    resize(1000, 700);
}

} // namespace quarlend::desktop::testing
