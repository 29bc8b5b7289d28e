// The shell's own windows in the gallery: the confirm and about dialogs, and a window whose status bar shows
// a busy note's text, a status note's message and the assistant toggle.
#include "style_gallery.h"

#include "desktop/dialogs/about_window.h"
#include "desktop/dialogs/confirm_window.h"
#include "desktop/status/busy_note.h"
#include "desktop/status/status_bar.h"
#include "desktop/status/status_note.h"
#include "desktop/styles/quarlend_styles.h"

#include <QCoreApplication>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarlend::desktop::gallery {

QUARLEND_GALLERY_SAMPLE(confirmWindow)
{
    // Returned without being shown: show() in style_gallery.cpp titles, places, shows and sizes
    // the widget and owns it from then on.
    auto* window = new ConfirmWindow;
    window->setQuestion(QStringLiteral("Run the script on 12 databases?"));
    window->setDetail(QStringLiteral("It changes data: UPDATE in batch 2, DELETE in batch 4. Every database runs it "
                                     "in its own transaction."));
    return window;
}

QUARLEND_GALLERY_SAMPLE(aboutWindow)
{
    // The version belongs to the application object, not to this window, so it stays set for the
    // samples made afterwards.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    return new AboutWindow(QStringLiteral("Quarlend SQL Vellamont"),
                           QStringLiteral("Quarlend signs in as you: your Quarlend account for Azure SQL, or your "
                                          "Windows account for SQL Server on your network."));
}

QUARLEND_GALLERY_SAMPLE(statusWindow)
{
    auto* window = new QWidget;
    // show() calls adjustSize(), which would shrink the window to what its notes and bar need; the
    // minimum keeps it at 640 by 150 or more.
    window->setMinimumSize(640, 150);
    auto* layout = new QVBoxLayout(window);
    // No margin at the sides or the bottom, so that the status bar reaches the window's edges. The
    // label gets its own 12 pixels at the sides instead.
    layout->setContentsMargins(0, 12, 0, 0);
    auto* content = new QLabel(QStringLiteral("The run view"));
    content->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(content);
    auto* busy = new BusyNote;
    busy->setText(QStringLiteral("Running batch 2 of 4 on sqlprod01 / Sales"));
    layout->addWidget(busy);
    auto* message = new StatusNote;
    message->setText(QStringLiteral("8 of 12 databases done"));
    layout->addWidget(message);
    // Takes the height that is left over, which keeps the bar at the bottom edge and the notes
    // together at the top.
    layout->addStretch();

    auto* bar = new StatusBar;
    bar->setObjectName(QStringLiteral("statusBar"));
    auto* assistant = new QToolButton;
    // Checkable but left unchecked, so the picture has the toggle in its off state.
    assistant->setCheckable(true);
    assistant->setIcon(QuarlendStyles::icon(IconKey::IconAssistant));
    assistant->setToolTip(QStringLiteral("Ask about the script, the databases and how the last run went (Ctrl+Shift+A)"));
    assistant->setAccessibleName(QStringLiteral("AI Assistant"));
    bar->setTools(assistant);
    layout->addWidget(bar);
    return window;
}

} // namespace quarlend::desktop::gallery
