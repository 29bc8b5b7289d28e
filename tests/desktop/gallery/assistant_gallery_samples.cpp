// The assistant's dock beside a stand-in for the main window, with its handle at rest, under the pointer and
// held, and the pop-out window.
#include "style_gallery.h"

#include "../assistant/assistant_host_window.h"
#include "assistant_gallery_conversation.h"
#include "desktop/assistant/assistant_dock.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>

namespace quarlend::desktop::gallery {

namespace {

// A folder without a width file: the dock starts at its default width.
QString noWidthFile()
{
    return QDir::temp().filePath(QStringLiteral("quarlend-gallery-no-folder"));
}

testing::AssistantHostWindow* hostWindow()
{
    auto* window = new testing::AssistantHostWindow(noWidthFile());
    window->setMinimumSize(900, 420); // the gallery shrinks a sample to what it needs
    // The model outlives the panel, as the application's does.
    window->dock()->setAssistant((new Conversation(true, qApp))->model.get());
    return window;
}

} // namespace

QUARLEND_GALLERY_SAMPLE(assistantDock)
{
    return hostWindow();
}

QUARLEND_GALLERY_SAMPLE(assistantDockHandleHovered)
{
    auto* window = hostWindow();
    window->dock()->findChild<QWidget*>(QStringLiteral("Handle"))->setAttribute(Qt::WA_UnderMouse);
    return window;
}

QUARLEND_GALLERY_SAMPLE(assistantDockHandlePressed)
{
    auto* window = hostWindow();
    QWidget* handle = window->dock()->findChild<QWidget*>(QStringLiteral("Handle"));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 10), QPointF(3, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &press);
    return window;
}

QUARLEND_GALLERY_SAMPLE(assistantWindow)
{
    auto* window = new AssistantWindow;
    window->panel()->setAssistant((new Conversation(true, qApp))->model.get());
    return window;
}

} // namespace quarlend::desktop::gallery
