#pragma once
// Reads what an assistant panel shows, as a person sees it: the parts that show, the entries in the model's
// order, and the texts of an entry's blocks from top to bottom; and asks it a question as a person does.

#include "desktop/assistant/assistant_entry_view.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/widgets/wrapping_text.h"

#include <QPlainTextEdit>
#include <QPoint>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace quarlend::desktop::testing {

inline bool shown(const QWidget* widget)
{
    return widget && widget->isVisibleTo(widget->window());
}

// The part of that name that shows, or else the first: a block has the parts of each kind it has shown as.
template <typename Widget = QWidget>
Widget* named(const QWidget* parent, const QString& name)
{
    const QList<Widget*> found = parent->findChildren<Widget*>(name);
    for (Widget* widget : found) {
        if (shown(widget))
            return widget;
    }
    return found.value(0);
}

// The results of the conversation's action entries, oldest first.
inline QStringList actionResults(const AssistantViewModel& assistant)
{
    QStringList results;
    for (const AssistantMessageViewModel* entry : assistant.messages()) {
        if (entry->isAction())
            results.append(entry->result().value_or(QString()));
    }
    return results;
}

// The view of the model's entry at that position.
inline AssistantEntryView* entryView(const AssistantPanel& panel, int index)
{
    for (AssistantEntryView* view : panel.findChildren<AssistantEntryView*>()) {
        if (view->entry() && view->entry() == panel.assistant()->messages().value(index))
            return view;
    }
    return nullptr;
}

// The texts shown in an entry's prose and code blocks, top to bottom.
inline QStringList blockTexts(const QWidget* entry)
{
    QList<const WrappingText*> parts;
    for (const WrappingText* text : entry->findChildren<WrappingText*>()) {
        if ((text->objectName() == u"Prose" || text->objectName() == u"CodeText") && shown(text))
            parts.append(text);
    }
    std::sort(parts.begin(), parts.end(), [entry](const QWidget* a, const QWidget* b) {
        return a->mapTo(entry, QPoint()).y() < b->mapTo(entry, QPoint()).y();
    });
    QStringList texts;
    for (const WrappingText* part : parts)
        texts.append(part->plainText());
    return texts;
}

// Types the question into the panel's question box and sends it with the keys a person uses.
inline void ask(const QWidget& panel, const QString& question, Qt::KeyboardModifiers send = Qt::ControlModifier)
{
    auto* box = named<QPlainTextEdit>(&panel, u"Question"_qs);
    box->setFocus();
    QTest::keyClicks(box, question);
    QTest::keyClick(box, Qt::Key_Return, send);
}

} // namespace quarlend::desktop::testing
