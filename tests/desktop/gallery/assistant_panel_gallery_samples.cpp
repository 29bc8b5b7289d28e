// The assistant panel in the gallery: the set-up card before a provider is chosen, and a conversation with prose,
// inline code, a code block and an action that waits for Run or Skip.
#include "style_gallery.h"

#include "assistant/assistant_service.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_view_model.h"
#include "assistant_gallery_conversation.h"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace quarlend::desktop::gallery {

namespace {

AssistantPanel* panelOver(Conversation* conversation, QWidget* window)
{
    auto* panel = new AssistantPanel(window);
    panel->setAssistant(conversation->model.get());
    panel->setCanPopOut(true);
    window->layout()->addWidget(panel);
    return panel;
}

QWidget* window(int height)
{
    auto* window = new QWidget;
    window->setFixedSize(400, height);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    return window;
}

// Shown and laid out to the end: each level of the conversation lays out in its own turn of the event loop, after
// the one inside it.
QWidget* settled(QWidget* window)
{
    window->show();
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    return window;
}

} // namespace

QUARLEND_GALLERY_SAMPLE(assistantSetUp)
{
    QWidget* shown = window(480);
    panelOver(new Conversation(false, shown), shown);
    return settled(shown);
}

QUARLEND_GALLERY_SAMPLE(assistantConversation)
{
    QWidget* shown = window(900);
    auto* conversation = new Conversation(true, shown);
    AssistantPanel* panel = panelOver(conversation, shown);
    const QString answer = QStringLiteral(
        "The late orders are those whose `ShipDate` is past `DueDate`. This lists them per customer:\n"
        "```sql\nSELECT c.Name, COUNT(*) AS Late\nFROM dbo.Orders AS o JOIN dbo.Customers AS c ON c.Id = "
        "o.CustomerId\nWHERE o.ShipDate > o.DueDate\nGROUP BY c.Name;\n```\nRun it on the list to compare the "
        "databases.");
    conversation->provider->steps = {
        testing::Step{{answer}, testing::answerReply(answer)},
        testing::Step{{}, testing::callsReply(QStringLiteral("I will archive the late orders first."),
                                              {AssistantCall{QStringLiteral("c1"), QStringLiteral("run_script"),
                                                             QStringLiteral("{\"sql\": \"DELETE FROM dbo.Orders "
                                                                            "WHERE ShipDate > DueDate\"}")}})}};
    AssistantViewModel* model = conversation->model.get();
    conversation->ask(QStringLiteral("Which orders are late?"), [model] { return !model->isBusy(); });
    conversation->ask(QStringLiteral("Archive them."), [model] { return model->pending() != nullptr; });
    panel->showPendingText();
    return settled(shown);
}

} // namespace quarlend::desktop::gallery
