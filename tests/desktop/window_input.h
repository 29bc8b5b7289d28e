#pragma once
// Finding a dialog's widgets by object name, reading its labels, and typing into it as a user would.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QShortcut>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quarlend::desktop::testing {

template <typename Widget>
Widget* child(QWidget* window, const char* name)
{
    auto* found = window->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The focused widget, or the window itself, gets the key, as on a desktop.
inline void key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, key, modifiers);
}

// The text of the label of that name, which must show it as plain text.
inline QString labelText(const QWidget& window, const QString& name)
{
    auto* label = window.findChild<QLabel*>(name);
    EXPECT_NE(label, nullptr) << name.toStdString();
    if (!label)
        return {};
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name.toStdString();
    return label->text();
}

// A way a person closes a dialog, named for the failure message.
struct CloseGesture {
    const char* name;
    std::function<void(QWidget& dialog)> act;
};

// What closes every dialog with a Close button: a click on it, Return and Escape.
inline std::vector<CloseGesture> closeGestures()
{
    return {
        {"click Close",
         [](QWidget& dialog) { QTest::mouseClick(child<QPushButton>(&dialog, "CloseButton"), Qt::LeftButton); }},
        {"Return", [](QWidget& dialog) { key(&dialog, Qt::Key_Return); }},
        {"Escape", [](QWidget& dialog) { key(&dialog, Qt::Key_Escape); }},
    };
}

// Each gesture, on a dialog of its own that is open and active, closes it.
inline void expectEachCloses(const std::vector<CloseGesture>& gestures,
                             const std::function<std::unique_ptr<QDialog>()>& makeDialog)
{
    for (const auto& [name, act] : gestures) {
        SCOPED_TRACE(name);
        const std::unique_ptr<QDialog> dialog = makeDialog();
        dialog->open();
        QApplication::setActiveWindow(dialog.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        act(*dialog);
        EXPECT_FALSE(dialog->isVisible());
    }
}

// The access keys (Alt and a letter) of what shows in the window: of its buttons, of its labels' fields and of its
// own shortcuts. Every button and labelled field has one, and no two share a letter.
inline QMap<QKeySequence, QWidget*> accessKeys(QWidget* window)
{
    QMap<QKeySequence, QWidget*> keys;
    const auto add = [&keys](const QKeySequence& sequence, QWidget* owner, QWidget* target) {
        const std::string name = owner->objectName().toStdString();
        EXPECT_FALSE(sequence.isEmpty()) << name << " has no access key";
        if (sequence.isEmpty())
            return;
        EXPECT_FALSE(keys.contains(sequence)) << name << " shares " << sequence.toString().toStdString() << " with "
                                              << keys.value(sequence)->objectName().toStdString();
        keys.insert(sequence, target);
    };
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->text().isEmpty())
            add(QKeySequence::mnemonic(button->text()), button, button);
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisible() && label->buddy())
            add(QKeySequence::mnemonic(label->text()), label, label->buddy());
    }
    for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        auto* field = qobject_cast<QWidget*>(shortcut->parent());
        if (field && field->isVisible() && shortcut->key()[0].keyboardModifiers() == Qt::AltModifier)
            add(shortcut->key(), field, field);
    }
    return keys;
}

// Presses the access key and expects it to reach its widget: a field takes the focus, a check or radio button
// takes the focus and is checked or toggled.
inline void expectAccessKeyReaches(QWidget* window, const QKeySequence& sequence, QWidget* target)
{
    SCOPED_TRACE(sequence.toString().toStdString() + " for " + target->objectName().toStdString());
    auto* check = qobject_cast<QAbstractButton*>(target);
    const bool checkedBefore = check && check->isChecked();
    const QKeyCombination combination = sequence[0];
    key(window, combination.key(), combination.keyboardModifiers());
    EXPECT_TRUE(QTest::qWaitFor([&] { return target->hasFocus(); }, 2000));
    if (check && check->isCheckable()) {
        const bool expected = check->autoExclusive() || !checkedBefore;
        EXPECT_TRUE(QTest::qWaitFor([&] { return check->isChecked() == expected; }, 2000));
    }
}

} // namespace quarlend::desktop::testing
