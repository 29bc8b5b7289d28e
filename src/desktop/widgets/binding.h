#pragma once

#include "desktop/widgets/frame_updates.h"
#include "desktop/widgets/plain_text.h"
#include "platform/command.h"

#include <QAction>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>

namespace quarlend::desktop {

// Typed bindings between a view and its view model. A property is named by member function pointers, checked
// when the view compiles: its getter, its NOTIFY signal and, for the two-way bindings, its setter. The view
// shows the value at once and follows each change. A binding ends when either side is destroyed: the widget
// is the context of the view model's connections and the view model that of the widget's. UI thread only.

// Shows or hides the widget. A child that is not hidden shows with its parent already: showing it again while
// its window is still being built would lay it out then, only for the window to do it again when it shows.
inline void showOrHide(QWidget* widget, bool visible)
{
    if (visible && widget->parentWidget() && !widget->isHidden())
        return;
    widget->setVisible(visible);
}

namespace detail {

// Hands the property's value to apply now and after each change, for as long as the context and model live.
template <typename Model, typename Read, typename Changed, typename Apply>
void follow(QObject* context, Model* model, Read read, Changed changed, Apply apply)
{
    auto update = [model, read, apply] { apply(std::invoke(read, model)); };
    update();
    QObject::connect(model, changed, context, update);
}

// As follow(), for a value that may change faster than a screen shows it: apply runs at once, then at most once a
// frame with the newest value, so that each change costs no layout of its own.
template <typename Model, typename Read, typename Changed, typename Apply>
void followByFrame(QObject* context, Model* model, Read read, Changed changed, Apply apply)
{
    auto update = [model, read, apply] { apply(std::invoke(read, model)); };
    update();
    QObject::connect(model, changed, context, FrameUpdates::byFrame(context, update));
}

} // namespace detail

// The label shows the text as plain text: it may come from outside the tool (server names, SQL messages).
// A text that may be none shows none as an empty text.
template <typename Model, typename Read, typename Changed>
void bindText(QLabel* label, Model* model, Read read, Changed changed)
{
    label->setTextFormat(Qt::PlainText);
    detail::follow(label, model, read, changed, [label](const auto& text) {
        if constexpr (std::is_convertible_v<decltype(text), QString>)
            label->setText(text);
        else
            label->setText(text.value_or(QString()));
    });
}

// The tooltip shows the text as plainToolTip() makes it: it may come from outside the tool (names, paths). A text
// that may be none shows none as no tooltip.
template <typename Model, typename Read, typename Changed>
void bindToolTip(QWidget* widget, Model* model, Read read, Changed changed)
{
    detail::follow(widget, model, read, changed, [widget](const auto& text) {
        if constexpr (std::is_convertible_v<decltype(text), QString>)
            widget->setToolTip(plainToolTip(text));
        else
            widget->setToolTip(plainToolTip(text.value_or(QString())));
    });
}

template <typename Model, typename Read, typename Changed>
void bindVisible(QWidget* widget, Model* model, Read read, Changed changed)
{
    detail::follow(widget, model, read, changed, [widget](bool visible) { showOrHide(widget, visible); });
}

// The action shows or hides itself wherever it is placed (menus, tool bars).
template <typename Model, typename Read, typename Changed>
void bindVisible(QAction* action, Model* model, Read read, Changed changed)
{
    detail::follow(action, model, read, changed, [action](bool visible) { action->setVisible(visible); });
}

template <typename Model, typename Read, typename Changed>
void bindEnabled(QWidget* widget, Model* model, Read read, Changed changed)
{
    detail::follow(widget, model, read, changed, [widget](bool enabled) { widget->setEnabled(enabled); });
}

// Two-way: what the user types goes to the setter; a value the model holds is shown. The model's value is
// set only when it differs from the text, so an echo of what was typed leaves the cursor alone, and a value
// the model changed (a normalised text) keeps the cursor where it was, as far as the new text reaches.
template <typename Model, typename Read, typename Write, typename Changed>
void bindEdit(QLineEdit* edit, Model* model, Read read, Write write, Changed changed)
{
    detail::follow(edit, model, read, changed, [edit](const QString& text) {
        if (edit->text() == text)
            return;
        const int position = edit->cursorPosition();
        edit->setText(text);
        edit->setCursorPosition(std::min(position, int(text.size())));
    });
    // textEdited comes from the user only: the model's own values are never written back.
    QObject::connect(edit, &QLineEdit::textEdited, model,
                     [model, write](const QString& text) { std::invoke(write, model, text); });
}

template <typename Model, typename Read, typename Write, typename Changed>
void bindEdit(QPlainTextEdit* edit, Model* model, Read read, Write write, Changed changed)
{
    detail::follow(edit, model, read, changed, [edit](const QString& text) {
        if (edit->toPlainText() == text)
            return;
        const int position = edit->textCursor().position();
        edit->setPlainText(text);
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(std::min(position, edit->document()->characterCount() - 1));
        edit->setTextCursor(cursor);
    });
    // textChanged comes from every change, the model's included: only a text the model does not hold is written.
    QObject::connect(edit, &QPlainTextEdit::textChanged, model, [edit, model, read, write] {
        const QString text = edit->toPlainText();
        if (text != std::invoke(read, model))
            std::invoke(write, model, text);
    });
}

// Two-way: a state the user sets goes to the setter, a state the model holds is shown.
template <typename Model, typename Read, typename Write, typename Changed>
void bindChecked(QCheckBox* box, Model* model, Read read, Write write, Changed changed)
{
    detail::follow(box, model, read, changed, [box](bool checked) { box->setChecked(checked); });
    // toggled comes from the model's changes too: only a state the model does not hold is written.
    QObject::connect(box, &QAbstractButton::toggled, model, [model, read, write](bool checked) {
        if (checked != std::invoke(read, model))
            std::invoke(write, model, checked);
    });
}

// Two-way: the item the user picks goes to the setter as its index, the index the model holds is selected;
// an index that names no item (-1) shows no selection.
template <typename Model, typename Read, typename Write, typename Changed>
void bindCurrentIndex(QComboBox* box, Model* model, Read read, Write write, Changed changed)
{
    detail::follow(box, model, read, changed, [box](int index) { box->setCurrentIndex(index); });
    // activated comes from the user only (mouse, wheel, arrow keys, typed letters): an index the model holds
    // that names no item is never written back as -1.
    QObject::connect(box, &QComboBox::activated, model,
                     [model, write](int index) { std::invoke(write, model, index); });
}

// The button or action runs the command and is enabled while the command can execute.
void bindCommand(QAbstractButton* button, platform::Command* command);
void bindCommand(QAction* action, platform::Command* command);

} // namespace quarlend::desktop
